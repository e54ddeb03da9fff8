#include "frame/screen.h"

#include "console/console.h"
#include "console/window.h"
#include "frame/roster.h"

namespace {

// The windows of a pass: (top, left) - (bottom, right), all framed.
struct WindowLayout {
  int16_t number, top, left, bottom, right;
};
constexpr WindowLayout kFrame = {kFrameWindow, 0, 0, 24, 78};
constexpr WindowLayout kNames = {kNamesWindow, 1, 1, 23, 77};
constexpr WindowLayout kMessage = {kMessageWindow, 17, 17, 23, 62};

void define(const WindowLayout& w, const char* title) { make_window(w.number, title, w.top, w.left, w.bottom, w.right, 1); }

}  // namespace

void set_up_windows(const char* title, const char* names_title) {
  clear_screen();
  set_cursor(0, 0);
  define(kFrame, title);
  define(kNames, names_title);
  define(kMessage, "");
  show_window(kFrameWindow);
  clear_window(kFrameWindow);
}

void leave_program(int status) {
  close_window(kFrameWindow, 1);
  clear_screen();
  exit_program(status);
}

namespace {

// A message box: the line at (0, column), the reason (when there is one) at
// (1, 4) as plain text that fits the window's row (no control byte, none of
// the window manager's emphasis switches), the key prompt at (3, 4).
void box(const char* line, int16_t attribute, int16_t column, const char* why) {
  clear_window(kMessageWindow);
  window_xy(kMessageWindow, 0, column);
  window_puts(kMessageWindow, line, attribute);
  if (why[0] != 0) {
    char reason[41];
    size_t n = 0;
    for (; why[n] != 0 && n < sizeof reason - 1; ++n) {
      char c = why[n];
      reason[n] = static_cast<unsigned char>(c) < 32 || c == '{' || c == '}' || c == '@' ? '?' : c;
    }
    reason[n] = 0;
    window_xy(kMessageWindow, 1, 4);
    window_puts(kMessageWindow, reason, kAttrNormal);
  }
  window_xy(kMessageWindow, 3, 4);
  window_puts(kMessageWindow, kContinuePrompt, kAttrNormal);
  wait_space_esc();
}

}  // namespace

void message_box(const char* line, int16_t attribute, int16_t column) { box(line, attribute, column, ""); }

void message_box_why(const char* line, int16_t attribute, const char* why) { box(line, attribute, 4, why); }

void student_box(const char* line, int16_t attribute, const char* name) {
  clear_window(kMessageWindow);
  window_xy(kMessageWindow, 0, 4);
  window_puts(kMessageWindow, line, attribute);
  window_xy(kMessageWindow, 2, 4);
  window_puts(kMessageWindow, kStudentLabel, kAttrNormal);
  // The name's line end only moves the window cursor.
  window_xy(kMessageWindow, 2, 4 + static_cast<int16_t>(sizeof kStudentLabel - 1));
  window_puts(kMessageWindow, name, attribute);
  window_xy(kMessageWindow, 4, 4);
  window_puts(kMessageWindow, kContinuePrompt, kAttrNormal);
  wait_space_esc();
}

void ask_for_disk(const char* place, const char* wrong, const char* label, const char* student) {
  for (;;) {
    if (student != nullptr)
      student_box(place, kAttrMarker, student);
    else
      message_box(place, kAttrMarker);
    if (read_label(label) == 0) return;
    message_box(wrong, kAttrError);
  }
}

void show_message(const char* line, int16_t attribute, int16_t column) {
  show_window(kMessageWindow);
  message_box(line, attribute, column);
  close_window(kMessageWindow, 1);
}
