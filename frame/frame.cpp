/*
 * Runs the program as an endless loop: draw the menu, get an item, carry it out. main_menu sets
 * the windows up again on each pass, because a command ends by closing the frame window.
 * menu_select moves the marker and returns an item or -99, which main_menu turns into leaving the
 * program.
 */
#include "frame/frame.h"

#include <cstdlib>

#include "console/console.h"
#include "console/window.h"
#include "frame/roster.h"
#include "frame/screen.h"
#include "frame/picker.h"
#include "frame/startup.h"

namespace {

constexpr int16_t kItemCount = 5;
constexpr int16_t kMarkerColumn = 17;
constexpr int16_t kItemColumn = 15;
constexpr int16_t kHintRow = 20;
// The position in this string is the item: "c" is found at 3 and gives item 2.
constexpr const char* kHotLetters = "abcde";

int16_t item_row(int16_t item) { return static_cast<int16_t>(3 + 2 * item); }

void draw_marker(int16_t item, const char* mark, int16_t attribute) {
  window_xy(kFrameWindow, item_row(item), kMarkerColumn);
  window_puts(kFrameWindow, mark, attribute);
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
    // The marker is erased before the key is handled, while current still names the row it stands
    // on.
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
    // A key moves current by one at most, so these two tests are enough to wrap: 5 becomes 0 and
    // -1 becomes 4.
    if (current == kItemCount) current = 0;
    if (current == -1) current = kItemCount - 1;
    draw_marker(current, "X", kAttrMarker);
  }
}

int16_t main_menu(HelpText* help) {
  set_up_windows(program_title, names_title);
  for (int16_t item = 0; item < kItemCount; ++item) {
    window_xy(kFrameWindow, item_row(item), kItemColumn);
    window_puts(kFrameWindow, menu_items[item], kAttrNormal);
  }
  int16_t item = menu_select(kHintRow, help);
  if (item == -99) leave_program(kExitEsc);
  return item;
}

void frame_main() {
  start_pc();
  // The zeros matter: rows that a short help file does not fill must read as empty strings.
  auto* help = static_cast<HelpText*>(std::calloc(1, sizeof(HelpText)));
  auto* roster = static_cast<Roster*>(std::calloc(1, sizeof(Roster)));
  if (help == nullptr) fatal(4, "main");
  if (roster == nullptr) fatal(4, "main");
  init_row_table();
  help_file(help);
  for (;;) {
    int16_t item = main_menu(help);
    // Coming back from this call means the start failed, and item 4 then goes on to run_command.
    if (item == 4) exec_program("manage.exe");
    window_xy(kFrameWindow, 23, 77);
    run_command(item, help, roster);
  }
}
