#include "frame/saved.h"

#include <string>

#include "platform/platform.h"

namespace {

std::string copy_name(const TestFiles& files) { return std::string(".") + files.test_score_file + ".saved"; }

}  // namespace

void mark_saved(const TestFiles& files, const ScoreRecord* record, int16_t slot) {
  std::string name = copy_name(files);
  if (!keep_record_copy(name.c_str(), record, slot)) platform::remove_disk_file(name.c_str());
}

namespace {

// The copy kept beside the test disk's record; false when there is none to
// be read.
bool read_copy(const TestFiles& files, ScoreRecord* copy) {
  *copy = ScoreRecord{};
  std::string name = copy_name(files);
  return read_record_file(name.c_str(), copy) == RecordRead::kRead;
}

}  // namespace

bool saved_as_it_stands(const TestFiles& files, const ScoreRecord& on_disk) {
  ScoreRecord copy;
  return read_copy(files, &copy) && same_record(copy, on_disk);
}

bool changed_since_saved(const TestFiles& files, const ScoreRecord& on_disk) {
  ScoreRecord copy;
  return read_copy(files, &copy) && !same_record(copy, on_disk);
}
