// The terminfo reader on any bytes a database file may hold, and the
// parameter strings' filler on any string an entry may carry.
//
// Properties:
//   - decoding never reads outside the bytes (the address sanitizer sees
//     every read: the entry keeps its own copy);
//   - every capability index, inside the counts or past them, reads as a
//     value or as absent, never more than the entry's bytes;
//   - filling in any string with any parameters ends, never holds a NUL,
//     and gives the same bytes for the same string, parameters and kept
//     variables (it is pure but for %PA..%PZ).
#include <cstdint>
#include <string>

#include "platform/terminfo_format.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::TerminfoEntry entry;
  if (platform::terminfo_decode(bytes, entry)) {
    FUZZ_CHECK(entry.bytes.size() <= platform::kTerminfoMaxEntry);
    for (int i = -1; i < 64; ++i) {
      platform::terminfo_entry_flag(entry, i);
      int n = platform::terminfo_entry_number(entry, i);
      FUZZ_CHECK(n >= -1);
      std::string s = platform::terminfo_entry_string(entry, i);
      FUZZ_CHECK(s.size() < entry.bytes.size());
    }
  }
  // The input itself as a parameter string, with parameters from its first
  // bytes.
  int p1 = size > 0 ? static_cast<int8_t>(data[0]) * 37 : 0;
  int p2 = size > 1 ? static_cast<int8_t>(data[1]) * 1001 : 0;
  std::string form(reinterpret_cast<const char*>(data), size);
  form = form.substr(0, form.find('\0'));
  platform::TerminfoVariables a, b;
  std::string once = platform::terminfo_fill(form, p1, p2, a);
  std::string again = platform::terminfo_fill(form, p1, p2, b);
  FUZZ_CHECK(once == again);
  FUZZ_CHECK(once.find('\0') == std::string::npos);
  return 0;
}
