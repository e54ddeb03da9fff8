// Where the 32 slots of a roster stand: the window row of each slot index
// in the name grid, and the search for a free slot.
#pragma once

#include <cstdint>

struct Roster;

// Window row of each slot index 0..31 (slot - 1): 0..15 on rows 2..17 of
// the left column, 16..31 on the same rows of the right column. Set once at
// start-up, with slot_count (32), before the first menu.
extern int16_t row_table[32];
extern int16_t slot_count;
void init_row_table();

// The lowest slot 1..32 whose row is a free line, 0 when none. Reads the
// rows, not the presence flags.
int16_t free_slot(const Roster* roster);
