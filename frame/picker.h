// The roster grid in the names window and the student picker. The grid's
// layout comes from the program (frame/program.h: names_header,
// names_right_column, hint_lines 2 and 3); the slots' rows from
// frame/slots.h.
#pragma once

#include <cstdint>

struct Roster;

enum class NamesForm { kList, kDelete, kSaveload };

// Draws the grid; the delete form returns the number of registered slots shown.
int16_t show_names(const Roster* roster, NamesForm form, const char* title);
// Pre: the grid is on screen. Returns the chosen slot index 0..31, or -99
// for ESC (and at once when no presence flag is set).
int16_t select_name(const Roster* roster);
