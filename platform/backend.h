// Inside the platform: what the PC core asks of each backend. Not for the
// layers above, which see only platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Writes all n bytes to the descriptor, going on after interrupted and
// partial writes; false when a write fails (EPIPE when a pipe's reader has
// gone) or takes nothing. Async-signal-safe.
bool write_fully(int fd, const void* bytes, size_t n);

// ---- code page 437 on the terminal (the table itself is in platform.h) ----
// The length (2..4) of the UTF-8 character beyond ASCII that the n bytes at
// p begin with, when it is whole and no C1 control; 0 otherwise.
size_t utf8_length(const uint8_t* p, size_t n);
// The VT100 line-drawing letter (a key of terminfo's acsc) that stands for
// a glyph, or 0 when none does.
char cp437_vt100_letter(uint8_t b);
// The byte itself for printable ASCII, else a plain ASCII stand-in.
char cp437_ascii(uint8_t b);

// ---- the terminal backend -------------------------------------------------
// What became of the attempt to take the terminal.
enum class TerminalOpen {
  kOpened,
  kNoTerminal,     // standard input or output is not a terminal
  kNoType,         // TERM is unset or empty
  kUnknownType,    // no terminfo description for TERM
  kCannotAddress,  // the description has no cursor addressing (dumb)
};
// Takes the terminal on standard input/output into full-screen mode, with
// the signal handlers that restore it; changes nothing unless it opens. A
// terminal smaller than 80x25 is told what size is needed until it is
// resized to fit; ESC there restores it and ends the process with -99.
TerminalOpen terminal_open();
// 3 with colours, 7 without, 1 when smaller than 80x25.
int terminal_video_mode();
// Sends the cells, cursor and status line that differ from what the
// terminal shows.
void terminal_present();
// Waits for one decoded key (F12 and Shift-F12 included).
uint16_t terminal_read_key();
// Reads the keys typed and not read yet, without waiting, and drops them;
// true when ESC was among them.
bool terminal_drop_typed_keys();
// Puts the terminal back as it was found, for a program that follows on it
// (exec).
void terminal_restore();
// Puts the terminal back at the program's end (exit, fatal), the PC's last
// screen kept on the normal screen: cleared where that screen is blank.
void terminal_leave();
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
// Drops the keys typed ahead in a script that comes through a pipe (the
// items already in it; a DISK line among them still changes the disk);
// true when ESC was among them. A script file has none typed ahead.
bool script_drop_typed_keys();
// The letter a screen dump shows for an attribute: . 07, R 70, H 0E, C 03,
// P 04, G 0A, E 0C, ? any other.
char attribute_letter(uint8_t attribute);
// Appends the whole screen to SCISCORE_SCREEN (if set), headed by the event.
void script_dump(const char* event);
// Keeps the script open for the program that exec starts.
void script_prepare_exec();
int script_video_mode();

// ---- printer and drive ----------------------------------------------------
// The folder where the first program of the system started, handed on
// across exec; relative paths of the settings (SCISCORE_DISKS,
// SCISCORE_PRINTER) are taken from it. "/" when it has no path any more.
// Call it before the drive changes the current directory.
std::string start_folder();
// Shows the screen as it stands in video memory, as a wait for a key does:
// what the program drew before a print job stays on display while the job
// runs. A key script dumps nothing here.
void show_screen();
// Drops the keys typed and not read yet, as the PC's keyboard buffer is
// flushed after a print run; true when ESC was among them (it ends the
// printer's wait).
bool drop_typed_keys();
void printer_power_on();
void drive_power_on();
// True while the disk in the drive is a folder of the list that is not
// there: the drive then reads as empty.
bool disk_missing();
// Looks again at the folder of the disk in the drive: a missing one that
// has come is put in, one that has gone leaves the drive empty.
void drive_check();

// ---- text for the user ------------------------------------------------------
// The bytes as they can be shown on a terminal line: control bytes, DEL and
// bytes that are not part of UTF-8 characters as \xNN.
std::string escaped(const std::string& bytes);

}  // namespace platform
