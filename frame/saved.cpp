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

bool saved_as_it_stands(const TestFiles& files, const ScoreRecord& on_disk) {
  ScoreRecord copy{};
  std::string name = copy_name(files);
  return read_record_file(name.c_str(), &copy) == RecordRead::kRead && same_record(copy, on_disk);
}
