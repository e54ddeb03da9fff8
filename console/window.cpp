/*
 * Draws windows by writing character and attribute pairs straight into screen memory. A window is
 * made, then shown, which saves the cells beneath it; closing copies them back. Text goes through
 * window_putchar, which moves the window's own cursor and the hardware cursor together.
 * Overlapping windows must be closed in the reverse order of showing, since each buffer holds the
 * screen as it was when its window was shown.
 */
#include "console/window.h"

#include <cstdlib>
#include <cstring>

#include "console/console.h"

Window window_table[kWindowCount];
// Shared by all windows and not reset at the end of a string: a "{" without its "}" also colours
// the next text, even in another window.
int16_t emphasis_mode = 0;

namespace {

// The number of bytes of one row of the window's rectangle in screen memory.
size_t row_bytes(const Window& w) { return 2 * static_cast<size_t>(w.right - w.left + 1); }

// Counts the frame as well: rows 2 to 23 and columns 2 to 76 give 22 * 150 = 3300 bytes.
size_t buffer_size(const Window& w) { return static_cast<size_t>(w.bottom - w.top + 1) * row_bytes(w); }

// Row 1, column 2 lies at byte 160 + 4 = 164. Nothing is checked here, so callers must stay within
// 25 by 80.
uint8_t* cell(int row, int col) { return screen_base + 160 * row + 2 * col; }

void put_char_at(int row, int col, uint8_t ch, int16_t attribute) {
  uint8_t* c = cell(row, col);
  c[0] = ch;
  c[1] = static_cast<uint8_t>(attribute);
}

void put_string_at(int row, int col, const char* text, int16_t attribute) {
  for (; *text != 0; ++text, ++col) put_char_at(row, col, static_cast<uint8_t>(*text), attribute);
}

// The size comes from the window's edges, so these must be set before the call.
void obtain_buffer(Window& w) {
  w.save_buffer = static_cast<uint8_t*>(std::malloc(buffer_size(w)));
  if (w.save_buffer == nullptr) fatal(4, "MAKE_WINDOW");
}

// The buffer holds the rectangle row by row, two bytes a cell, as screen
// memory holds each row: a row is copied whole.
void save_region(int16_t n) {
  Window& w = window_table[n];
  uint8_t* out = w.save_buffer;
  size_t bytes = row_bytes(w);
  for (int row = w.top; row <= w.bottom; ++row, out += bytes) {
    uint8_t* line = cell(row, w.left);
    std::memcpy(out, line, bytes);
    // Only the character bytes are blanked; the attributes beneath stay until something is drawn
    // over them.
    for (size_t i = 0; i < bytes; i += 2) line[i] = ' ';
  }
}

void restore_region(int16_t n) {
  Window& w = window_table[n];
  const uint8_t* in = w.save_buffer;
  size_t bytes = row_bytes(w);
  for (int row = w.top; row <= w.bottom; ++row, in += bytes) std::memcpy(cell(row, w.left), in, bytes);
  w.shown = 0;
}

void draw_border(int16_t n) {
  const Window& w = window_table[n];
  for (int row = w.top + 1; row <= w.bottom - 1; ++row) {
    put_char_at(row, w.left, 179, kAttrNormal);
    put_char_at(row, w.right, 179, kAttrNormal);
  }
  for (int col = w.left + 1; col <= w.right - 1; ++col) {
    put_char_at(w.top, col, 196, kAttrNormal);
    put_char_at(w.bottom, col, 196, kAttrNormal);
  }
  put_char_at(w.top, w.left, 218, kAttrNormal);
  put_char_at(w.top, w.right, 191, kAttrNormal);
  put_char_at(w.bottom, w.left, 192, kAttrNormal);
  put_char_at(w.bottom, w.right, 217, kAttrNormal);
}

void draw_title(int16_t n) {
  const Window& w = window_table[n];
  int length = static_cast<int>(std::strlen(w.title));
  // With right - left = 10, a title of 11 gives -1 / 2 = 0 and still fits from corner to corner;
  // one of 12 gives -1 and is not drawn.
  int offset = (w.right - w.left - length) / 2;  // C division truncates toward zero
  if (offset < 0) return;
  put_string_at(w.top, w.left + offset, w.title, kAttrNormal);
}

}  // namespace

void reset_windows() {
  for (Window& w : window_table) {
    std::free(w.save_buffer);
    w = Window{};
  }
  emphasis_mode = 0;
}

void make_window(int16_t n, const char* title, int16_t top, int16_t left, int16_t bottom,
                 int16_t right, int16_t has_border) {
  if (n < 0 || n > 9) fatal(1, "MAKE_WINDOW");
  if (top > 24 || top < 0 || left > 78 || left < 0) fatal(2, "MAKE_WINDOW");
  if (bottom > 24 || right > 79) fatal(3, "MAKE_WINDOW");
  Window& w = window_table[n];
  // An earlier definition's saved screen is dropped, not restored.
  std::free(w.save_buffer);
  w.save_buffer = nullptr;
  w.top = top;
  w.bottom = bottom;
  w.left = left;
  w.right = right;
  obtain_buffer(w);
  w.title = title;
  w.has_border = has_border;
  w.shown = 0;
  w.cursor_row = 0;
  w.cursor_col = 0;
}

