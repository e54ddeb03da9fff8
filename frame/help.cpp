#include "frame/help.h"

#include <cstring>

#include "console/console.h"
#include "console/window.h"
#include "frame/program.h"
#include "frame/textfile.h"

namespace {

// A help line number as the help file's control line gives it.
int help_line_number(const char* control, int position) {
  if (static_cast<int>(std::strlen(control)) <= position) return 0;
  return parse_int(control + position);
}

}  // namespace

void help_file(HelpText* help) {
  TextReader reader;
  if (!text_open(&reader, help_file_name)) text_open_fatal(&reader, "HELP_FILE");
  for (int n = 1; n <= 74; ++n) {
    if (!text_gets(&reader, help->rows[n], 75)) {
      if (reader.failed) fatal(8, "HELP_FILE");
      break;
    }
  }
  text_close(&reader);
}

void show_help(HelpText* help) {
  make_window(kHelpWindow, "", 2, 2, 23, 76, 1);
  int first = help_line_number(help->rows[1], 0);
  int last = help_line_number(help->rows[1], 27);
  show_window(kHelpWindow);
  clear_window(kHelpWindow);
  window_xy(kHelpWindow, 0, 0);
  // Only rows the file provided are shown: the rows are zeroed at start-up,
  // and numbers outside 1..74 name no row at all.
  if (first < 1) first = 1;
  if (last > 74) last = 74;
  for (int n = first; n <= last; ++n) window_puts(kHelpWindow, help->rows[n], kAttrNormal);
  while (key_ascii(window_getche(kFrameWindow)) != kKeySpace) {
  }
  close_window(kHelpWindow, 0);
}
