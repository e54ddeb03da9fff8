// The terminal key decoder: the bytes a terminal sends for one keystroke
// become the BIOS key code the PC keyboard gives for it (keydecode.cpp
// lists the forms understood). For the terminal backend and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/charset.h"

namespace platform {

// What the decoder knows of one terminal beyond the forms every terminal
// shares.
struct TerminalKeys {
  // Bytes beyond ASCII: UTF-8 characters, or the single bytes of another
  // character set.
  Charset charset;
  // The terminal's own bytes for F1..F12 (its description's kf1..kf12), ""
  // where it has none. They come before the shared forms: vt100's F9 is
  // ESC O w, keypad 7 elsewhere.
  std::string function_keys[12];
};

// Result of decoding terminal input bytes.
struct Decoded {
  // kKeyboardFlags: the terminal's answer to the query of its keyboard
  // protocol (CSI ? u), "CSI ? flags u": it takes the protocol.
  enum Status { kKey, kDrop, kIncomplete, kKeyboardFlags } status;
  uint16_t code;  // the key, for kKey; the flags, for kKeyboardFlags
  size_t used;    // bytes consumed, for kKey, kDrop and kKeyboardFlags
};

// Decodes the first key of the bytes a terminal sent. With more_may_come a
// prefix of a longer sequence gives kIncomplete; without it the bytes are
// taken as they stand (a lone ESC is the ESC key). Bytes that form no PC key
// are consumed with kDrop. Pure: depends on nothing but its arguments.
Decoded decode_key(const uint8_t* bytes, size_t n, bool more_may_come, const TerminalKeys& terminal);
// The same for a terminal in UTF-8 with no keys of its own.
Decoded decode_key(const uint8_t* bytes, size_t n, bool more_may_come);

}  // namespace platform
