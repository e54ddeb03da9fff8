// The save: a student's record goes from the test disk to the management
// disk. The management disk is in the drive at the start; the user puts the
// test disk in, then the management disk back.
//
// Order of the writes: the test disk's record gets the slot first, then the
// score file and the roster line go onto the management disk. A save stopped
// between them (ESC at the management disk prompt) leaves the test disk with
// its slot, so that the next save of that disk goes to the same slot, or to
// a free one when another student has been given that slot meanwhile.
//
// The management disk may have changed while the user changed disks (another
// class's disk put back, another terminal saving into the same folder): the
// writes to it happen under the roster's lock, after the roster is read
// again and the slot's row is found still free or still this student's.
#include "console/console.h"
#include "console/window.h"
#include "frame/records.h"
#include "frame/roster.h"
#include "frame/screen.h"
#include "frame/slots.h"
#include "saveload/commands.h"
#include "saveload/texts.h"

namespace {

// Asks for the test disk until one with the test's label file is in the drive.
void get_test_disk(const TestFiles& files) {
  char line[kMessageLineSize];
  for (;;) {
    compose_line(line, sizeof line, kPlaceTest, files.disk_title, kPlaceTestEnd);
    message_box(line, kAttrMarker);
    if (read_label(files.test_label) == 0) return;
    compose_line(line, sizeof line, kNotTest, files.disk_title, kNotTestEnd);
    message_box(line, kAttrError);
  }
}

// Reads the test disk's record into the current record, as often as it
// takes. Every retry checks the disk in the drive as the first prompt does,
// so that no other test's disk is read in its place.
void read_test_disk(const TestFiles& files) {
  char line[kMessageLineSize];
  while (read_test_score(files.test_score_file, &score_record) == -99) {
    compose_line(line, sizeof line, kErrorReadingTest, files.disk_title, kErrorReadingTestEnd);
    message_box(line, kAttrError);
    if (read_label(files.test_label) != 0) {
      compose_line(line, sizeof line, kNotTest, files.disk_title, kNotTestEnd);
      message_box(line, kAttrError);
      get_test_disk(files);
    }
  }
}

// Asks for the management disk until one with its label file is in the drive.
void get_management_disk() {
  for (;;) {
    message_box(kPlaceManagement, kAttrMarker);
    if (read_label(management_label) == 0) return;
    message_box(kNotManagement, kAttrError);
  }
}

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

// Writes the score file and the roster line of the current record in slot,
// under the roster's lock, on the roster as it stands on the disk now. False,
// with nothing written, when the slot's row has meanwhile been given to
// another student (another terminal, or another class's disk in the drive).
bool register_student(const TestFiles& files, Roster* roster, int16_t slot) {
  RosterLock lock;
  lock_roster(files.roster_file, &lock);
  read_file(roster, files.roster_file);
  bool ours = row_takes(roster, slot, score_record.name);
  if (ours) {
    write_score(files.score_prefix, &score_record, slot);
    read_scores(files.key_file, &answer_key);
    write_file(roster, files.roster_file, &score_record, &answer_key, slot);
  }
  unlock_roster(&lock);
  return ours;
}

}  // namespace

void save_command(int16_t t, Roster* roster) {
  const TestFiles& files = test_files[t];
  read_file(roster, files.roster_file);
  int16_t assigned_slot = free_slot(roster);
  show_window(kMessageWindow);

  get_test_disk(files);
  read_test_disk(files);

  // A name that begins as a free line does would make the student's roster
  // line a free slot, and the student invisible.
  if (score_record.name[0] == '*') {
    refuse_test_disk(files, kBadName, kBadNameEnd);
    return;
  }
  // A student saved before keeps the slot the test disk carries, unless the
  // roster has registered another student there since (the slot was freed
  // and given again, or it comes from another class's disk): then, and for
  // a new student, the first free slot.
  int16_t recorded = score_record.slot;
  if (recorded != kNewStudentSlot && (recorded < 1 || recorded > 32)) {
    // A damaged record: its slot names no roster row.
    refuse_test_disk(files, kBadSlot, kBadSlotEnd);
    return;
  }
  bool keeps_slot = recorded != kNewStudentSlot && row_takes(roster, recorded, score_record.name);
  if (keeps_slot) {
    assigned_slot = recorded;
  } else if (assigned_slot == 0) {
    refuse(kDatabaseFull);
    return;
  }

  rewrite_score(files.test_score_file, &score_record, assigned_slot);

  get_management_disk();
  if (!register_student(files, roster, assigned_slot)) {
    refuse(kSlotTaken);
    return;
  }
  close_window(kMessageWindow, 1);
}
