// The blue bytes of 16 pixels, in order: in a register by two rounds of even/odd byte unzips,
// or packed into a buffer by one four-way deinterleaving load.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

#if defined(__aarch64__)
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
#endif

// Byte Offset of each of width pixels into out, which takes exactly width bytes.
template <int Offset>
inline void GatherBytes(const uint8_t* row, int64_t width, uint8_t* out) {
  int64_t i = 0;
  for (; i + 16 <= width; i += 16) vst1q_u8(out + i, vld4q_u8(row + 4 * i).val[Offset]);
  for (; i < width; ++i) out[i] = row[4 * i + Offset];
}

}  // namespace
}  // namespace quillmark
