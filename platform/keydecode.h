// The terminal key decoder: the bytes a terminal sends for one keystroke
// become the BIOS key code the PC keyboard gives for it (keydecode.cpp
// lists the forms understood). For the terminal backend and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Result of decoding terminal input bytes.
struct Decoded {
  enum Status { kKey, kDrop, kIncomplete } status;
  uint16_t code;  // the key, for kKey
  size_t used;    // bytes consumed, for kKey and kDrop
};

// Decodes the first key of the bytes a terminal sent. With more_may_come a
// prefix of a longer sequence gives kIncomplete; without it the bytes are
// taken as they stand (a lone ESC is the ESC key). Bytes that form no PC key
// are consumed with kDrop. Pure: depends on nothing but its arguments.
Decoded decode_key(const uint8_t* bytes, size_t n, bool more_may_come);

}  // namespace platform
