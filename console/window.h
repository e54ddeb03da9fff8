// The text-mode window manager: ten numbered windows drawn straight into
// screen memory, each with a save-under buffer that puts back what lay
// under it.
#pragma once

#include <cstdint>

struct Window {
  int16_t top;         // screen row of the top frame line
  int16_t bottom;      // screen row of the bottom frame line
  int16_t left;        // screen column of the left frame line
  int16_t right;       // screen column of the right frame line
  int16_t cursor_row;  // window cursor; 0 is the first interior row
  int16_t cursor_col;  // window cursor; 0 is the first interior column
  uint8_t* save_buffer;  // one cell per position of the whole rectangle
  const char* title;     // kept by reference: must outlive the window
  int16_t has_border;
  int16_t shown;
};

constexpr int16_t kWindowCount = 10;
// The fixed roles of the window numbers.
constexpr int16_t kFrameWindow = 0;
constexpr int16_t kNamesWindow = 1;
constexpr int16_t kHelpWindow = 4;
constexpr int16_t kMessageWindow = 9;

extern Window window_table[kWindowCount];
// 0 normal, 1 reverse ("{"), 2 highlight ("@"); "}" goes back to 0.
extern int16_t emphasis_mode;

// Test hook: the window table and emphasis_mode as at program start (every
// entry all zero, its buffer given back), for a test that starts afresh.
void reset_windows();

void make_window(int16_t n, const char* title, int16_t top, int16_t left, int16_t bottom,
                 int16_t right, int16_t has_border);
void show_window(int16_t n);
void close_window(int16_t n, int16_t release);
void clear_window(int16_t n);
int16_t window_xy(int16_t n, int16_t row, int16_t col);
int16_t window_putchar(int16_t n, uint8_t ch, int16_t attribute);
int16_t window_puts(int16_t n, const char* text, int16_t attribute);
// Pre: the window is shown. Places the hardware cursor at the window cursor
// and waits for one key; nothing is echoed.
uint16_t window_getche(int16_t n);

// Pre: window 0 is shown. Waits for SPACE (returns) or ESC (ends the
// program with status -99); every other key is ignored.
void wait_space_esc();
