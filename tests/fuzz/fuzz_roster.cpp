// The roster reader on any file: every row it leaves is a zero-terminated
// line inside its row, and a roster written back and read again gives the
// same rows, so no write ever moves a student to another slot.
#include <cstring>

#include "frame/roster.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A roster buffer left over from another command: no row terminated.
void fill_stale(Roster* r) {
  std::memset(r->rows, 'S', sizeof r->rows);
  clear_presence(r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::make_scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::InScratch in_scratch;
  fuzz_support::put_input("sci1.dat", data, size);
  static Roster roster;
  fill_stale(&roster);
  read_file(&roster, "sci1.dat");
  for (int n = 1; n <= 32; ++n) {
    const char* row = roster.rows[n];
    const void* end = std::memchr(row, 0, sizeof roster.rows[n]);
    FUZZ_CHECK(end != nullptr);
    size_t length = std::strlen(row);
    FUZZ_CHECK(length > 0);
    FUZZ_CHECK(n == 32 || row[length - 1] == '\n');
    FUZZ_CHECK(roster.presence[n - 1] == (row[0] != '*' ? 1 : 0));
  }
  int16_t slot = static_cast<int16_t>(1 + size % 32);
  write_file(&roster, "sci1.dat", slot);
  FUZZ_CHECK(std::strcmp(roster.rows[slot], "*\n") == 0 && roster.presence[slot - 1] == 0);
  static Roster again;
  fill_stale(&again);
  read_file(&again, "sci1.dat");
  for (int n = 1; n <= 32; ++n) FUZZ_CHECK(std::strcmp(again.rows[n], roster.rows[n]) == 0);
  return 0;
}
