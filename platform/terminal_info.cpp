#include "platform/terminal_info.h"

#include <curses.h>
#include <term.h>

namespace platform {

namespace {

// terminfo's mark for "not a capability of this kind".
char* const kNotString = reinterpret_cast<char*>(-1);

// Drops the padding marks "$<5>", "$<2*/>" that tputs would turn into
// delays: the bytes go straight to the terminal, and a terminal emulator
// needs no delays.
std::string without_padding(const char* value) {
  std::string s;
  for (const char* p = value; *p != 0; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* q = p + 2;
      while ((*q >= '0' && *q <= '9') || *q == '.' || *q == '*' || *q == '/') ++q;
      if (*q == '>') {
        p = q;
        continue;
      }
    }
    s += *p;
  }
  return s;
}

}  // namespace

bool terminfo_load(int fd) {
  int status = 0;
  return setupterm(nullptr, fd, &status) == OK && status == 1;
}

std::string terminfo_string(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == kNotString) return "";
  return without_padding(value);
}

int terminfo_number(const char* name) {
  int value = tigetnum(name);
  return value < 0 ? -1 : value;
}

bool terminfo_flag(const char* name) { return tigetflag(name) > 0; }

std::string terminfo_apply(const std::string& capability, int p1, int p2) {
  if (capability.empty()) return "";
  const char* value = tiparm(capability.c_str(), p1, p2);
  return value != nullptr ? without_padding(value) : "";
}

}  // namespace platform
