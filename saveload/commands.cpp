// The command handler of saveload's main menu: items A and B save a test
// disk's record to the management disk, C and D load one back onto a test
// disk.
#include "saveload/commands.h"

#include <cstdio>

#include "console/window.h"
#include "console/console.h"
#include "frame/frame.h"
#include "saveload/texts.h"

ScoreRecord current_record;
AnswerKey answer_key;

void compose_line(char* out, size_t size, const char* first, const char* title, const char* last) {
  std::snprintf(out, size, "%s%s%s", first, title, last);
}

void message_box(const char* line, int16_t attribute) {
  clear_window(kMessageWindow);
  window_xy(kMessageWindow, 0, 4);
  window_puts(kMessageWindow, line, attribute);
  window_xy(kMessageWindow, 3, 4);
  window_puts(kMessageWindow, kContinuePrompt, kAttrNormal);
  wait_space_esc();
}

void run_command(int16_t item, HelpText* help, Roster* roster) {
  (void)help;  // the commands show no help
  if (item == 0 || item == 1)
    save_command(item, roster);
  else if (item == 2 || item == 3)
    load_command(static_cast<int16_t>(item - 2), roster);
  close_window(kFrameWindow, 1);
}
