// The scripted backend: keys from a key script, screens to a dump file.
//
// Key script syntax (SCISCORE_KEYS names the file):
//   - items are separated by white space; "#" at the start of an item begins
//     a comment that runs to the end of the line;
//   - a key name (ESC, ENTER, SPACE, F1..F12, SHIFT-F12, UP, DOWN, LEFT, RIGHT,
//     HOME, END, PGUP, PGDN, INS, DEL, TAB, BKSP, CTRL-A..CTRL-Z) or a single
//     printable character is one key;
//   - "text" types each character of text (\" and \\ stand for " and \);
//   - DISK folder puts the disk kept in that folder into the drive.
// The script is read one byte at a time, so nothing is read ahead: a program
// started by exec inherits the open script and goes on where this one stopped.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

// The descriptor that carries an open key script across exec.
constexpr int kScriptFd = 63;

// The script being read and the screens dumped so far.
struct Script {
  int fd = -1;
  const char* text = nullptr;  // the test hook's script, when used
  size_t pos = 0;
  std::string pending;  // the rest of a "text" item
  int dump_count = 0;
  bool failed = false;  // an item could not be read: the script ends there
};

Script script;

// Returns the next byte of the script, or -1 at its end.
int next_byte() {
  if (script.text != nullptr) {
    if (script.text[script.pos] == 0) return -1;
    return static_cast<uint8_t>(script.text[script.pos++]);
  }
  unsigned char byte;
  for (;;) {
    ssize_t got = read(script.fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A script that cannot be read on: said on standard error, and the script
// ends there (status 1).
void script_error(const char* what, const std::string& item) {
  std::fprintf(stderr, "sciscore: key script: %s: %s\n", what, escaped(item).c_str());
  script.failed = true;
}

// Reads one white-space separated word; "" at the end of the script.
std::string next_word() {
  int c;
  for (;;) {
    c = next_byte();
    if (c < 0) return "";
    if (is_space(c)) continue;
    if (c == '#') {
      while (c >= 0 && c != '\n') c = next_byte();
      continue;
    }
    break;
  }
  std::string word(1, static_cast<char>(c));
  if (c == '"') {
    for (;;) {
      c = next_byte();
      // \" and \\ stand for the quote and the backslash.
      bool taken_as_is = c == '\\';
      if (taken_as_is) c = next_byte();
      if (c < 0) {
        script_error("unterminated text", word);
        return "";
      }
      if (c == '"' && !taken_as_is) break;
      word += static_cast<char>(c);
    }
    // The closing quote ends the item.
    word += '"';
    return word;
  }
  for (;;) {
    c = next_byte();
    if (c < 0 || is_space(c)) return word;
    word += static_cast<char>(c);
  }
}

// Reads the rest of the line after DISK, without its surrounding blanks.
std::string rest_of_line() {
  std::string line;
  int c;
  while ((c = next_byte()) >= 0 && c != '\n') line += static_cast<char>(c);
  size_t first = line.find_first_not_of(" \t\r");
  size_t last = line.find_last_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return line.substr(first, last - first + 1);
}

}  // namespace

char attribute_letter(uint8_t attribute) {
  switch (attribute) {
    case 0x07: return '.';
    case 0x70: return 'R';
    case 0x0E: return 'H';
    case 0x03: return 'C';
    case 0x04: return 'P';
    case 0x0A: return 'G';
    case 0x0C: return 'E';
    default: return '?';
  }
}

namespace {

// ---- the backend -------------------------------------------------------------
// Appends the whole screen to SCISCORE_SCREEN (if set), headed by the event.
void dump(const char* event, const Picture& p) {
  const char* path = std::getenv("SCISCORE_SCREEN");
  if (path == nullptr || path[0] == 0) return;
  FILE* out = std::fopen(path, "a");
  if (out == nullptr) return;
  ++script.dump_count;
  // A disk of the list whose folder is not there is named, then "missing".
  std::fprintf(out, "=== %s %s %d mode %d cursor %d,%d disk %s%s\n", program_name(), event, script.dump_count,
               p.mode, p.cursor_row, p.cursor_col, p.disk[0] ? p.disk : "-", p.disk_missing ? " missing" : "");
  char glyph[4];
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      size_t n = utf8_encode(kCp437ToUnicode[p.video[(row * kCols + col) * 2]], glyph);
      std::fwrite(glyph, 1, n, out);
    }
    std::fputc('\n', out);
  }
  std::fputs("--- attributes\n", out);
  std::string others;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      uint8_t attribute = p.video[(row * kCols + col) * 2 + 1];
      char letter = attribute_letter(attribute);
      std::fputc(letter, out);
      if (letter == '?') {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, " %d,%d=%02X", row, col, attribute);
        others += buffer;
      }
    }
    std::fputc('\n', out);
  }
  if (!others.empty()) std::fprintf(out, "--- other attributes:%s\n", others.c_str());
  std::fclose(out);
}

