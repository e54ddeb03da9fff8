// saveload's two commands. Both work on the program's current record and
// answer key (frame/records.h) and talk to the user in message boxes
// (frame/screen.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct Roster;
struct TestFiles;

// Save for test t (0 or 1), the management disk in the drive: the record of
// the test disk goes to the management disk, with the student's slot.
void save_command(int16_t t, Roster* roster);
// Load for test t (0 or 1), the management disk in the drive: a registered
// student's record goes onto a test disk, whose test program is started.
void load_command(int16_t t, Roster* roster);

// Joins the three pieces of a message line into out, cut to fit.
void compose_line(char* out, size_t size, const char* first, const char* title, const char* last);

// Pre: the message window is shown. Asks for the test's disk until one with
// its label file is in the drive; the load's prompt names the student.
void get_test_disk(const TestFiles& files, const char* student = nullptr);
