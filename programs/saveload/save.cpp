// The save: a student's record goes from the test disk to the management
// disk. The management disk is in the drive at the start; the user puts the
// test disk in, then the management disk back.
//
// Order of the writes: the test disk's record gets the slot first, then the
// score file, the roster line and the slot's token go onto the management
// disk, which a save that fails there leaves as it was. A save stopped
// between them (ESC at the management disk prompt) leaves the test disk with
// its slot, so that the next save of that disk goes to the same slot, or to
// a free one when another student has been given that slot meanwhile; the
// mark that it was saved (frame/saved.h) is taken back.
//
// The management disk may have changed while the user changed disks (another
// class's disk put back, another terminal saving into the same folder): the
// writes to it happen under the disk's lock, after the roster is read again
// and the slot's row is found still free or still this student's. The test
// disk's record is read and given its slot under the test disk's lock, so
// that no answer its test program writes meanwhile is lost.
//
// A save never goes backwards without a question: a record that holds less
// of the test than the student's score file (an old disk, a backup put
// back) is told of ("OLDER TEST ON THIS DISK") before anything is written,
// and again at the management disk where the score file has grown since.
#include "console/console.h"
#include "console/window.h"
#include <cstdio>
#include <string>

#include "frame/locking.h"
#include "frame/owners.h"
#include "frame/records.h"
#include "frame/roster.h"
#include "frame/saved.h"
#include "frame/screen.h"
#include "frame/textfile.h"
#include "platform/disk_folder.h"
#include "programs/saveload/commands.h"
#include "programs/saveload/texts.h"

