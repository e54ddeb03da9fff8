// The save: a student's record goes from the test disk to the management
// disk. The management disk is in the drive at the start; the user puts the
// test disk in, then the management disk back.
//
// Order of the writes: the test disk's record gets the slot first, then the
// score file and the roster line go onto the management disk. A save stopped
// between them (ESC at the management disk prompt) leaves the test disk with
// its slot, so that the next save of that disk goes to the same slot.
#include "console/console.h"
#include "console/window.h"
#include "frame/slots.h"
#include "frame/records.h"
#include "frame/roster.h"
#include "frame/screen.h"
#include "saveload/commands.h"
#include "saveload/texts.h"

namespace {

// The slot value of a record that no save has given a slot yet.
constexpr int16_t kNewStudent = 99;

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
// takes. The disk is not checked again: whatever disk the user puts in while
// the complaint is shown is read as it is.
void read_test_disk(const TestFiles& files) {
  char line[kMessageLineSize];
  while (read_test_score(files.test_score_file, &score_record) == -99) {
    compose_line(line, sizeof line, kErrorReadingTest, files.disk_title, kErrorReadingTestEnd);
    message_box(line, kAttrError);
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
// ends with nothing written and the test disk in the drive.
void refuse(const char* line) {
  message_box(line, kAttrError);
  close_window(kMessageWindow, 1);
}

}  // namespace

void save_command(int16_t t, Roster* roster) {
  const TestFiles& files = test_files[t];
  read_file(roster, files.roster_file);
  int16_t assigned_slot = free_slot(roster);
  show_window(kMessageWindow);

  get_test_disk(files);
  read_test_disk(files);

  // A new student takes the first free slot; a student saved before keeps
  // the slot the test disk carries, whatever the roster holds there now.
  if (score_record.slot == kNewStudent) {
    if (assigned_slot == 0) {
      refuse(kDatabaseFull);
      return;
    }
  } else if (score_record.slot < 1 || score_record.slot > 32) {
    // A damaged record: its slot names no roster row.
    char line[kMessageLineSize];
    compose_line(line, sizeof line, kBadSlot, files.disk_title, kBadSlotEnd);
    refuse(line);
    return;
  } else {
    assigned_slot = score_record.slot;
  }

  rewrite_score(files.test_score_file, &score_record, assigned_slot);

  get_management_disk();
  write_score(files.score_prefix, &score_record, assigned_slot);
  read_scores(files.key_file, &answer_key);
  write_file(roster, files.roster_file, &score_record, &answer_key, assigned_slot);
  close_window(kMessageWindow, 1);
}
