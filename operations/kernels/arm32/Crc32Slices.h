// The CRC-32 register over bytes eight at a time by eight tables, for CPUs without CRC or
// carry-less multiply instructions: one load of each four bytes, no dependence from byte to
// byte within the eight.
#pragma once

#include <cstdint>
#include <cstring>

#include "operations/kernels/RowKernels.h"

namespace quillmark {
namespace {

// Entry i of slice k: the remainder of byte i followed by k zero bytes.
struct Crc32Slices {
  uint32_t slice[8][256];
};
constexpr Crc32Slices MakeCrc32Slices() {
  Crc32Slices s{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    s.slice[0][i] = c;
  }
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t c = s.slice[k - 1][i];
      s.slice[k][i] = (c >> 8) ^ s.slice[0][c & 0xFF];
    }
  }
  return s;
}
constexpr Crc32Slices kCrc32Slices = MakeCrc32Slices();

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read low byte first");
inline uint32_t Crc32Sliced(uint32_t crc, const uint8_t* data, int64_t n) {
  if (n <= 0) return crc;
  const auto& t = kCrc32Slices.slice;
  for (const uint8_t* const end = data + (n & ~int64_t{7}); data != end; data += 8) {
    uint32_t low, high;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + 4, 4);
    low ^= crc;
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  return Crc32Bytes(crc, data, n & 7);
}

}  // namespace
}  // namespace quillmark
