#include "frame/picker.h"

#include "console/console.h"
#include "console/window.h"
#include "frame/program.h"
#include "frame/roster.h"

namespace {

// What each form draws: the heading on the frame window (none for the
// saveload form) and the three-character field in front of every entry.
struct FormLayout {
  const char* heading;
  int16_t heading_attribute;
  const char* marker;
};
constexpr FormLayout kForms[3] = {
    {" List/Print", kAttrNormal, "   "},   // list
    {" D E L E T E", kAttrError, "[ ]"},  // delete
    {nullptr, kAttrNormal, "[ ]"},        // saveload
};

constexpr int16_t kHeaderRow = 0;
constexpr int16_t kHintRow = 19;

// Window column of slot index i's marker field, and of the "X" in it.
int16_t field_column(int16_t i) { return i <= 15 ? 0 : names_right_column; }
int16_t marker_column(int16_t i) { return static_cast<int16_t>(field_column(i) + 1); }

void draw_marker(int16_t i, const char* mark, int16_t attribute) {
  window_xy(kNamesWindow, row_table[i], marker_column(i));
  window_puts(kNamesWindow, mark, attribute);
}

int16_t forward_step(int16_t i) { return static_cast<int16_t>(i + 1 == slot_count ? 0 : i + 1); }
int16_t backward_step(int16_t i) { return static_cast<int16_t>(i == 0 ? slot_count - 1 : i - 1); }

int16_t forward_search(const Roster* roster, int16_t i) {
  while (roster->presence[i] != 1) i = forward_step(i);
  return i;
}
int16_t backward_search(const Roster* roster, int16_t i) {
  while (roster->presence[i] != 1) i = backward_step(i);
  return i;
}

}  // namespace

// Every form returns the count of registered rows drawn; only the delete
// form's callers use it.
int16_t show_names(const Roster* roster, NamesForm form, const char* title) {
  const FormLayout& layout = kForms[static_cast<int>(form)];
  show_window(kNamesWindow);
  clear_window(kNamesWindow);
  if (layout.heading != nullptr) {
    window_xy(kFrameWindow, 0, 27);
    window_puts(kFrameWindow, layout.heading, layout.heading_attribute);
    if (title != nullptr) window_puts(kFrameWindow, title, layout.heading_attribute);
  }
  window_xy(kNamesWindow, kHeaderRow, 0);
  window_puts(kNamesWindow, names_header, kAttrNormal);
  int16_t count = 0;
  for (int16_t n = 1; n <= kSlotCount; ++n) {
    int16_t row = static_cast<int16_t>(n <= 16 ? n + 1 : n - 15);
    int16_t column = n <= 16 ? 0 : names_right_column;
    window_xy(kNamesWindow, row, column);
    window_puts(kNamesWindow, layout.marker, kAttrNormal);
    window_xy(kNamesWindow, row, static_cast<int16_t>(column + 3));
    if (roster->rows[n][0] != '*') {
      window_puts(kNamesWindow, roster->rows[n], kAttrNormal);
      ++count;
    }
  }
  return count;
}

int16_t select_name(const Roster* roster) {
  window_xy(kNamesWindow, kHintRow, 0);
  window_puts(kNamesWindow, hint_lines[2], kAttrNormal);
  window_puts(kNamesWindow, hint_lines[3], kAttrNormal);
  for (int16_t i = 0; i < kSlotCount; ++i) {
    if (roster->presence[i] != 0) continue;
    window_xy(kNamesWindow, row_table[i], field_column(i));
    window_puts(kNamesWindow, "   ", kAttrNormal);
  }
  // With no name to stand on the search would never end: taken as ESC.
  if (!any_present(roster)) return -99;
  int16_t cur = forward_search(roster, 0);
  draw_marker(cur, "X", kAttrMarker);
  for (;;) {
    uint16_t key = window_getche(kFrameWindow);
    draw_marker(cur, " ", kAttrNormal);
    if (key_ascii(key) != 0) {
      if (key_ascii(key) == kKeyEnter) return cur;
      if (key_ascii(key) == kKeyEsc) return -99;
    } else {
      switch (key_scan(key)) {
        case kScanUp: cur = backward_search(roster, backward_step(cur)); break;
        case kScanDown: cur = forward_search(roster, forward_step(cur)); break;
        case kScanLeft:
          if (cur >= 16) cur = forward_search(roster, static_cast<int16_t>(cur - 16));
          break;
        case kScanRight:
          if (cur <= 15) cur = forward_search(roster, static_cast<int16_t>(cur + 16));
          break;
        default: break;
      }
    }
    draw_marker(cur, "X", kAttrMarker);
  }
}
