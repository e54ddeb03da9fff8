// Inside the platform: the PC core (pc.cpp) and what it asks of the backend
// that presents the PC, and the services the platform's files share. Not
// for the layers above, which see only platform.h.
//
// pc.cpp is the one hub: it holds the PC's state, chooses the backend, and
// hands it the picture to show and takes its keys. A backend never calls
// another backend, the drive or the printer; the drive and the printer
// never call a backend. A backend is one file that defines a Backend record
// and gets one row in pc.cpp's table of backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// ---- what a backend is handed and gives back ------------------------------
// What the PC shows at one moment. The pointers stay valid until the PC
// changes (the next call into the backend at the latest).
struct Picture {
  const uint8_t* video;  // kVideoBytes: character, attribute, 160 bytes a row
  int mode;              // the video mode the programs were told
  int cursor_row;
  int cursor_col;
  int cursor_start;      // the cursor shape's first line; bit 5 hides it
  const char* disk;      // the disk in the drive for the status line, "" for none
  bool disk_missing;     // its folder is not there: the drive reads as empty
  int cursor_end = 0;    // the cursor shape's last line
};

// The outcome of a backend's attempt to take its device at power on.
struct Opening {
  enum Result {
    kNotChosen,  // the environment does not name this backend; nothing changed
    kOpened,     // the backend presents the PC from now on
    kEnded,      // chosen, but the program cannot go on (a reason, or the
                 // user left before the first screen); everything is put back
  } result;
  int status = 0;   // kEnded: the process's exit status
  std::string why;  // kEnded: what is wrong, for one line on standard error ("" for nothing)
};
inline Opening not_chosen() { return {Opening::kNotChosen, 0, ""}; }
inline Opening opened() { return {Opening::kOpened, 0, ""}; }
inline Opening ended(int status, const std::string& why) { return {Opening::kEnded, status, why}; }

// What a wait for a key brought.
struct KeyEvent {
  enum Kind {
    kKey,   // a key was pressed
    kDisk,  // another disk is to go into the drive
    kEnd,   // the keyboard is gone for good (the script ran out, the terminal
            // hung up) or the user left: the process ends with the status
  } kind;
  uint16_t code = 0;   // kKey: the BIOS key code
  std::string folder;  // kDisk: the folder that holds the disk
  int status = 0;      // kEnd
};
inline KeyEvent key_pressed(uint16_t code) { return {KeyEvent::kKey, code, "", 0}; }
inline KeyEvent disk_put_in(const std::string& folder) { return {KeyEvent::kDisk, 0, folder, 0}; }
inline KeyEvent keyboard_gone(int status) { return {KeyEvent::kEnd, 0, "", status}; }

// A backend: what presents the PC's screen and gives it its keys. The PC
// calls open once; after kOpened the rest, each with the picture as it
// stands where it takes one.
struct Backend {
  Opening (*open)();
  // The video mode the backend's screen offers (3, 7, or 1 when it cannot
  // show 80 columns).
  int (*video_mode)();
  // Shows the picture now (the printer's box while a job goes out).
  void (*show)(const Picture& picture);
  // Shows the picture and waits for the next key. F12 and Shift-F12 are
  // returned as keys: the PC changes disks for them.
  KeyEvent (*next_key)(const Picture& picture);
  // The process is about to be replaced by the program (exec): the device
  // is let go for it, the last picture shown.
  void (*hand_over)(const Picture& picture, const char* program);
  // The exec failed: the device is taken again and shown whole at the next
  // picture.
  void (*take_back)();
  // The program ends (exit, or fatal's text follows): the device is put back
  // for good, the last picture left on it where it has a way to keep it.
  void (*leave)(const Picture& picture);
  // The next key typed and not read yet, without waiting and without
  // showing anything (the keys typed while the printer works); kEnd when
  // none is waiting now, whatever the reason (the next wait finds out).
  // nullptr for a backend whose keys cannot be typed ahead.
  KeyEvent (*typed_key)() = nullptr;
  // A printer of the backend's own (sciscore-web's: the teacher's browser),
  // nullptr where it has none: takes a whole print run, its title (code
  // page 437), its bytes exactly as sent and where each of its blocks
  // begins; true when it kept the run.
  bool (*print)(const char* title, const std::string& bytes, const std::vector<size_t>& blocks) = nullptr;
};

// Switches the PC on with a backend that is open already: a backend's test
// hook (power_on_with_script). Like power_on, but the PC is switched on
// afresh at every call.
void power_on_with(const Backend& backend);

// The letter a screen dump of the scripted backend shows for an attribute:
// . 07, R 70, H 0E, C 03, P 04, G 0A, E 0C, ? any other.
char attribute_letter(uint8_t attribute);

// Asks the PC to show its screen as it stands on the backend, for the
// printer's box while a job goes out and for what a program drew before it
// writes a file while the disk works.
void show_screen();
// Whether the backend has a printer of its own, and a print run handed to
// it (false when it has none or did not keep the run): for the printer's
// "@browser" device.
bool backend_has_printer();
bool print_on_backend(const char* title, const std::string& bytes, const std::vector<size_t>& blocks);
// Drops the keys typed and not read yet, as the PC's keyboard buffer is
// flushed after a print run (printer_wait.h); true when ESC was among them
// (it ends the printer's wait). A disk put in meanwhile (a key script's
// DISK line) is in the drive.
bool drop_typed_keys();

// ---- printer and drive ----------------------------------------------------
// The folder where the first program of the system started, handed on
// across exec; relative paths of the settings (SCISCORE_DISKS,
// SCISCORE_PRINTER) are taken from it. "/" when it has no path any more.
// Call it before the drive changes the current directory.
std::string start_folder();
void printer_power_on();
void drive_power_on();
// True while the disk in the drive is a folder of the list that is not
// there: the drive then reads as empty.
bool disk_missing();
// Looks again at the folder of the disk in the drive: a missing one that
// has come is put in, one that has gone leaves the drive empty.
void drive_check();

// ---- shared services --------------------------------------------------------
// Writes all n bytes to the descriptor, going on after interrupted and
// partial writes; false when a write fails (EPIPE when a pipe's reader has
// gone) or takes nothing. Async-signal-safe.
bool write_fully(int fd, const void* bytes, size_t n);

// Code page 437 on a terminal (the table itself is in platform.h).
// The length (2..4) of the UTF-8 character beyond ASCII that the n bytes at
// p begin with, when it is whole and no C1 control; 0 otherwise.
size_t utf8_length(const uint8_t* p, size_t n);
// The VT100 line-drawing letter (a key of terminfo's acsc) that stands for
// a glyph, or 0 when none does.
char cp437_vt100_letter(uint8_t b);
// The byte itself for printable ASCII, else a plain ASCII stand-in.
char cp437_ascii(uint8_t b);

// The bytes as they can be shown on a terminal line: control bytes, DEL and
// bytes that are not part of UTF-8 characters as \xNN.
std::string escaped(const std::string& bytes);

// The file name of the program running (its executable's, without the
// folder), "?" when it cannot be found: for the screen dumps and the web
// link's greeting.
const char* program_name();

}  // namespace platform