void show_window(int16_t n) {
  Window& w = window_table[n];
  // A window already shown is only redrawn: saving again would overwrite the stored screen with
  // the window's own cells.
  if (w.shown == 0) {
    // close_window with release 1 gave the buffer back, so it is obtained anew for the same
    // rectangle.
    if (w.save_buffer == nullptr) obtain_buffer(w);
    save_region(n);
    w.shown = 1;
  }
  if (w.has_border != 0) draw_border(n);
  draw_title(n);
  set_cursor(static_cast<int16_t>(w.top + w.cursor_row + 1), static_cast<int16_t>(w.left + w.cursor_col + 1));
}

void close_window(int16_t n, int16_t release) {
  Window& w = window_table[n];
  w.cursor_row = 0;
  w.cursor_col = 0;
  // Only a shown window has a saved screen to put back; otherwise the buffer's contents mean
  // nothing.
  if (w.shown == 1) restore_region(n);
  if (release == 1) {
    std::free(w.save_buffer);
    w.save_buffer = nullptr;
  }
}

// Blanks the interior and leaves the frame. The window cursor returns to 0, 0, but the hardware
// cursor does not move until window_xy or show_window is called.
void clear_window(int16_t n) {
  Window& w = window_table[n];
  for (int row = w.top + 1; row <= w.bottom - 1; ++row) {
    uint8_t* c = cell(row, w.left + 1);
    for (int col = w.left + 1; col <= w.right - 1; ++col, c += 2) {
      c[0] = ' ';
      c[1] = kAttrNormal;
    }
  }
  w.cursor_row = 0;
  w.cursor_col = 0;
}

int16_t window_xy(int16_t n, int16_t row, int16_t col) {
  Window& w = window_table[n];
  if (row < 0 || w.top >= w.bottom - 1) fatal(2, "WINDOW_XY");
  if (col < 0 || w.left >= w.right - 1) fatal(2, "WINDOW_XY");
  w.cursor_row = row;
  w.cursor_col = col;
  set_cursor(static_cast<int16_t>(w.top + row + 1), static_cast<int16_t>(w.left + col + 1));
  return 1;
}

int16_t window_putchar(int16_t n, uint8_t ch, int16_t attribute) {
  Window& w = window_table[n];
  if (w.shown == 0) fatal(6, "WINDOW_PUTCHAR");
  if (ch == '{') {
    emphasis_mode = 1;
    return 1;
  }
  if (ch == '}') {
    emphasis_mode = 0;
    return 1;
  }
  if (ch == '@') {
    emphasis_mode = 2;
    return 1;
  }
  if (emphasis_mode == 1) attribute = kAttrReverse;
  if (emphasis_mode == 2) attribute = kAttrHighlight;
  int row = w.top + 1 + w.cursor_row;
  int col = w.left + 1 + w.cursor_col;
  // Text past the interior is dropped, not wrapped. The test precedes the newline case, so a
  // newline there is dropped too.
  if (col >= w.right || row >= w.bottom) return 1;
  if (ch == '\n') {
    ++w.cursor_row;
    w.cursor_col = 0;
  } else {
    put_char_at(row, col, ch, attribute);
    ++w.cursor_col;
  }
  window_xy(n, w.cursor_row, w.cursor_col);
  return 1;
}

int16_t window_puts(int16_t n, const char* text, int16_t attribute) {
  if (window_table[n].shown == 0) fatal(6, "WINDOW_PUTS");
  for (; *text != 0; ++text) window_putchar(n, static_cast<uint8_t>(*text), attribute);
  return 1;
}

uint16_t window_getche(int16_t n) {
  Window& w = window_table[n];
  if (w.shown == 0) fatal(6, "WINDOW_GETCHE");
  // Writing to another window may have moved the hardware cursor, so it is brought back first.
  window_xy(n, w.cursor_row, w.cursor_col);
  uint16_t key = read_key();
  if (key_ascii(key) == 0) return key;
  // Cannot happen (window_xy above has refused a negative row); the design
  // asks for the check, so it stays.
  if (w.cursor_row < 0) w.cursor_row = 0;
  // A newline on the last row leaves the cursor on the frame line; this pulls it back. With top 2
  // and bottom 23, row 20 gives 22 > 21 and becomes 19.
  if (w.cursor_row + w.top > w.bottom - 2) --w.cursor_row;
  window_xy(n, w.cursor_row, w.cursor_col);
  return key;
}

void wait_space_esc() {
  for (;;) {
    uint16_t key = window_getche(kFrameWindow);
    if (key_ascii(key) == kKeySpace) return;
    if (key_ascii(key) == kKeyEsc) exit_program(kExitEsc);
  }
}
