// The score record reader on any file: it stays inside the record, and a
// record it accepts is written back and read again to the same fields, as
// a test disk's record and as a management disk's score file.
#include <cstring>

#include "frame/records.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

ScoreRecord current() {
  ScoreRecord r{};
  std::snprintf(r.name, sizeof r.name, "CURRENT\n");
  r.number1 = 1;
  r.number2 = 2;
  r.status = 3;
  r.slot = 4;
  for (int i = 0; i < 40; ++i) r.answers[i] = static_cast<int16_t>(i % 10);
  return r;
}

bool same(const ScoreRecord& a, const ScoreRecord& b) {
  return std::strcmp(a.name, b.name) == 0 && a.number1 == b.number1 && a.number2 == b.number2 &&
         a.status == b.status && a.slot == b.slot && std::memcmp(a.answers, b.answers, sizeof a.answers) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::make_scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::InScratch in_scratch;
  fuzz_support::put_input("ss_act.dat", data, size);
  ScoreRecord record = current();
  const ScoreRecord before = record;
  int16_t result = read_test_score("ss_act.dat", &record);
  if (result != 0) {
    FUZZ_CHECK(result == -99);
    FUZZ_CHECK(std::memcmp(&record, &before, sizeof record) == 0);
    return 0;
  }
  FUZZ_CHECK(std::memchr(record.name, 0, sizeof record.name) != nullptr);
  for (int16_t a : record.answers) FUZZ_CHECK(a >= 0 && a <= 9);
  write_x("ss_act.dat", &record);
  ScoreRecord again = current();
  FUZZ_CHECK(read_test_score("ss_act.dat", &again) == 0);
  FUZZ_CHECK(same(again, record));
  // Saved under the last slot, it reads back through its slot's file name
  // with that slot and every other field as it was.
  write_score("ss_act.x", &record, 32);
  ScoreRecord saved = current();
  FUZZ_CHECK(read_x("ss_act.x", 32, &saved) == 0);
  record.slot = 32;
  FUZZ_CHECK(same(saved, record));
  return 0;
}
