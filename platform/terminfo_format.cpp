/*
 * Turns a compiled terminfo entry into offsets, looks capabilities up by index, and expands a
 * capability string into the bytes to send. terminfo_decode must succeed first: its bounds check
 * is what lets the entry readers test nothing but the index and, for strings, the table offset.
 * terminfo_fill goes over its string twice, first to learn whether it names its parameters with
 * %p, then to run it on a small stack of numbers. Both passes parse with read_format, so they
 * agree on where a sequence ends. Between calls, the uppercase variables held by the caller are
 * the only state kept.
 */
#include "platform/terminfo_format.h"

#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

constexpr unsigned kMagic16 = 0432;   // numbers of 16 bits
constexpr unsigned kMagic32 = 01036;  // numbers of 32 bits

// The caller guarantees that at + 1 is inside the bytes. The unsigned char casts stop bytes from
// 0x80 up from sign-extending: 0x1A then 0x01 gives 0x011A, which is 0432.
unsigned read16(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// 0xFFFF marks an absent value, 0xFFFE a cancelled one.
bool is_missing16(unsigned v) { return v == 0xFFFF || v == 0xFFFE; }

}  // namespace

bool terminfo_decode(std::string bytes, TerminfoEntry& entry) {
  entry = TerminfoEntry{};
  if (bytes.size() > kTerminfoMaxEntry) bytes.resize(kTerminfoMaxEntry);
  if (bytes.size() < 12) return false;
  unsigned magic = read16(bytes, 0);
  if (magic != kMagic16 && magic != kMagic32) return false;
  size_t counts[5];
  for (int i = 0; i < 5; ++i) {
    unsigned v = read16(bytes, 2 + 2 * static_cast<size_t>(i));
    if (v >= 0x8000) return false;  // a negative count
    counts[i] = v;
  }
  // Built in a local and moved out after the last check, so a failure leaves the caller's entry
  // empty.
  TerminfoEntry e;
  e.number_size = magic == kMagic32 ? 4 : 2;
  // With 10 bytes of names, 3 flags and 2 short numbers, the flags start at 22 and end at 25, the
  // pad moves the numbers to 26, and the offsets start at 30. Each count is below 0x8000, so the
  // sums cannot overflow.
  size_t at = 12 + counts[0];
  e.flags_at = at;
  e.flag_count = counts[1];
  at += counts[1];
  if (at % 2 != 0) ++at;
  e.numbers_at = at;
  e.number_count = counts[2];
  at += counts[2] * e.number_size;
  e.offsets_at = at;
  e.string_count = counts[3];
  at += counts[3] * 2;
  e.table_at = at;
  e.table_size = counts[4];
  at += counts[4];
  // Each section starts where the one before ends, so this one test covers them all. Bytes left
  // over are accepted.
  if (at > bytes.size()) return false;
  e.bytes = std::move(bytes);
  entry = std::move(e);
  return true;
}

bool terminfo_entry_flag(const TerminfoEntry& entry, int index) {
  if (index < 0 || static_cast<size_t>(index) >= entry.flag_count) return false;
  // The signed reading makes the marks 0xFF and 0xFE negative, so they come out false just as 0
  // does.
  return static_cast<signed char>(entry.bytes[entry.flags_at + static_cast<size_t>(index)]) > 0;
}

int terminfo_entry_number(const TerminfoEntry& entry, int index) {
  if (index < 0 || static_cast<size_t>(index) >= entry.number_count) return -1;
  size_t at = entry.numbers_at + static_cast<size_t>(index) * entry.number_size;
  if (entry.number_size == 2) {
    unsigned v = read16(entry.bytes, at);
    return is_missing16(v) ? -1 : static_cast<int>(v);
  }
  // The low half comes first. The absent and cancelled marks are -1 and -2 at this width, so one
  // sign test catches both.
  uint32_t v = read16(entry.bytes, at) | static_cast<uint32_t>(read16(entry.bytes, at + 2)) << 16;
  auto value = static_cast<int32_t>(v);
  return value < 0 ? -1 : value;
}

