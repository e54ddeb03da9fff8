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

namespace {

constexpr int16_t kItemCount = 5;

// The programs of menu items A and B, on the management disk.
const char* const kPrograms[2] = {"listdel.exe", "saveload.exe"};

const char* const kKeyPrompt = "<SPACE BAR> CONTINUE :  <ESC> EXIT ";

// A message box in the message window, which must be shown: the line at
// (0, 4) in its attribute, the key prompt at (3, 4); SPACE goes on, ESC
// ends the program.
void message_box(const char* line, int16_t attribute) {
  clear_window(kMessageWindow);
  window_xy(kMessageWindow, 0, 4);
  window_puts(kMessageWindow, line, attribute);
  window_xy(kMessageWindow, 3, 4);
  window_puts(kMessageWindow, kKeyPrompt, kAttrNormal);
  wait_space_esc();
}

// Starts a program from the disk in the drive; comes back only when it
// cannot be started, after telling so.
void start(const char* program) {
  exec_program(program);
  char line[40];
  std::snprintf(line, sizeof line, "CANNOT START %s", program);
  show_window(kMessageWindow);
  message_box(line, kAttrError);
  close_window(kMessageWindow, 1);
}

// listdel and saveload start on the management disk: it is asked for only
// when another disk is in the drive.
void start_management_program(int16_t item) {
  if (read_label(management_label) != 0) {
    show_window(kMessageWindow);
    for (;;) {
      message_box("Place MANAGEMENT disk in drive", kAttrMarker);
      if (read_label(management_label) == 0) break;
      message_box("NOT a MANAGEMENT disk", kAttrError);
    }
    close_window(kMessageWindow, 1);
  }
  start(kPrograms[item]);
}

// The student's test disk is asked for every time, since it is put in now.
void take_test(int16_t t) {
  const TestFiles& test = test_files[t];
  char place[40];
  char wrong[40];
  std::snprintf(place, sizeof place, "Place ACT%sdisk in drive", test.disk_title);
  std::snprintf(wrong, sizeof wrong, "NOT a ACT%sdisk", test.disk_title);
  show_window(kMessageWindow);
  for (;;) {
    message_box(place, kAttrMarker);
    if (read_label(test.test_label) == 0) break;
    message_box(wrong, kAttrError);
  }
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
    clear_screen();
    set_cursor(0, 0);
    make_window(kFrameWindow, program_title, 0, 0, 24, 78, 1);
    make_window(kMessageWindow, "", 17, 17, 23, 62, 1);
    show_window(kFrameWindow);
    clear_window(kFrameWindow);
    for (int16_t item = 0; item < kItemCount; ++item) {
      window_xy(kFrameWindow, static_cast<int16_t>(3 + 2 * item), 15);
      window_puts(kFrameWindow, menu_items[item], kAttrNormal);
    }
    int16_t item = menu_select(20, help);
    if (item == -99 || item == 4) {
      close_window(kFrameWindow, 1);
      clear_screen();
      exit_program(item == -99 ? kExitEsc : 0);
    }
    window_xy(kFrameWindow, 23, 77);
    run_command(item, help, nullptr);
  }
}
