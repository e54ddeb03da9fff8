// Screen, keyboard and printer services of the PC, and fatal errors: the
// DOS-era calls of the programs, each a thin layer over the platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Attributes used anywhere in the system.
constexpr int16_t kAttrNormal = 7;       // light grey on black
constexpr int16_t kAttrReverse = 112;    // black on light grey
constexpr int16_t kAttrHighlight = 14;   // yellow on black
constexpr int16_t kAttrMarker = 3;       // cyan: the marker, disk prompts
constexpr int16_t kAttrPrinter = 4;      // red: printer messages
constexpr int16_t kAttrPrinting = 10;    // light green: "P R I N T I N G"
constexpr int16_t kAttrError = 12;       // light red: errors and warnings

// Key tests: the low byte (the character) or the high byte (the scan code)
// of the PC's key codes, taken from the keyboard's own table.
constexpr uint8_t key_ascii(uint16_t code) { return static_cast<uint8_t>(code & 0xFF); }
constexpr uint8_t key_scan(uint16_t code) { return static_cast<uint8_t>(code >> 8); }

constexpr uint8_t kKeyEsc = key_ascii(platform::key::kEsc);
constexpr uint8_t kKeyEnter = key_ascii(platform::key::kEnter);
constexpr uint8_t kKeySpace = key_ascii(platform::key::kSpace);
constexpr uint8_t kKeyBackspace = key_ascii(platform::key::kBackspace);
constexpr uint8_t kScanF1 = key_scan(platform::key::kF1);
constexpr uint8_t kScanF9 = key_scan(platform::key::kF9);
constexpr uint8_t kScanUp = key_scan(platform::key::kUp);
constexpr uint8_t kScanDown = key_scan(platform::key::kDown);
constexpr uint8_t kScanLeft = key_scan(platform::key::kLeft);
constexpr uint8_t kScanRight = key_scan(platform::key::kRight);
static_assert(kKeyEsc == 27 && kKeyEnter == 13 && kKeySpace == 32 && kScanF1 == 0x3B && kScanF9 == 0x43);

// Exit status of a user who leaves with ESC (157 as an 8-bit code).
constexpr int kExitEsc = -99;
// Exit status after a fatal error.
constexpr int kExitFatal = 99;

// The screen: 25 rows of 80 cells, character then attribute, 160 bytes a
// row. Set by start-up from the video mode.
extern uint8_t* screen_base;

extern const char* const fatal_messages[9];

// Clears the screen, writes "ERROR : <message> <context>\n" 23 times to
// standard output and ends the process with status 99.
[[noreturn]] void fatal(int16_t code, const char* context);
// The same for a file that could not be read or written: after the 23
// lines, one more names the file and the reason (reason "" adds none).
[[noreturn]] void fatal_about(int16_t code, const char* context, const char* reason);

// Ends the process with the status, as DOS exit does; the leaving step,
// when one is set, is taken first.
[[noreturn]] void exit_program(int status);
// The step a command has begun and must take back should the program end
// (the user's ESC at any box) before the command is finished: exit_program
// takes it once, before the process ends; nullptr sets none. A fatal error
// ends the process without it.
void set_leaving_step(void (*step)());

void clear_screen();
int16_t get_video_mode();
void set_cursor(int16_t row, int16_t col);
void set_cursor_shape(int16_t start, int16_t end);
uint16_t read_key();

// 1-based position of ch in s, 0 when it does not occur.
int16_t find_char(const char* s, int ch);

// The DOS printer device: one print run is one job, titled title where the
// printer keeps names, its bytes sent as given. printer_close ends the job:
// 0 when the printer took all of it, -1 when the job failed (nothing, or
// not all, reached the paper).
void printer_open(const char* title);
void printer_puts(const char* text);
// A block of the sheet begins: a printer that lays out pages keeps it on
// one page where it fits. The bytes sent stay the same.
void printer_block();
int16_t printer_close();

// Replaces the process by the program of the bare name in the current
// directory with the argument list "exec"; returns when it cannot start.
void exec_program(const char* name);
