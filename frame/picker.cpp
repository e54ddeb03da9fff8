#include "frame/picker.h"

int16_t row_table[32];
int16_t slot_count;

void init_row_table() {
  for (int16_t k = 1; k <= 16; ++k) {
    row_table[k - 1] = static_cast<int16_t>(k + 1);
    row_table[k + 15] = static_cast<int16_t>(k + 1);
  }
  slot_count = 32;
}
