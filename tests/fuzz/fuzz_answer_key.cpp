// The answer key reader on any file that has a first line (a key with none
// is fatal by design): it stays inside the key and stores digits only.
#include "frame/records.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::make_scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::InScratch in_scratch;
  // Nothing to read at all (an empty file, or Ctrl-Z first) ends the
  // program with "I/O error" "READ_SCORES".
  if (size == 0 || data[0] == 26) return 0;
  fuzz_support::put_input("as_act.dat", data, size);
  AnswerKey key;
  for (int16_t& e : key.entries) e = 7;
  read_scores("as_act.dat", &key);
  for (int16_t e : key.entries) FUZZ_CHECK(e >= 0 && e <= 9);
  return 0;
}
