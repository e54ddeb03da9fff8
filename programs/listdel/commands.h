// listdel's commands: list and print a test's scores, delete students.
// Test numbers are 1 and 2 (the rows of test_files).
#pragma once

#include <cstdint>

struct Roster;

// Items A and B: the roster in the names window; F9 prints the score sheet.
void list_command(int16_t test, Roster* roster);
// Items C and D: frees the chosen student's slot and removes the score file,
// one student after another, until ESC or an empty roster.
void delete_command(int16_t test, Roster* roster);

