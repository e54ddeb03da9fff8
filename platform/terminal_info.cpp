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

// Appends n in decimal.
void append_decimal(std::string& out, int n) {
  char digits[16];
  int count = 0;
  unsigned magnitude = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < 0) out += '-';
  while (count > 0) out += digits[--count];
}

// The plain forms that most terminals' moves and colours take (literal
// bytes, %i, %p1%d, %p2%d, %%) filled in directly, as tiparm would fill
// them: the renderer asks for such moves at every row. False for any other
// form, which is left to tiparm.
bool apply_plain(const std::string& capability, int p1, int p2, std::string& out) {
  const char* p = capability.c_str();
  while (*p != 0) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
    } else if (p[1] == 'i') {
      ++p1;
      ++p2;
      p += 2;
    } else if (p[1] == 'p' && (p[2] == '1' || p[2] == '2') && p[3] == '%' && p[4] == 'd') {
      append_decimal(out, p[2] == '1' ? p1 : p2);
      p += 5;
    } else {
      return false;
    }
  }
  return true;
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
  std::string plain;
  if (apply_plain(capability, p1, p2, plain)) return without_padding(plain.c_str());
  return terminfo_apply_with_tiparm(capability, p1, p2);
}

std::string terminfo_apply_with_tiparm(const std::string& capability, int p1, int p2) {
  if (capability.empty()) return "";
  const char* value = tiparm(capability.c_str(), p1, p2);
  return value != nullptr ? without_padding(value) : "";
}

}  // namespace platform
