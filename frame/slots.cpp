/*
 * Lays the 32 slots out as two 16-row columns and finds the lowest free one.
 */
#include "frame/slots.h"

#include "frame/roster.h"

int16_t row_table[32];
int16_t slot_count;

void init_row_table() {
  for (int16_t k = 1; k <= 16; ++k) {
    row_table[k - 1] = static_cast<int16_t>(k + 1);
    // With k = 1, entries 0 and 16 both get row 2.
    row_table[k + 15] = static_cast<int16_t>(k + 1);
  }
  slot_count = 32;
}

int16_t free_slot(const Roster* roster) {
  for (int16_t n = 1; n <= 32; ++n)
    if (row_is_free(roster, n)) return n;
  return 0;
}