// Takes the script named by SCISCORE_KEYS, or goes on with the one a
// scripted program handed on across exec.
Opening open_script() {
  const char* path = std::getenv("SCISCORE_KEYS");
  if (path == nullptr || path[0] == 0) return not_chosen();
  std::string cannot = "key script: cannot open: " + escaped(path);
  struct stat wanted, inherited;
  if (stat(path, &wanted) != 0) return ended(1, cannot);
  script = Script{};
  if (fstat(kScriptFd, &inherited) == 0 && inherited.st_dev == wanted.st_dev &&
      inherited.st_ino == wanted.st_ino) {
    script.fd = kScriptFd;  // started by exec from a scripted program
    return opened();
  }
  int fd = open(path, O_RDONLY);
  if (fd < 0) return ended(1, cannot);
  if (fd != kScriptFd) {
    bool kept = dup2(fd, kScriptFd) >= 0;
    close(fd);
    if (!kept) return ended(1, "key script: cannot keep open: " + escaped(path));
  }
  script.fd = kScriptFd;
  return opened();
}

int script_video_mode() {
  const char* mode = std::getenv("SCISCORE_VIDEO_MODE");
  if (mode == nullptr || mode[0] == 0) return 3;
  return std::atoi(mode);
}

// The scripted screen is seen only in its dumps.
void show(const Picture&) {}

// The next item of the script.
KeyEvent next_item() {
  for (;;) {
    if (!script.pending.empty()) {
      uint8_t ch = static_cast<uint8_t>(script.pending[0]);
      script.pending.erase(0, 1);
      uint16_t code = key_for_ascii(ch);
      if (code == 0) code = ch;  // a character without a key of its own
      return key_pressed(code);
    }
    std::string word = next_word();
    if (word.empty()) return keyboard_gone(script.failed ? 1 : kScriptExhausted);
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
      script.pending = word.substr(1, word.size() - 2);
      continue;
    }
    if (word == "DISK") {
      std::string folder = rest_of_line();
      if (folder.empty() || folder.size() >= 4096) {
        script_error("bad disk", folder);
        return keyboard_gone(1);
      }
      return disk_put_in(folder);
    }
    uint16_t code = key_by_name(word.c_str());
    if (code == 0) {
      script_error("unknown key", word);
      return keyboard_gone(1);
    }
    return key_pressed(code);
  }
}

// The next item of the script, the screen dumped before it is read.
KeyEvent next_key(const Picture& picture) {
  dump("key", picture);
  return next_item();
}

// Only a script that comes through a pipe has keys typed ahead: the items
// already in it. A file (or the test hook's text) gives each key when asked.
KeyEvent typed_key() {
  struct stat kind;
  if (script.text != nullptr || script.fd < 0 || fstat(script.fd, &kind) != 0 || S_ISREG(kind.st_mode))
    return keyboard_gone(0);
  if (!script.pending.empty()) return next_item();
  pollfd typed = {script.fd, POLLIN, 0};
  if (poll(&typed, 1, 0) <= 0 || (typed.revents & POLLIN) == 0) return keyboard_gone(0);
  return next_item();
}

// The program exec starts inherits the open script and goes on with the
// next item; a text item cut off here is said on standard error.
void hand_over(const Picture& picture, const char* program) {
  std::string event = std::string("exec ") + program;
  dump(event.c_str(), picture);
  if (!script.pending.empty())
    std::fprintf(stderr, "sciscore: key script: text item cut by exec: %s\n", escaped(script.pending).c_str());
}

void take_back() {}

void leave(const Picture& picture) { dump("exit", picture); }

}  // namespace

extern const Backend kScriptBackend = {open_script, script_video_mode, show,     next_key,
                                       hand_over,   take_back,         leave,    typed_key};

void power_on_with_script(const char* text) {
  script = Script{};
  script.text = text;
  power_on_with(kScriptBackend);
}

}  // namespace platform
