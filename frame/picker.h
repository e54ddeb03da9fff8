// The roster grid in the names window, the student picker, and the search
// for a free slot.
#pragma once

#include <cstdint>

struct Roster;

enum class NamesForm { kList, kDelete, kSaveload };

// Window row of each slot index; set once at start-up with slot_count.
extern int16_t row_table[32];
extern int16_t slot_count;
void init_row_table();

// Grid layout of the program: the column header of the names window and
// the right column's marker field R (supplied by each program's texts).
extern const char* const names_header;
extern const int16_t names_right_column;

// The lowest slot 1..32 whose row is a free line, 0 when none.
int16_t free_slot(const Roster* roster);
// Draws the grid; the delete form returns the number of registered slots shown.
int16_t show_names(const Roster* roster, NamesForm form, const char* title);
// Pre: the grid is on screen and at least one presence flag is set.
// Returns the chosen slot index 0..31, or -99 for ESC.
int16_t select_name(const Roster* roster);
