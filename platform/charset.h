// The character set of a terminal's locale, as the key decoder and the
// renderer take it: UTF-8, or a set of single bytes (ISO-8859-1, KOI8-R,
// ...) given by the character of each byte beyond ASCII. Any other set
// (a multibyte one, or none named) is ASCII alone.
#pragma once

#include <cstdint>

namespace platform {

struct Charset {
  bool utf8 = false;
  // Without UTF-8: the code point of byte 0x80 + i, 0 where the set has no
  // printable character (its C1 controls, bytes it leaves out).
  char32_t high[128] = {};
};

// The single byte that stands for the code point in the set, 0 for none.
// Pre: !charset.utf8; ASCII is not looked for.
inline uint8_t charset_byte(const Charset& charset, char32_t cp) {
  if (cp < 0x80) return 0;
  for (int i = 0; i < 128; ++i)
    if (charset.high[i] == cp) return static_cast<uint8_t>(0x80 + i);
  return 0;
}

}  // namespace platform
