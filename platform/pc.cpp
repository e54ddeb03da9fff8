// The PC core: its state, the choice of backend, and the calls of platform.h
// that are the same whatever presents the screen.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/backend.h"
#include "platform/keys.h"

namespace platform {

namespace {

enum class Backend { kNone, kTerminal, kScript };

// The PC: the backend that presents it, and its state.
struct Pc {
  Backend backend = Backend::kNone;
  PcState state{};
};

Pc the_pc;
PcState& state = the_pc.state;

// Switched on: a blank screen, the cursor at the top left in its BIOS shape.
// The backend is kept.
void reset_state() {
  state = PcState{};
  for (int i = 0; i < kVideoBytes; i += 2) {
    state.video[i] = ' ';
    state.video[i + 1] = 7;
  }
  state.cursor_start = 6;
  state.cursor_end = 7;
}

bool on(Backend b) { return the_pc.backend == b; }

void present() {
  if (on(Backend::kTerminal)) terminal_present();
}

// Without a terminal to take: one line that says why, and status 1.
void refuse_terminal(TerminalOpen result) {
  if (result == TerminalOpen::kOpened) return;
  std::string term = escaped(std::getenv("TERM") != nullptr ? std::getenv("TERM") : "");
  if (result == TerminalOpen::kNoType)
    std::fprintf(stderr, "sciscore: TERM is not set; it must name the type of this terminal (such as xterm-256color)\n");
  else if (result == TerminalOpen::kUnknownType)
    std::fprintf(stderr, "sciscore: TERM is %s, a terminal type with no terminfo description here\n", term.c_str());
  else if (result == TerminalOpen::kCannotAddress)
    std::fprintf(stderr, "sciscore: TERM is %s, a terminal type that cannot move the cursor; a full-screen terminal is needed\n",
                 term.c_str());
  else
    std::fprintf(stderr,
                 "sciscore: needs a terminal on standard input and output, "
                 "or a key script named by SCISCORE_KEYS\n");
  std::exit(1);
}

}  // namespace

bool write_fully(int fd, const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = write(fd, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

PcState& pc() { return state; }

void show_screen() { present(); }

bool drop_typed_keys() {
  if (on(Backend::kScript)) return script_drop_typed_keys();
  if (on(Backend::kTerminal)) return terminal_drop_typed_keys();
  return false;
}

std::string escaped(const std::string& bytes) {
  std::string text;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    size_t length = utf8_length(p + i, n - i);  // whole characters stay
    if (length > 0) {
      text.append(bytes, i, length);
      i += length;
      continue;
    }
    if (p[i] >= 0x20 && p[i] < 0x7F) {
      text += static_cast<char>(p[i]);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", p[i]);
      text += hex;
    }
    ++i;
  }
  return text;
}

void power_on() {
  if (!on(Backend::kNone)) return;
  reset_state();
  if (script_open_from_environment()) {
    the_pc.backend = Backend::kScript;
    state.mode = script_video_mode();
  } else {
    refuse_terminal(terminal_open());
    the_pc.backend = Backend::kTerminal;
    state.mode = terminal_video_mode();
  }
  printer_power_on();
  drive_power_on();
}

void power_on_with_script(const char* script_text) {
  reset_state();
  script_open_text(script_text);
  the_pc.backend = Backend::kScript;
  state.mode = script_video_mode();
  printer_power_on();
  drive_power_on();
}

uint8_t* video_memory(uint16_t segment) {
  (void)segment;
  return state.video;
}

int video_mode() { return state.mode; }

void set_cursor(int row, int col) {
  state.cursor_row = row;
  state.cursor_col = col;
}

void set_cursor_shape(int start, int end) {
  state.cursor_start = start;
  state.cursor_end = end;
}

uint16_t read_key() {
  for (;;) {
    // A stick may have been plugged in or pulled out since the last key:
    // the screen shows the drive as it is, and the key finds it so.
    drive_check();
    uint16_t code;
    if (on(Backend::kScript)) {
      script_dump("key");
      ScriptItem item = script_next();
      if (item.kind == ScriptItem::kEnd) exit_process(kScriptExhausted);
      if (item.kind == ScriptItem::kDisk) {
        insert_disk(item.folder);
        continue;
      }
      code = item.code;
    } else {
      present();
      code = terminal_read_key();
    }
    if (code == key::kF12 || code == key::kShiftF12) {
      change_disk(code == key::kF12 ? 1 : -1);
      continue;
    }
    drive_check();
    return code;
  }
}

void exec_program(const char* name) {
  // DOS finds the program whatever the case of its name (MANAGE.EXE).
  char found[4096];
  find_disk_file(name, found, sizeof found);
  char path[4200];
  std::snprintf(path, sizeof path, "./%s", found);
  if (on(Backend::kScript)) {
    char event[4200];
    std::snprintf(event, sizeof event, "exec %s", name);
    script_dump(event);
    script_prepare_exec();
  } else if (on(Backend::kTerminal)) {
    present();
    terminal_restore();
  }
  std::fflush(stdout);
  char arg0[] = "exec";
  char* argv[] = {arg0, nullptr};
  execv(path, argv);
  if (on(Backend::kTerminal)) terminal_resume();
}

void write_console(const char* text, size_t n) {
  if (on(Backend::kTerminal)) terminal_leave();
  std::fwrite(text, 1, n, stdout);
}

void exit_process(int status) {
  if (on(Backend::kScript)) {
    script_dump("exit");
  } else if (on(Backend::kTerminal)) {
    terminal_leave();
  }
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace platform
