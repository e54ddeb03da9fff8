#include "frame/frame.h"

#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/window.h"
#include "frame/picker.h"
#include "frame/roster.h"
#include "frame/textfile.h"

namespace {

constexpr int16_t kItemCount = 5;
constexpr int16_t kMarkerColumn = 17;
constexpr const char* kHotLetters = "abcde";

int16_t item_row(int16_t item) { return static_cast<int16_t>(3 + 2 * item); }

void draw_marker(int16_t item, const char* mark, int16_t attribute) {
  window_xy(kFrameWindow, item_row(item), kMarkerColumn);
  window_puts(kFrameWindow, mark, attribute);
}

// A help line number as the help file's control line gives it.
int help_line_number(const char* control, int position) {
  if (static_cast<int>(std::strlen(control)) <= position) return 0;
  return parse_int(control + position);
}

}  // namespace

int16_t menu_select(int16_t hint_row, HelpText* help) {
  window_xy(kFrameWindow, static_cast<int16_t>(hint_row + 1), 0);
  window_puts(kFrameWindow, hint_lines[0], kAttrNormal);
  window_puts(kFrameWindow, hint_lines[1], kAttrNormal);
  int16_t current = 0;
  draw_marker(current, "X", kAttrMarker);
  for (;;) {
    uint16_t key = window_getche(kFrameWindow);
    draw_marker(current, " ", kAttrNormal);
    if (key_ascii(key) == 0) {
      switch (key_scan(key)) {
        case kScanF1: show_help(help); break;
        case kScanUp: --current; break;
        case kScanDown: ++current; break;
        default: break;
      }
    } else {
      int ch = key_ascii(key);
      if (ch >= 'A' && ch <= 'Z') ch = ch - 'A' + 'a';
      int16_t p = find_char(kHotLetters, ch);
      if (p != 0) return static_cast<int16_t>(p - 1);
      switch (key_ascii(key)) {
        case kKeyEnter: return current;
        case kKeyEsc: return -99;
        case kKeySpace: ++current; break;
        default: break;
      }
    }
    if (current == kItemCount) current = 0;
    if (current == -1) current = kItemCount - 1;
    draw_marker(current, "X", kAttrMarker);
  }
}

void help_file(HelpText* help) {
  TextReader reader;
  if (!text_open(&reader, help_file_name)) fatal(7, "HELP_FILE");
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

int frame_main() {
  start_pc();
  auto* help = static_cast<HelpText*>(std::calloc(1, sizeof(HelpText)));
  auto* roster = static_cast<Roster*>(std::calloc(1, sizeof(Roster)));
  if (help == nullptr) fatal(4, "main");
  if (roster == nullptr) fatal(4, "main");
  init_row_table();
  help_file(help);
  for (;;) {
    clear_screen();
    set_cursor(0, 0);
    make_window(kFrameWindow, program_title, 0, 0, 24, 78, 1);
    make_window(kNamesWindow, names_title, 1, 1, 23, 77, 1);
    make_window(kMessageWindow, "", 17, 17, 23, 62, 1);
    show_window(kFrameWindow);
    clear_window(kFrameWindow);
    for (int16_t item = 0; item < kItemCount; ++item) {
      window_xy(kFrameWindow, item_row(item), 15);
      window_puts(kFrameWindow, menu_items[item], kAttrNormal);
    }
    int16_t item = menu_select(20, help);
    if (item == -99) {
      close_window(kFrameWindow, 1);
      clear_screen();
      exit_program(kExitEsc);
    }
    if (item == 4) exec_program("manage.exe");
    window_xy(kFrameWindow, 23, 77);
    run_command(item, help, roster);
  }
}