namespace {

// After a box on the test disk: the disk in the drive is checked as the
// first prompt does, so that no other test's disk is read in its place.
void check_test_disk_again(const TestFiles& files) {
  if (read_label(files.test_label) == 0) return;
  char line[kMessageLineSize];
  compose_line(line, sizeof line, kNotTest, files.disk_title, kNotTestEnd);
  message_box(line, kAttrError);
  get_test_disk(files);
}

// The score files of the roster's registered slots as the save found them
// at its start, with the management disk in the drive: what a test disk's
// record would replace.
struct KeptRecords {
  bool present[kSlotCount + 1];
  ScoreRecord record[kSlotCount + 1];
};

void read_kept(KeptRecords* kept, const TestFiles& files, const Roster* roster) {
  for (int16_t slot = 1; slot <= kSlotCount; ++slot) {
    kept->record[slot] = ScoreRecord{};
    kept->present[slot] =
        !row_is_free(roster, slot) && read_x(files.score_prefix, slot, &kept->record[slot]) == 0;
  }
}

// Reads the test disk's record into the current record, as often as it
// takes, and the disk's token into disk_token, under the test disk's lock:
// true with the lock held; false, with the lock not held, when the disk is
// in use or cannot be locked (the box has said so), for the caller to ask
// for the test disk again. Every retry checks the disk in the drive as the
// first prompt does, so that no other test's disk is read in its place; no
// box waits with the lock held.
bool read_test_disk(const TestFiles& files, platform::DiskLock* lock, char* disk_token) {
  char line[kMessageLineSize];
  for (;;) {
    if (lock_or_tell(lock, kTestDiskLockWait) != platform::DiskLockResult::kLocked) return false;
    if (read_test_score(files.test_score_file, &score_record) == 0) {
      read_disk_owner(files, disk_token);
      return true;
    }
    platform::unlock_disk(lock);
    compose_line(line, sizeof line, kErrorReadingTest, files.disk_title, kErrorReadingTestEnd);
    message_box(line, kAttrError);
    check_test_disk_again(files);
  }
}

// Asks for the management disk until one with its label file is in the drive.
void get_management_disk() { ask_for_disk(kPlaceManagement, kNotManagement, management_label); }

// Shows the complaint, then takes the message window down: the command
// ends with nothing written on the management disk.
void refuse(const char* line) {
  message_box(line, kAttrError);
  close_window(kMessageWindow, 1);
}

void refuse_test_disk(const TestFiles& files, const char* first, const char* last) {
  char line[kMessageLineSize];
  compose_line(line, sizeof line, first, files.disk_title, last);
  refuse(line);
}

// The management disk has refused the record (the box has said why): the
// test disk is asked for once more, on this path only, so that the mark the
// save left there is taken back; then the management disk, for the menu.
void take_back_at_test_disk(const TestFiles& files) {
  get_test_disk(files);
  take_back_mark();
  get_management_disk();
  close_window(kMessageWindow, 1);
}

enum class Registered { kDone, kTaken, kNotLocked, kRefused, kOlder };

// Whether the slot's score file can be written: it is not another user's
// file that the folder does not let be replaced (platform::DataFile). A
// slot whose file is stuck so is given to no new student, so that a file
// planted under one slot's name stops nobody else's save.
bool slot_usable(const TestFiles& files, int16_t slot) {
  char name[64];
  score_file_name(name, sizeof name, files.score_prefix, slot);
  return !platform::foreign_file_stays(name);
}

// Which slots' score files can be written, found on the management disk in
// the drive.
struct UsableSlots {
  bool usable[kSlotCount + 1];
};

UsableSlots usable_slots(const TestFiles& files) {
  UsableSlots slots;
  for (int16_t slot = 1; slot <= kSlotCount; ++slot) slots.usable[slot] = slot_usable(files, slot);
  return slots;
}

// The first free slot whose score file can be written; 0 when none.
int16_t usable_free_slot(const Roster* roster, const UsableSlots& slots) {
  for (int16_t slot = 1; slot <= kSlotCount; ++slot)
    if (row_is_free(roster, slot) && slots.usable[slot]) return slot;
  return 0;
}

// The file of the save that another user has put where the folder does not
// let it be replaced, when there is one (platform::disk_error() names it).
bool foreign_file_in_the_way(const TestFiles& files, int16_t slot) {
  std::string table = owners_table(files);
  return !slot_usable(files, slot) || platform::foreign_file_stays(files.roster_file) ||
         platform::foreign_file_stays(table.c_str());
}

// A file's contents as they were before the save wrote it, to be put back
// when the save cannot be finished.
struct Before {
  bool there = false;
  bool readable = false;
  std::string bytes;
};

Before keep_before(const char* name) {
  Before before;
  platform::DiskOpen opened = platform::read_disk_file(name, &before.bytes);
  before.there = opened != platform::DiskOpen::kMissing;
  before.readable = opened == platform::DiskOpen::kOpened;
  return before;
}

void put_back(const char* name, const Before& before, const TestFiles& files) {
  if (!before.there)
    platform::remove_disk_file(name);
  else if (before.readable)
    platform::replace_disk_file(name, before.bytes.data(), before.bytes.size(), {files.roster_file, true});
}

// Writes the score file and the roster line of the current record in slot,
// then the slot's token, on the management disk under its lock (the caller
// holds it). "Not saved" changes nothing: the answer key is read before
// anything is written, and when the score file or the roster cannot be
// written, the roster and the score file are put back as they were before
// the program ends with the writer's fatal error. The score file is put
// back only once the roster does not list it: the roster on the disk is
// still the old one, or has been put back (a roster renamed into place
// whose folder could not be synced, and that cannot be put back, keeps the
// score file it lists).
void write_student(const TestFiles& files, Roster* roster, int16_t slot, SlotOwners* owners, const char* token) {
  read_scores(files.key_file, &answer_key);
  char name[64];
  score_file_name(name, sizeof name, files.score_prefix, slot);
  Before score = keep_before(name);
  Before roster_file = keep_before(files.roster_file);
  Roster before = *roster;
  platform::DiskWrite result = save_score(files.score_prefix, &score_record, slot);
  if (result != platform::DiskWrite::kDone) {
    std::string reason = platform::disk_error();
    // An I/O error may come after the new file was renamed into place.
    if (result == platform::DiskWrite::kIoError) put_back(name, score, files);
    text_failed(result, "WRITE_SCORE", reason.c_str());
  }
  result = save_roster_line(roster, files.roster_file, &score_record, &answer_key, slot);
  if (result != platform::DiskWrite::kDone) {
    std::string reason = platform::disk_error();
    if (result == platform::DiskWrite::kCannotOpen || keep_before(files.roster_file).bytes == roster_file.bytes ||
        save_rows(&before, files.roster_file) == platform::DiskWrite::kDone)
      put_back(name, score, files);
    text_failed(result, "WRITE_FILE", reason.c_str());
  }
  std::snprintf(owners->token[slot], kTokenSize, "%s", token);
  write_owners(owners, files);
}

// Writes the score file, the roster line and the slot's token of the
// current record in slot, under the management disk's lock, on the roster
// as it stands on the disk now. A student new to the slot needs its row
// free; a student who keeps the slot needs it free or still theirs (the
// same name, and tokens that agree). kTaken, with nothing written, when the
// row has meanwhile been given to another student (another terminal, or
// another class's disk in the drive); kNotLocked, with nothing written, when
// the disk cannot be locked (the box has said so); kRefused, with nothing
// written, when a file of the save is another user's that cannot be
// replaced (the box has named it). kOlder, with nothing written and the
// score file found in *newer, when the student's score file holds more of
// the test than the current record (less_of_test) and is not the one the
// user has agreed to replace (agreed, or none).
Registered register_student(const TestFiles& files, Roster* roster, int16_t slot, const char* token, bool keeps,
                            const ScoreRecord* agreed, ScoreRecord* newer) {
  platform::DiskLock lock;
  for (;;) {
    get_management_disk();
    platform::DiskLockResult locked = lock_or_tell(&lock, kManagementLockWait);
    if (locked == platform::DiskLockResult::kLocked) break;
    if (locked == platform::DiskLockResult::kFailed) return Registered::kNotLocked;
  }
  read_file(roster, files.roster_file);
  SlotOwners owners;
  read_owners(&owners, files);
  bool ours = keeps ? row_takes(roster, slot, score_record.name) && owner_matches(&owners, slot, token)
                    : row_is_free(roster, slot);
  if (ours && keeps) {
    ScoreRecord now{};
    if (read_x(files.score_prefix, slot, &now) == 0 && less_of_test(score_record, now) &&
        !(agreed != nullptr && same_record(now, *agreed))) {
      platform::unlock_disk(&lock);
      *newer = now;
      return Registered::kOlder;
    }
  }
  Registered registered = ours ? Registered::kDone : Registered::kTaken;
  if (ours && foreign_file_in_the_way(files, slot)) {
    registered = Registered::kRefused;
  } else if (ours) {
    write_student(files, roster, slot, &owners, token);
    mark_taken();
  }
  platform::unlock_disk(&lock);
  if (registered == Registered::kRefused) message_box_why(kForeignFile, kAttrError, platform::disk_error());
  return registered;
}

}  // namespace

