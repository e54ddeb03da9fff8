// Inside the platform: what the PC core asks of each backend. Not for the
// layers above, which see only platform.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

// The PC's state that both backends present.
struct PcState {
  uint8_t video[kVideoBytes];
  int cursor_row;
  int cursor_col;
  int cursor_start;  // cursor shape: first and last scan line
  int cursor_end;
  int mode;
};
PcState& pc();

// ---- code page 437 -------------------------------------------------------
// The glyph of every byte of code page 437, control bytes included.
extern const char32_t kCp437ToUnicode[256];
// Writes the UTF-8 form of a code point; returns the number of bytes (1..4).
size_t utf8_encode(char32_t cp, char* out);
// The VT100 line-drawing letter (a key of terminfo's acsc) that stands for
// a glyph, or 0 when none does.
char cp437_vt100_letter(uint8_t b);
// The byte itself for printable ASCII, else a plain ASCII stand-in.
char cp437_ascii(uint8_t b);

// ---- the terminal backend -------------------------------------------------
// Takes the terminal on standard input/output into full-screen mode, with
// the signal handlers that restore it. Returns false (and changes nothing)
// when standard input or output is not a terminal or the terminal type is
// unknown.
bool terminal_open();
// 3 with colours, 7 without, 1 when smaller than 80x25.
int terminal_video_mode();
// Sends the cells, cursor and status line that differ from what the
// terminal shows.
void terminal_present();
// Waits for one decoded key (F12 and Shift-F12 included).
uint16_t terminal_read_key();
// Puts the terminal back as it was found (for exit, fatal, exec).
void terminal_restore();
// Takes the terminal back after terminal_restore (a failed exec) and redraws
// the whole screen at the next present.
void terminal_resume();

// ---- the scripted backend -------------------------------------------------
// One item of a key script.
struct ScriptItem {
  enum Kind { kKey, kDisk, kEnd } kind;
  uint16_t code;        // kKey
  char folder[4096];    // kDisk
};
// Opens the script named by SCISCORE_KEYS (continuing an inherited one
// after exec). Returns false when SCISCORE_KEYS is not set.
bool script_open_from_environment();
void script_open_text(const char* text);
// Reads the next item, consuming only its own bytes.
ScriptItem script_next();
// The letter a screen dump shows for an attribute: . 07, R 70, H 0E, C 03,
// P 04, G 0A, E 0C, ? any other.
char attribute_letter(uint8_t attribute);
// Appends the whole screen to SCISCORE_SCREEN (if set), headed by the event.
void script_dump(const char* event);
// Keeps the script open for the program that exec starts.
void script_prepare_exec();
int script_video_mode();

// ---- printer and drive ----------------------------------------------------
void printer_power_on();
void drive_power_on();

}  // namespace platform
