// Drawing for the terminal backend: the bytes that bring the terminal from
// what it shows to what the PC shows. Nothing here writes to a terminal,
// reads its tty or looks up its description: the renderer works on a record
// of capabilities (terminal_info.h) and the PC's picture (backend.h) alone,
// so it can be driven with made-up capabilities.
#pragma once

#include <cstdint>
#include <string>

#include "platform/backend.h"
#include "platform/charset.h"
#include "platform/platform.h"
#include "platform/terminal_info.h"

namespace platform {

// The terminal's pen: colours (-1 for the terminal's default) and modes.
struct Pen {
  int fg, bg;
  bool bold, blink, reverse, underline;
  bool operator==(const Pen&) const = default;
};

constexpr Pen kDefaultPen = {-1, -1, false, false, false, false};

// Terminal colour of a PC colour: the PC has blue in bit 0 and red in bit 2,
// the terminal the other way round.
constexpr int terminal_colour(int pc_colour) {
  return (pc_colour & 2) | ((pc_colour & 1) << 2) | ((pc_colour & 4) >> 2);
}

// A cell's bytes on this terminal.
struct Glyph {
  char bytes[4];
  uint8_t length;
  bool line_drawing;  // sent between smacs and rmacs
};

// The renderer: the terminal as the bytes sent so far left it, and how the
// PC's cells and attributes look on it.
struct Renderer {
  Capabilities caps;
  Charset charset;  // the locale's: UTF-8, or single bytes (Latin-1), or ASCII
  Glyph glyphs[256];
  Pen pens[256];        // by PC attribute
  bool invisible[256];  // monochrome attributes that show no character

  int rows = kRows;  // the terminal's size
  int cols = kCols;

  // What the terminal shows. A shown cell is its character | attribute << 8,
  // kUnknown where the terminal's content is not known; none of it counts
  // while redraw_all is set.
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  uint32_t shown[kRows][kCols];
  bool redraw_all = true;  // clear and send every cell at the next render
  std::string status_shown;
  int status_columns = 0;  // the columns status_shown takes
  bool status_known = false;
  std::string title_shown;  // the window's title as last set
  bool title_known = false;
  // The terminal takes the keyboard protocol that tells ESC from the start
  // of a sequence: it is switched on where the terminal is taken, off where
  // it is put back.
  bool keyboard_protocol = false;

  // The terminal's cursor and pen.
  int cursor_row = -1;  // -1: not known
  int cursor_col = -1;
  int cursor_visible = -1;  // -1: not known
  Pen pen = kDefaultPen;
  bool pen_known = false;
  bool line_drawing = false;

  std::string out;  // the bytes of one render
};

// The glyph of each code page 437 byte and the pen (and invisibility) of
// each PC attribute on the renderer's terminal (terminal_glyphs.cpp). A
// terminal without line drawing to use loses its smacs, rmacs and enacs.
void make_glyphs(Renderer& r);
void make_pens(Renderer& r);

// Sets the renderer up afresh for a terminal with these capabilities in a
// locale of this character set: glyphs, pens, and nothing known of the
// screen. The terminal's size (rows, cols) is kept.
void renderer_setup(Renderer& r, Capabilities caps, const Charset& charset);

// The bytes that bring the terminal from what it shows to the picture: only
// the cells that differ, the shortest cursor moves, only the parts of the pen
// that change; the status line on the terminal's 26th row, if it has one,
// and the window's title ("NAME — sciscore"), where it has one.
// The PC screen stands at the top left; what the terminal cannot hold is
// left out. The result stays valid until the next call.
const std::string& render(Renderer& r, const Picture& picture);

// Switches the keyboard protocol on: ESC comes as a sequence of its own.
extern const char kKeyboardProtocolOn[];

// The bytes that take the terminal for the PC: alternate screen, keypad
// transmit mode, line drawing enabled, the title it had kept, the keyboard
// protocol on where the terminal takes it.
std::string take_bytes(const Renderer& r);

// The bytes that put the terminal back: pen and cursor to normal, keypad out
// of transmit mode, the keyboard protocol off, the primary screen and the
// title it had back. Without an alternate screen the cursor goes below the
// PC screen instead.
std::string restore_bytes(const Renderer& r);

// The bytes that put the terminal back at the program's end and leave the
// PC's last screen on the terminal's normal screen, as the PC's screen stays
// when a DOS program ends: a blank screen leaves it cleared, in the
// terminal's own colours; any other is drawn there whole (on the primary
// screen, where the program had an alternate one). The cursor ends at the
// start of the row below the screen's last row that shows something (the
// top left on a blank screen), on the terminal's last row at the lowest; the
// status line is erased and the title the terminal had is put back.
std::string leave_bytes(Renderer& r, const Picture& picture);

// The bytes that show a text alone on a cleared screen, from the top left,
// wrapped at blanks to the terminal's width. The next render redraws all.
std::string message_bytes(Renderer& r, const std::string& text);

}  // namespace platform