std::string terminfo_entry_string(const TerminfoEntry& entry, int index) {
  if (index < 0 || static_cast<size_t>(index) >= entry.string_count) return "";
  unsigned offset = read16(entry.bytes, entry.offsets_at + 2 * static_cast<size_t>(index));
  if (is_missing16(offset) || offset >= entry.table_size) return "";
  const char* start = entry.bytes.data() + entry.table_at + offset;
  // The scan for the NUL is held to what is left of the table, so it cannot run into bytes that
  // follow it.
  size_t room = entry.table_size - offset;
  size_t length = 0;
  while (length < room && start[length] != 0) ++length;
  if (length == room) return "";  // no terminating NUL inside the table
  return std::string(start, length);
}

// ---- filling in parameters ------------------------------------------------------

namespace {

constexpr int kStackSize = 20;
constexpr int kParameters = 9;

// The stack holds numbers; a string parameter never reaches it here, so a
// popped "string" is always the empty one.
struct Filler {
  int stack[kStackSize] = {};
  int depth = 0;
  // A push onto a full stack is dropped and a pop from an empty one gives 0, so an unbalanced
  // string cannot index outside the array.
  void push(int v) {
    if (depth < kStackSize) stack[depth++] = v;
  }
  int pop() { return depth > 0 ? stack[--depth] : 0; }
};

// A printf format for one conversion: "%", flags, width, precision, letter.
struct Format {
  char text[32] = "%";
  size_t length = 1;
  void add(char c) {
    // Keeps the last byte for the NUL, so text is a C string after each add.
    if (length + 1 < sizeof text) {
      text[length++] = c;
      text[length] = 0;
    }
  }
};

// Reads the printf-style part of a %-sequence from p: flags, width,
// precision, and the conversion letter if there is one (the ':' that lets
// a '-' flag through is dropped). Leaves p on the sequence's last letter.
const char* read_format(const char* p, Format& format) {
  format = Format{};
  bool allow_minus = false;
  bool dot = false;
  int value = 0;
  for (;;) {
    char c = *p;
    if (c == 'c' || c == 'd' || c == 'o' || c == 'x' || c == 'X' || c == 's') {
      format.add(c);
      return p;
    }
    if (c == '.') {
      if (dot) return p;
      dot = true;
      value = 0;
    } else if (c == '#' || c == ' ') {
    } else if (c == ':') {
      allow_minus = true;
      ++p;
      continue;
    } else if (c == '-' && allow_minus) {
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      // Stops long before value could overflow an int; the dot resets it, so width and precision
      // are each held to this limit.
      if (value > 10000) return p;
    } else {
      return p;
    }
    format.add(c);
    ++p;
  }
}

// Skips from just after %t (false) or %e to the %e or %; that ends the
// branch at the same level: p is left on that letter (or the end).
const char* skip_branch(const char* p, bool stop_at_else) {
  int level = 0;
  while (*p != 0) {
    if (*p == '%') {
      ++p;
      if (*p == '?') {
        ++level;
      } else if (*p == ';') {
        if (level == 0) return p;
        --level;
      } else if (*p == 'e' && level == 0 && stop_at_else) {
        return p;
      }
    }
    if (*p != 0) ++p;
  }
  return p;
}

// How many parameters a string with no %p takes (an old termcap form, whose
// conversions pop the parameters in turn), and whether it has a %p.
int count_parameters(const char* p, bool& has_p) {
  int number = 0;
  int last_pop = -1;
  has_p = false;
  Format format;
  while (*p != 0) {
    if (*p == '%') {
      ++p;
      p = read_format(p, format);
      switch (*p) {
        case 'd': case 'o': case 'x': case 'X': case 'c': case 'l': case 's':
          if (last_pop <= 0) ++number;
          last_pop = -1;
          break;
        case 'p':
          ++p;
          if (*p >= '0' && *p <= '9') {
            last_pop = *p - '0';
            if (last_pop > 0) has_p = true;
          }
          break;
        case 'P': case 'g':
          ++p;
          break;
        case '\'':
          // Moves to the quoted character and then the closing quote, testing for the NUL each
          // time so that a cut-off constant does not carry p past the end.
          if (p[1] != 0) ++p;
          if (p[1] != 0) ++p;
          last_pop = -1;
          break;
        case '{':
          ++p;
          while (*p >= '0' && *p <= '9') ++p;
          break;
        case '+': case '-': case '*': case '/': case 'm': case 'A': case 'O':
        case '&': case '|': case '^': case '=': case '<': case '>':
          last_pop = -1;
          number += 2;
          break;
        case '!': case '~':
          last_pop = -1;
          ++number;
          break;
        default:
          break;
      }
    }
    if (*p != 0) ++p;
  }
  // The caller indexes its nine parameters by this count, so the limit keeps it inside the array.
  return number > kParameters ? kParameters : number;
}

void put_char(std::string& out, int c) { out += c == 0 ? '\200' : static_cast<char>(c); }

void put_formatted(std::string& out, const Format& format, int number) {
  if (format.length == 2 && format.text[1] == 'd') {  // a plain %d, in most moves
    char digits[16];
    int count = 0;
    // Negated as unsigned because the lowest int has no positive counterpart: -2147483648 gives
    // 2147483648. The digits come out lowest first and are appended in reverse.
    unsigned magnitude = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) out += '-';
    while (count > 0) out += digits[--count];
    return;
  }
  char text[64];
  int n = std::snprintf(text, sizeof text, format.text, number);
  // snprintf returns the length it wanted, not what it wrote, so a width of 100 is cut to the 63
  // characters that fit.
  if (n > 0) out.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

void put_text(std::string& out, const Format& format, const char* text) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, format.text, text);
  if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

}  // namespace

