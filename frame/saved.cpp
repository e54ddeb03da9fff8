#include "frame/saved.h"

#include <cstring>
#include <string>

#include "console/console.h"
#include "frame/locking.h"
#include "frame/owners.h"
#include "platform/platform.h"

namespace {

std::string copy_name(const TestFiles& files) { return std::string(".") + files.test_score_file + ".saved"; }

// The copy kept beside the test disk's record; false when there is none to
// be read.
bool read_copy(const TestFiles& files, ScoreRecord* copy) {
  *copy = ScoreRecord{};
  std::string name = copy_name(files);
  return read_record_file(name.c_str(), copy) == RecordRead::kRead;
}

// The save's mark while the management disk has not yet taken the record:
// the test disk it is on (its files, the copy as written, the disk's token)
// and the copy as it was before, to be put back.
struct Ahead {
  bool pending = false;
  const TestFiles* files = nullptr;
  ScoreRecord written{};
  char token[kTokenSize] = {};
  bool was_there = false;
  ScoreRecord before{};
  bool keep_before = true;
};
Ahead ahead;

}  // namespace

void mark_saved(const TestFiles& files, const ScoreRecord* record, int16_t slot) {
  std::string name = copy_name(files);
  if (!keep_record_copy(name.c_str(), record, slot)) platform::remove_disk_file(name.c_str());
}

void mark_saved_ahead(const TestFiles& files, const ScoreRecord* record, int16_t slot) {
  ahead = Ahead{};
  ahead.files = &files;
  ahead.was_there = read_copy(files, &ahead.before);
  ahead.written = *record;
  ahead.written.slot = slot;
  read_disk_owner(files, ahead.token);
  mark_saved(files, record, slot);
  ahead.pending = true;
  set_leaving_step(take_back_mark);
}

void mark_taken() {
  ahead.pending = false;
  set_leaving_step(nullptr);
}

void forget_copy_before() { ahead.keep_before = false; }

void take_back_mark() {
  if (!ahead.pending) return;
  mark_taken();
  const TestFiles& files = *ahead.files;
  if (read_label(files.test_label) != 0) return;
  platform::DiskLock lock;
  if (platform::lock_disk(&lock, kTestDiskLockWait) != platform::DiskLockResult::kLocked) return;
  // Only the disk the save marked: its copy still the save's, its token the same.
  ScoreRecord copy;
  char token[kTokenSize];
  read_disk_owner(files, token);
  if (read_copy(files, &copy) && same_record(copy, ahead.written) && std::strcmp(token, ahead.token) == 0) {
    std::string name = copy_name(files);
    if (!ahead.keep_before || !ahead.was_there || !keep_record_copy(name.c_str(), &ahead.before, ahead.before.slot))
      platform::remove_disk_file(name.c_str());
  }
  platform::unlock_disk(&lock);
}

bool saved_as_it_stands(const TestFiles& files, const ScoreRecord& on_disk) {
  ScoreRecord copy;
  return read_copy(files, &copy) && same_record(copy, on_disk);
}

bool changed_since_saved(const TestFiles& files, const ScoreRecord& on_disk) {
  ScoreRecord copy;
  return read_copy(files, &copy) && !same_record(copy, on_disk);
}
