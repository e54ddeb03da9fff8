// The roster grid in the names window and the student picker. The grid's
// layout comes from the program (frame/program.h: names_header,
// names_right_column, hint_lines 2 and 3); the slots' rows from the row
// table below.
#pragma once

#include <cstdint>

#include "frame/roster.h"

// Window row of each slot index 0..31 (slot - 1): 0..15 on rows 2..17 of
// the left column, 16..31 on the same rows of the right column. Set once at
// start-up, with slot_count (32), before the first menu. (Kept here in the
// header, so that a program of the frame that shows no grid, the menu
// program, links no picker.)
inline int16_t row_table[kSlotCount];
inline int16_t slot_count;
inline void init_row_table() {
  constexpr int16_t kColumnRows = kSlotCount / 2;
  for (int16_t k = 1; k <= kColumnRows; ++k) {
    row_table[k - 1] = static_cast<int16_t>(k + 1);
    row_table[k + kColumnRows - 1] = static_cast<int16_t>(k + 1);
  }
  slot_count = kSlotCount;
}

enum class NamesForm { kList, kDelete, kSaveload };

// Draws the grid; the delete form returns the number of registered slots shown.
int16_t show_names(const Roster* roster, NamesForm form, const char* title);
// Pre: the grid is on screen. Returns the chosen slot index 0..31, or -99
// for ESC (and at once when no presence flag is set).
int16_t select_name(const Roster* roster);
