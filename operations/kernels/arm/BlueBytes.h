// The blue bytes of 16 pixels, in order, by two rounds of even/odd byte unzips.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

// Byte Offset of each of the 16 pixels at p.
template <int Offset>
inline uint64x2_t Blue16(const uint8_t* p) {
  const uint8x16_t a = vld1q_u8(p), b = vld1q_u8(p + 16);
  const uint8x16_t c = vld1q_u8(p + 32), d = vld1q_u8(p + 48);
  // Bytes Offset % 2 and Offset % 2 + 2 of each pixel, then the one of the two wanted.
  uint8x16_t low, high;
  if constexpr (Offset % 2 == 0) {
    low = vuzp1q_u8(a, b);
    high = vuzp1q_u8(c, d);
  } else {
    low = vuzp2q_u8(a, b);
    high = vuzp2q_u8(c, d);
  }
  if constexpr (Offset / 2 == 0) {
    return vreinterpretq_u64_u8(vuzp1q_u8(low, high));
  } else {
    return vreinterpretq_u64_u8(vuzp2q_u8(low, high));
  }
}

}  // namespace
}  // namespace quillmark
