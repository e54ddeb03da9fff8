// The command handler of saveload's main menu: items A and B save a test
// disk's record to the management disk, C and D load one back onto a test
// disk.
#include "programs/saveload/commands.h"

#include <cstdio>

#include "console/window.h"
#include "frame/frame.h"
#include "frame/roster.h"
#include "frame/screen.h"
#include "programs/saveload/texts.h"

void compose_line(char* out, size_t size, const char* first, const char* title, const char* last) {
  std::snprintf(out, size, "%s%s%s", first, title, last);
}

void get_test_disk(const TestFiles& files, const char* student) {
  char place[kMessageLineSize];
  char wrong[kMessageLineSize];
  compose_line(place, sizeof place, kPlaceTest, files.disk_title, kPlaceTestEnd);
  compose_line(wrong, sizeof wrong, kNotTest, files.disk_title, kNotTestEnd);
  ask_for_disk(place, wrong, files.test_label, student);
}

void run_command(int16_t item, HelpText* help, Roster* roster) {
  (void)help;  // the commands show no help
  if (item == 0 || item == 1)
    save_command(item, roster);
  else if (item == 2 || item == 3)
    load_command(static_cast<int16_t>(item - 2), roster);
  close_window(kFrameWindow, 1);
}