void save_command(int16_t t, Roster* roster) {
  const TestFiles& files = test_files[t];
  read_file(roster, files.roster_file);
  SlotOwners owners;
  read_owners(&owners, files);
  KeptRecords kept;
  read_kept(&kept, files, roster);
  UsableSlots slots = usable_slots(files);
  int16_t assigned_slot = usable_free_slot(roster, slots);
  show_window(kMessageWindow);

  platform::DiskLock lock;
  char disk_token[kTokenSize];
  get_test_disk(files);
  // The record the user has agreed may replace more of the test.
  bool asked = false;
  ScoreRecord asked_about{};
  bool keeps_slot = false;
  int16_t recorded = kNewStudentSlot;
  for (;;) {
    while (!read_test_disk(files, &lock, disk_token)) get_test_disk(files);

    // A name that begins as a free line does would make the student's
    // roster line a free slot, and the student invisible.
    if (score_record.name[0] == '*') {
      platform::unlock_disk(&lock);
      refuse_test_disk(files, kBadName, kBadNameEnd);
      return;
    }
    // A student saved before keeps the slot the test disk carries, while
    // the roster has it free or still this student's (the same name, and
    // the disk's token where both disks keep one): otherwise, and for a new
    // student, the first free slot, which must still be free when the
    // student is registered.
    recorded = score_record.slot;
    if (recorded != kNewStudentSlot && (recorded < 1 || recorded > kSlotCount)) {
      // A damaged record: its slot names no roster row.
      platform::unlock_disk(&lock);
      refuse_test_disk(files, kBadSlot, kBadSlotEnd);
      return;
    }
    keeps_slot = recorded != kNewStudentSlot && row_takes(roster, recorded, score_record.name) &&
                 owner_matches(&owners, recorded, disk_token) &&
                 (!row_is_free(roster, recorded) || slots.usable[recorded]);
    // A record that would replace more of the test (an old disk, a backup)
    // is saved only when the user says so, before anything is written:
    // SPACE saves it, ESC ends the program with both disks as they were.
    bool backwards = keeps_slot && kept.present[recorded] && less_of_test(score_record, kept.record[recorded]);
    if (!backwards || (asked && same_record(score_record, asked_about))) break;
    platform::unlock_disk(&lock);
    student_box(kOlderTest, kAttrError, score_record.name);
    asked = true;
    asked_about = score_record;
    check_test_disk_again(files);
  }
  char token[kTokenSize];
  if (keeps_slot) {
    assigned_slot = recorded;
    if (disk_token[0] != 0)
      std::snprintf(token, sizeof token, "%s", disk_token);
    else
      new_owner_token(token);
  } else if (assigned_slot == 0) {
    platform::unlock_disk(&lock);
    refuse(kDatabaseFull);
    return;
  } else {
    new_owner_token(token);
  }

  rewrite_score(files.test_score_file, &score_record, assigned_slot);
  write_disk_owner(files, token);
  mark_saved_ahead(files, &score_record, assigned_slot);
  platform::unlock_disk(&lock);

  // The score file the user agreed to replace; one that has meanwhile
  // become more than the record is asked about again.
  ScoreRecord agreed = kept.record[assigned_slot];
  bool agreed_to = asked;
  for (;;) {
    ScoreRecord newer{};
    switch (register_student(files, roster, assigned_slot, token, keeps_slot, agreed_to ? &agreed : nullptr,
                             &newer)) {
      case Registered::kDone: close_window(kMessageWindow, 1); return;
      case Registered::kTaken:
        message_box(kSlotTaken, kAttrError);
        forget_copy_before();
        take_back_at_test_disk(files);
        return;
      case Registered::kNotLocked:
      case Registered::kRefused: take_back_at_test_disk(files); return;
      case Registered::kOlder:
        student_box(kOlderTest, kAttrError, score_record.name);
        agreed = newer;
        agreed_to = true;
        break;
    }
  }
}
