// The terminal key decoder: bytes a terminal sends -> BIOS key codes.
#include "platform/keys.h"

namespace platform {

Decoded decode_key(const uint8_t* bytes, size_t n, bool more_may_come) {
  if (n == 0) return {Decoded::kIncomplete, 0, 0};
  if (bytes[0] == 27 && n == 1 && more_may_come) return {Decoded::kIncomplete, 0, 0};
  uint16_t code = key_for_ascii(bytes[0]);
  if (code == 0) return {Decoded::kDrop, 0, 1};
  return {Decoded::kKey, code, 1};
}

}  // namespace platform