std::string terminfo_fill(const std::string& capability, int p1, int p2, TerminfoVariables& kept) {
  int param[kParameters] = {p1, p2};
  int variables[26] = {};
  Filler f;
  std::string out;
  Format format;
  const char* p = capability.c_str();

  out.reserve(capability.size() + 8);
  bool has_p = false;
  int number = count_parameters(p, has_p);
  bool termcap_form = !has_p;
  // Pushed last to first, so the first conversion pops p1 and the second p2.
  if (termcap_form)
    for (int i = number - 1; i >= 0; --i) f.push(param[i]);
  bool incremented = false;

  while (*p != 0) {
    if (*p != '%') {
      put_char(out, static_cast<unsigned char>(*p));
      ++p;
      continue;
    }
    ++p;
    p = read_format(p, format);
    switch (*p) {
      case '%': put_char(out, '%'); break;
      case 'd': case 'o': case 'x': case 'X': put_formatted(out, format, f.pop()); break;
      case 'c': put_char(out, f.pop()); break;
      // Replaces a string by its length, which is 0 because popped strings are empty.
      case 'l': f.pop(); f.push(0); break;
      case 's': f.pop(); put_text(out, format, ""); break;
      case 'p':
        ++p;
        if (*p >= '1' && *p <= '9') f.push(param[*p - '1']);
        break;
      case 'P':
        ++p;
        if (*p >= 'A' && *p <= 'Z') kept.kept[*p - 'A'] = f.pop();
        else if (*p >= 'a' && *p <= 'z') variables[*p - 'a'] = f.pop();
        break;
      case 'g':
        ++p;
        if (*p >= 'A' && *p <= 'Z') f.push(kept.kept[*p - 'A']);
        else if (*p >= 'a' && *p <= 'z') f.push(variables[*p - 'a']);
        break;
      case '\'':
        ++p;
        f.push(static_cast<unsigned char>(*p));
        if (*p != 0) ++p;
        break;
      case '{': {
        unsigned n = 0;  // a constant too big for an int wraps round
        ++p;
        while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<unsigned>(*p++ - '0');
        f.push(static_cast<int>(n));
        break;
      }
      // The right operand was pushed last, so it is popped first: "%{10}%p1%-" is 10 minus p1. The
      // unsigned arithmetic wraps where signed overflow would be undefined.
      case '+': { int y = f.pop(), x = f.pop(); f.push(static_cast<int>(static_cast<unsigned>(x) + static_cast<unsigned>(y))); break; }
      case '-': { int y = f.pop(), x = f.pop(); f.push(static_cast<int>(static_cast<unsigned>(x) - static_cast<unsigned>(y))); break; }
      case '*': { int y = f.pop(), x = f.pop(); f.push(static_cast<int>(static_cast<unsigned>(x) * static_cast<unsigned>(y))); break; }
      // Dividing by zero, or the lowest int by -1, would trap or be undefined, so both give 0.
      case '/': { int y = f.pop(), x = f.pop(); f.push(y != 0 && !(y == -1 && x == INT32_MIN) ? x / y : 0); break; }
      case 'm': { int y = f.pop(), x = f.pop(); f.push(y != 0 && y != -1 ? x % y : 0); break; }
      case 'A': { int y = f.pop(), x = f.pop(); f.push(x && y); break; }
      case 'O': { int y = f.pop(), x = f.pop(); f.push(x || y); break; }
      case '&': { int y = f.pop(), x = f.pop(); f.push(x & y); break; }
      case '|': { int y = f.pop(), x = f.pop(); f.push(x | y); break; }
      case '^': { int y = f.pop(), x = f.pop(); f.push(x ^ y); break; }
      case '=': { int y = f.pop(), x = f.pop(); f.push(x == y); break; }
      case '<': { int y = f.pop(), x = f.pop(); f.push(x < y); break; }
      case '>': { int y = f.pop(), x = f.pop(); f.push(x > y); break; }
      case '!': f.push(!f.pop()); break;
      case '~': f.push(~f.pop()); break;
      case 'i':
        // A repeated %i has no further effect. The parameters themselves change, so a later %p1
        // with p1 of 4 pushes 5, while values pushed before keep their old number.
        if (!incremented) {
          incremented = true;
          ++param[0];
          ++param[1];
          if (termcap_form) {
            f.stack[0] = param[0];
            f.stack[1] = param[1];
          }
        }
        break;
      case 't':
        // In "%?%p1%t1%e2%;" a p1 of 0 skips to the 'e' and sends "2". Otherwise "1" is sent, and
        // meeting %e then skips to the closing %;. The %? and %; need no action of their own.
        if (f.pop() == 0) p = skip_branch(p + 1, true);
        break;
      case 'e':
        p = skip_branch(p + 1, false);
        break;
      default:
        break;
    }
    // A sequence cut short leaves p on the NUL, and stepping on would read past the string.
    if (*p == 0) break;
    ++p;
  }
  // The filled-in string is a C string: a %c of 256 (sent as a NUL) ends it.
  size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

std::string terminfo_without_padding(std::string value) {
  if (value.find("$<") == std::string::npos) return value;  // moved out, not copied
  std::string s;
  for (const char* p = value.c_str(); *p != 0; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      // A mark counts only if digits, '.', '*' and '/' alone stand before the '>'. "ab$<5>c"
      // becomes "abc", while "$<x>" or an unclosed "$<5" is copied as it stands.
      const char* q = p + 2;
      while ((*q >= '0' && *q <= '9') || *q == '.' || *q == '*' || *q == '/') ++q;
      if (*q == '>') {
        // Left on the '>', which the loop's own step then passes.
        p = q;
        continue;
      }
    }
    s += *p;
  }
  return s;
}

}  // namespace platform
