// manage.exe: the management menu. It starts listdel or saveload from the
// management disk, or a test program from a test disk, and ends with ESC or
// item E. listdel and saveload come back to it with their item E.
//
// It is built on the frame of the two programs (start-up, menu, help page)
// and has the same look; only its commands are its own.
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "console/window.h"
#include "frame/frame.h"
#include "frame/roster.h"
#include "frame/screen.h"
#include "frame/startup.h"
#include "programs/manage/texts.h"

namespace {

// Starts a program from the disk in the drive; comes back only when it
// cannot be started, after telling so.
void start(const char* program) {
  exec_program(program);
  char line[kMenuLineSize];
  std::snprintf(line, sizeof line, "%s%s", kCannotStart, program);
  show_message(line, kAttrError);
}

// listdel and saveload start on the management disk: it is asked for only
// when another disk is in the drive.
void start_management_program(int16_t item) {
  if (read_label(management_label) != 0) {
    show_window(kMessageWindow);
    ask_for_disk(kPlaceManagementDisk, kNotManagementDisk, management_label);
    close_window(kMessageWindow, 1);
  }
  start(kPrograms[item]);
}

// The student's test disk is asked for every time, since it is put in now.
void take_test(int16_t t) {
  const TestFiles& test = test_files[t];
  char place[kMenuLineSize];
  char wrong[kMenuLineSize];
  std::snprintf(place, sizeof place, "%s%s%s", kPlaceTestDisk, test.disk_title, kPlaceTestDiskEnd);
  std::snprintf(wrong, sizeof wrong, "%s%s%s", kNotTestDisk, test.disk_title, kNotTestDiskEnd);
  show_window(kMessageWindow);
  ask_for_disk(place, wrong, test.test_label);
  close_window(kMessageWindow, 1);
  start(test.test_program);
}

}  // namespace

// Items 0 and 1 start listdel and saveload, 2 and 3 the test programs.
void run_command(int16_t item, HelpText* help, Roster* roster) {
  (void)help;
  (void)roster;
  if (item == 0 || item == 1) start_management_program(item);
  if (item == 2 || item == 3) take_test(static_cast<int16_t>(item - 2));
  close_window(kFrameWindow, 1);
}

int main() {
  start_pc();
  auto* help = static_cast<HelpText*>(std::calloc(1, sizeof(HelpText)));
  if (help == nullptr) fatal(4, "main");
  help_file(help);
  for (;;) {
    int16_t item = main_menu(help);
    // Item E ends the system, leaving a clear screen as ESC does.
    if (item == 4) leave_program(0);
    window_xy(kFrameWindow, 23, 77);
    run_command(item, help, nullptr);
  }
}
