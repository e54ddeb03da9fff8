// The command handler of listdel's main menu: items A and B list a test's
// roster and print its score sheet, C and D delete students from it.
#include "programs/listdel/commands.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/printer_box.h"
#include "console/window.h"
#include "frame/frame.h"
#include "frame/locking.h"
#include "frame/owners.h"
#include "frame/picker.h"
#include "frame/records.h"
#include "frame/roster.h"
#include "frame/screen.h"
#include "programs/listdel/sheet.h"
#include "programs/listdel/texts.h"

namespace {

// Prints the sheet of a test whose roster has been read: the heading, one
// block per registered slot whose score file can be read, in slot order,
// and the class block when any complete report was printed. One print run
// is one printer job, titled with the heading's text. 0 when the printer
// took the whole job, -1 when it failed.
int16_t print_sheet(int16_t test, const Roster* roster) {
  const TestFiles& files = test_files[test - 1];
  const char* heading = kSheetHeading[test - 1];
  while (*heading == ' ') ++heading;
  char title[64];
  std::snprintf(title, sizeof title, "%.*s", static_cast<int>(std::strcspn(heading, "\n")), heading);
  printer_open(title);
  print_sheet_heading(test);
  for (int16_t slot = 1; slot <= kSlotCount; ++slot) {
    if (roster->presence[slot - 1] == 0) continue;
    // A score file that cannot be read leaves the slot out, without a word.
    if (read_x(files.score_prefix, slot, &score_record) == -99) continue;
    printer_block();
    if (record_complete(score_record)) {
      print_student_report();
      ++class_tally.students;
    } else {
      print_in_progress();
    }
  }
  if (class_tally.students > 0) {
    printer_block();
    print_class_average();
  }
  return printer_close();
}

// The "NO STUDENTS on FILE" box, on its own message window, its line from
// column 11; waits for SPACE (ESC ends the program).
void show_no_students() { show_message(kNoStudents, kAttrError, 11); }

// Pre: the names window is shown. 99 for F9, -99 for ESC; other keys are
// ignored.
int16_t wait_print_key() {
  window_xy(kNamesWindow, 20, 0);
  window_puts(kNamesWindow, hint_lines[kPrintHint], kAttrNormal);
  for (;;) {
    uint16_t key = window_getche(kFrameWindow);
    if (key_ascii(key) == kKeyEsc) return -99;
    if (key_scan(key) == kScanF9) return 99;
  }
}

// Reads the test's roster with its presence flags. False, after the "NO
// STUDENTS on FILE" box, when no slot holds a student.
bool read_roster(const TestFiles& files, Roster* roster) {
  clear_presence(roster);
  read_file(roster, files.roster_file);
  if (any_present(roster)) return true;
  show_no_students();
  return false;
}

// Frees the slot and removes its score file, under the disk's lock, on the
// roster as it stands on the disk now (another terminal may have changed it
// since it was shown): only while the slot still holds the student that was
// picked, and with every other row as it is on the disk. The roster is
// rewritten before the slot's token and then the score file go, all before
// the lock is let go, so that no save can take the slot meanwhile. The
// roster read here is the one the delete screen shows next. kChanged, with
// nothing changed, when the slot holds another student now or is free;
// kNotLocked, with nothing changed, when the disk's lock could not be had
// (a box has said so).
enum class Deleted { kDone, kChanged, kNotLocked };

Deleted delete_student(const TestFiles& files, Roster* roster, int16_t slot) {
  char picked[sizeof roster->rows[slot]];
  std::memcpy(picked, roster->rows[slot], sizeof picked);
  platform::DiskLock lock;
  platform::DiskLockResult locked = platform::lock_disk(&lock, kManagementLockWait);
  if (locked != platform::DiskLockResult::kLocked) {
    show_window(kMessageWindow);
    tell_lock_failure(locked);
    close_window(kMessageWindow, 1);
    return Deleted::kNotLocked;
  }
  clear_presence(roster);
  read_file(roster, files.roster_file);
  bool still = !row_is_free(roster, slot) && same_name(roster->rows[slot], picked);
  if (still) {
    write_file(roster, files.roster_file, slot);
    SlotOwners owners;
    read_owners(&owners, files);
    if (owners.token[slot][0] != 0) {
      owners.token[slot][0] = 0;
      write_owners(&owners, files);
    }
    delete_x(files.score_prefix, slot);
  }
  platform::unlock_disk(&lock);
  return still ? Deleted::kDone : Deleted::kChanged;
}

}  // namespace

void list_command(int16_t test, Roster* roster) {
  const TestFiles& files = test_files[test - 1];
  if (!read_roster(files, roster)) return;
  show_names(roster, NamesForm::kList, files.list_title);
  for (;;) {
    if (wait_print_key() == -99) return;
    read_scores(files.key_file, &answer_key);
    // The tally lives for one F9: a press that meets a printer that is not
    // ready leaves nothing the next press could count twice.
    class_tally = ClassTally{};
    show_window(kMessageWindow);
    window_xy(kMessageWindow, 1, 14);
    window_puts(kMessageWindow, kPrinting, kAttrPrinting);
    if (check_printer() == 0) {
      if (print_sheet(test, roster) == 0) break;
      // The sheet did not reach the paper: told as a printer that is not
      // ready, so that the teacher can put it right and press F9 again.
      show_printer_message(kPrinterNotSelected);
    }
    close_window(kMessageWindow, 1);
  }
  close_window(kMessageWindow, 1);
}

void delete_command(int16_t test, Roster* roster) {
  const TestFiles& files = test_files[test - 1];
  if (!read_roster(files, roster)) return;
  for (;;) {
    if (show_names(roster, NamesForm::kDelete, files.list_title) == 0) return;
    int16_t index = select_name(roster);
    if (index == -99) return;
    auto slot = static_cast<int16_t>(index + 1);
    // No confirmation is asked: ENTER on a name deletes at once.
    if (delete_student(files, roster, slot) == Deleted::kChanged) show_message(kRosterChanged, kAttrError);
  }
}

void run_command(int16_t item, HelpText* help, Roster* roster) {
  (void)help;  // the commands show no help
  switch (item) {
    case 0: list_command(1, roster); break;
    case 1: list_command(2, roster); break;
    case 2: delete_command(1, roster); break;
    case 3: delete_command(2, roster); break;
    default: break;
  }
  close_window(kFrameWindow, 1);
}
