/*
 * Hands the programs' screen, keyboard and printer calls to the platform layer, with little logic
 * of its own. The process ends here in two ways: a fatal error clears the screen, prints its
 * message and exits at once, while exit_program first runs the callback held in leaving_step.
 */
#include "console/console.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

uint8_t* screen_base = nullptr;

const char* const fatal_messages[9] = {
    "RECORD ZERO NOT USED",
    "too many windows",
    "range error",
    "window won't fit",
    "can't allocate enough memory to run program",
    "video must be in 80 column text mode",
    "window not active",
    "can't open file",
    "I/O error",
};

void fatal(int16_t code, const char* context) { fatal_about(code, context, ""); }

void fatal_about(int16_t code, const char* context, const char* reason) {
  clear_screen();
  char line[256];
  int n = std::snprintf(line, sizeof line, "ERROR : %s %s\n",
                        code >= 0 && code <= 8 ? fatal_messages[code] : "?", context);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not what it stored: a result of 300 becomes 255, the
  // characters line really holds.
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  for (int i = 0; i < 23; ++i) platform::write_console(line, static_cast<size_t>(n));
  if (reason[0] != 0) {
    n = std::snprintf(line, sizeof line, "%s\n", reason);
    if (n >= static_cast<int>(sizeof line)) {
      n = sizeof line - 1;
      // The cut dropped the line end, so the last kept character, line[254], gives way to it.
      line[n - 1] = '\n';
    }
    platform::write_console(line, static_cast<size_t>(n));
  }
  platform::exit_process(kExitFatal);
}

namespace {

void (*leaving_step)() = nullptr;

}  // namespace

void set_leaving_step(void (*step)()) { leaving_step = step; }

void exit_program(int status) {
  void (*step)() = leaving_step;
  // Cleared before the call, so a step that itself reaches exit_program finds no step and does not
  // run again.
  leaving_step = nullptr;
  if (step != nullptr) step();
  platform::exit_process(status);
}

void clear_screen() {
  // Pre: none; the screen memory is the platform's even before start-up
  // has set screen_base.
  uint8_t* cells = platform::video_memory(0xB800);
  for (int i = 0; i < platform::kVideoBytes; i += 2) {
    cells[i] = ' ';
    cells[i + 1] = kAttrNormal;
  }
}

int16_t get_video_mode() { return static_cast<int16_t>(platform::video_mode()); }
void set_cursor(int16_t row, int16_t col) { platform::set_cursor(row, col); }
void set_cursor_shape(int16_t start, int16_t end) { platform::set_cursor_shape(start, end); }
uint16_t read_key() { return platform::read_key(); }

// Compares as unsigned char, so codes above 127 match whether or not char is signed. 'C' in "ABC"
// is found at i = 2 and gives 3; a ch of 0 gives 0, since the loop stops at the terminator.
int16_t find_char(const char* s, int ch) {
  for (int16_t i = 0; s[i] != 0; ++i)
    if (static_cast<unsigned char>(s[i]) == static_cast<unsigned char>(ch)) return static_cast<int16_t>(i + 1);
  return 0;
}

void printer_open(const char* title) { platform::printer_begin(title); }
// The length comes from strlen, so a zero byte ends the text sent.
void printer_puts(const char* text) { platform::printer_write(text, std::strlen(text)); }
void printer_block() { platform::printer_block(); }
int16_t printer_close() { return platform::printer_end() ? 0 : -1; }

void exec_program(const char* name) { platform::exec_program(name); }
