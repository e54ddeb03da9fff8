// The terminal key decoder on any bytes a terminal may send, in the pieces
// its reads may deliver them. Each call gets a buffer of exactly its length,
// so a read past n is an out-of-bounds read for the address sanitizer.
//
// Properties:
//   - a decode of at least one byte consumes 1..n bytes, or (only when more
//     may come) asks for more and consumes nothing;
//   - a key is never code 0;
//   - the same bytes give the same result (the decoder is pure);
//   - the keys do not depend on how the bytes were cut into reads: one piece,
//     byte by byte, or pieces of sizes taken from the input, each decoded as
//     the terminal does (more may come until the last byte has arrived, and
//     the next piece always comes before the wait runs out).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/keydecode.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using platform::Decoded;

// decode_key on a copy of exactly n bytes.
Decoded decode_exact(const uint8_t* bytes, size_t n, bool more_may_come) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n > 0 ? n : 1]);
  if (n > 0) std::memcpy(copy.get(), bytes, n);
  Decoded d = platform::decode_key(copy.get(), n, more_may_come);
  if (n == 0) {
    FUZZ_CHECK(d.status == Decoded::kIncomplete);
    return d;
  }
  if (d.status == Decoded::kIncomplete) {
    FUZZ_CHECK(more_may_come);
  } else {
    FUZZ_CHECK(d.used >= 1 && d.used <= n);
  }
  if (d.status == Decoded::kKey) FUZZ_CHECK(d.code != 0);
  Decoded again = platform::decode_key(copy.get(), n, more_may_come);
  FUZZ_CHECK(again.status == d.status && again.code == d.code && again.used == d.used);
  return d;
}

// The keys of the input delivered in pieces of the given sizes (cycled),
// decoded as the terminal's reader does: keys are taken from the bytes
// received so far while more may come; when the last piece is in, the rest
// is decoded as it stands.
std::vector<uint16_t> keys_in_pieces(const uint8_t* data, size_t size, const std::vector<size_t>& sizes) {
  std::vector<uint16_t> keys;
  size_t start = 0;     // first byte not yet consumed
  size_t received = 0;  // bytes delivered so far
  size_t piece = 0;
  while (received < size) {
    size_t step = sizes[piece++ % sizes.size()];
    received = step < size - received ? received + step : size;
    bool last = received == size;
    while (start < received) {
      Decoded d = decode_exact(data + start, received - start, !last);
      if (d.status == Decoded::kIncomplete) break;
      if (d.status == Decoded::kKey) keys.push_back(d.code);
      start += d.used;
    }
  }
  FUZZ_CHECK(start == size);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode_exact(data, 0, true);
  decode_exact(data, 0, false);
  std::vector<uint16_t> whole = keys_in_pieces(data, size, {size > 0 ? size : 1});
  FUZZ_CHECK(keys_in_pieces(data, size, {1}) == whole);
  // Piece sizes 1..8 taken from the input's own bytes.
  std::vector<size_t> sizes;
  for (size_t i = 0; i < size && i < 16; ++i) sizes.push_back(1 + data[i] % 8);
  if (!sizes.empty()) FUZZ_CHECK(keys_in_pieces(data, size, sizes) == whole);
  return 0;
}
