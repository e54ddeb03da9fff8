// The PC core, the platform's one hub: the PC's state, the choice of the
// backend that presents it, and the calls of platform.h that are the same
// whatever presents the screen. The backends, the drive and the printer
// meet only here: each backend is handed the picture of the PC, and the
// keys it gives back are taken here (a disk change never reaches the
// programs).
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

// The backends, in the order the PC tries them at power on: the first that
// the environment chooses presents the PC.
extern const Backend kScriptBackend;    // script.cpp: keys from SCISCORE_KEYS
extern const Backend kWebBackend;       // web.cpp: sciscore-web's link, SCISCORE_WEB
extern const Backend kTerminalBackend;  // terminal_tty.cpp: the terminal of standard input and output

namespace {

const Backend* const kBackends[] = {&kScriptBackend, &kWebBackend, &kTerminalBackend};

// The PC's state that the backends present.
struct PcState {
  uint8_t video[kVideoBytes];
  int cursor_row;
  int cursor_col;
  int cursor_start;  // cursor shape: first and last scan line
  int cursor_end;
  int mode;
};

// The PC: the backend that presents it, and its state.
struct Pc {
  const Backend* backend = nullptr;
  bool left = false;  // the backend has let the PC go for good (exit, fatal's text)
  PcState state{};
};

Pc the_pc;
PcState& state = the_pc.state;

// Switched on: a blank screen, the cursor at the top left in its BIOS shape.
void reset_state() {
  state = PcState{};
  for (int i = 0; i < kVideoBytes; i += 2) {
    state.video[i] = ' ';
    state.video[i + 1] = 7;
  }
  state.cursor_start = 6;
  state.cursor_end = 7;
}

void switch_on(const Backend& backend) {
  the_pc.backend = &backend;
  the_pc.left = false;
  state.mode = backend.video_mode();
  printer_power_on();
  drive_power_on();
}

// What the PC shows now, with the disk in the drive for the status line.
Picture picture_of(const PcState& s) {
  return Picture{s.video, s.mode, s.cursor_row, s.cursor_col, s.cursor_start, disk_name(), disk_missing(),
                 s.cursor_end};
}

// The backend that presents the PC now: nullptr before power on and once
// it has let the PC go.
const Backend* presenting() { return the_pc.left ? nullptr : the_pc.backend; }

// The backend lets the PC go, once: at exit, or before fatal's text.
void leave() {
  const Backend* backend = presenting();
  if (backend == nullptr) return;
  the_pc.left = true;
  backend->leave(picture_of(state));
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

const char* program_name() {
  static char name[4096];
  if (name[0] == 0) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "?";
    path[n] = 0;
    const char* slash = std::strrchr(path, '/');
    std::snprintf(name, sizeof name, "%s", slash != nullptr ? slash + 1 : path);
  }
  return name;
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
  if (the_pc.backend != nullptr) return;
  reset_state();
  for (const Backend* backend : kBackends) {
    Opening opening = backend->open();
    if (opening.result == Opening::kNotChosen) continue;
    if (opening.result == Opening::kEnded) {
      if (!opening.why.empty()) std::fprintf(stderr, "sciscore: %s\n", opening.why.c_str());
      std::exit(opening.status);
    }
    switch_on(*backend);
    return;
  }
  std::fprintf(stderr, "sciscore: needs a terminal on standard input and output, or a key script named by SCISCORE_KEYS\n");
  std::exit(1);
}

void power_on_with(const Backend& backend) {
  reset_state();
  switch_on(backend);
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

void get_cursor(int* row, int* col) {
  *row = state.cursor_row;
  *col = state.cursor_col;
}

void set_cursor_shape(int start, int end) {
  state.cursor_start = start;
  state.cursor_end = end;
}

void show_screen() {
  if (const Backend* backend = presenting()) backend->show(picture_of(state));
}

bool backend_has_printer() { return presenting() != nullptr && presenting()->print != nullptr; }

bool print_on_backend(const char* title, const std::string& bytes, const std::vector<size_t>& blocks) {
  return backend_has_printer() && presenting()->print(title, bytes, blocks);
}

bool drop_typed_keys() {
  const Backend* backend = presenting();
  if (backend == nullptr || backend->typed_key == nullptr) return false;
  bool escape = false;
  for (;;) {
    KeyEvent event = backend->typed_key();
    if (event.kind == KeyEvent::kEnd) return escape;
    if (event.kind == KeyEvent::kDisk) insert_disk(event.folder.c_str());
    if (event.kind == KeyEvent::kKey && event.code == key::kEsc) escape = true;
  }
}

uint16_t read_key() {
  power_on();
  for (;;) {
    // A stick may have been plugged in or pulled out since the last key:
    // the screen shows the drive as it is, and the key finds it so.
    drive_check();
    KeyEvent event = the_pc.backend->next_key(picture_of(state));
    if (event.kind == KeyEvent::kEnd) exit_process(event.status);
    if (event.kind == KeyEvent::kDisk) {
      insert_disk(event.folder.c_str());
      continue;
    }
    if (event.code == key::kF12 || event.code == key::kShiftF12) {
      change_disk(event.code == key::kF12 ? 1 : -1);
      continue;
    }
    drive_check();
    return event.code;
  }
}

void exec_program(const char* name) {
  // DOS finds the program whatever the case of its name (MANAGE.EXE).
  char found[4096];
  find_disk_file(name, found, sizeof found);
  char path[4200];
  std::snprintf(path, sizeof path, "./%s", found);
  const Backend* backend = presenting();
  if (backend != nullptr) backend->hand_over(picture_of(state), name);
  std::fflush(stdout);
  char arg0[] = "exec";
  char* argv[] = {arg0, nullptr};
  execv(path, argv);
  if (backend != nullptr) backend->take_back();
}

void write_console(const char* text, size_t n) {
  leave();
  std::fwrite(text, 1, n, stdout);
}

void exit_process(int status) {
  leave();
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace platform
