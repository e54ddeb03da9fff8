// The load: a registered student's record goes from the management disk
// onto a test disk, and the test disk's test program is started for the
// student. The management disk is in the drive at the start; the test disk
// is in the drive at the end. Nothing is written on the management disk.
#include "console/console.h"
#include "console/window.h"
#include <cstdio>
#include <cstring>

#include "frame/locking.h"
#include "frame/owners.h"
#include "frame/picker.h"
#include "frame/records.h"
#include "frame/roster.h"
#include "frame/saved.h"
#include "frame/screen.h"
#include "programs/saveload/commands.h"
#include "programs/saveload/texts.h"

namespace {

// Lets the user pick a student whose score file can be read into the current
// record, and leaves the message window shown. Returns false on ESC in the
// picker (the message window is then not shown).
bool pick_student(const TestFiles& files, const Roster* roster) {
  for (;;) {
    show_names(roster, NamesForm::kSaveload, "");
    int16_t index = select_name(roster);
    if (index == -99) return false;
    int16_t got = read_x(files.score_prefix, static_cast<int16_t>(index + 1), &score_record);
    show_window(kMessageWindow);
    if (got == 0) return true;
    message_box(kErrorReadingStudent, kAttrError);
    close_window(kMessageWindow, 1);
  }
}

// Writes the current record onto the test disk (with the token of its
// slot's disk, or none where the management disk keeps none), under the
// test disk's lock. A test disk whose record holds a sitting that was never
// saved (no slot yet, the test begun), or answers given since its last
// save (frame/saved.h), would lose it: the teacher is told whose it is
// first, with the lock not held, and SPACE replaces it while ESC ends the
// program with nothing written; a record that has changed meanwhile is
// told of again.
void write_test_disk(const TestFiles& files, const char* token) {
  bool warned = false;
  ScoreRecord warned_about{};
  for (;;) {
    platform::DiskLock lock;
    if (lock_or_tell(&lock, kTestDiskLockWait) != platform::DiskLockResult::kLocked) {
      get_test_disk(files, score_record.name);
      continue;
    }
    ScoreRecord on_disk{};
    bool unsaved = read_test_score(files.test_score_file, &on_disk) == 0 && on_disk.status > 0 &&
                   (on_disk.slot == kNewStudentSlot || changed_since_saved(files, on_disk));
    if (unsaved && !(warned && same_record(on_disk, warned_about))) {
      platform::unlock_disk(&lock);
      student_box(kUnsavedTest, kAttrError, on_disk.name);
      warned = true;
      warned_about = on_disk;
      continue;
    }
    // The record keeps the slot its score file gave it, not the one picked.
    write_x(files.test_score_file, &score_record);
    write_disk_owner(files, token);
    mark_saved(files, &score_record, score_record.slot);
    platform::unlock_disk(&lock);
    return;
  }
}

}  // namespace

void load_command(int16_t t, Roster* roster) {
  const TestFiles& files = test_files[t];
  clear_presence(roster);
  read_file(roster, files.roster_file);
  if (!any_present(roster)) {
    show_message(kNoStudents, kAttrError);
    return;
  }
  if (!pick_student(files, roster)) return;
  SlotOwners owners;
  read_owners(&owners, files);
  char token[kTokenSize] = "";
  if (score_record.slot >= 1 && score_record.slot <= kSlotCount)
    std::snprintf(token, sizeof token, "%s", owners.token[score_record.slot]);
  get_test_disk(files, score_record.name);
  write_test_disk(files, token);
  close_window(kMessageWindow, 1);
  // Returns only when the test disk holds no startable test program; the
  // menu then comes back with the test disk in the drive.
  exec_program(files.test_program);
}
