// The CRC-32 register by NEON's 8 x 8-bit carry-less products, for CPUs without CRC or 64-bit
// polynomial multiply instructions (baseline arm64, ARMv7): over a window, each byte times the
// remainder of its distance to the window's end, the 16-bit products summed across lanes and
// blocks in four planes (one per byte of the remainders), the sum reduced once per window.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "operations/kernels/RowKernels.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

// Bytes per window: a reduction per window, four bytes of remainders per byte.
constexpr int64_t kPlaneWindow = 2048;

// The remainder of the byte d bytes before a window's end is x^(8 d + 31) mod P, reflected;
// x^31 rather than x^32, as the 39-bit sum S of the products, times x, is reduced by one
// zero-byte step of the table: (S >> 8) ^ table[S & 0xFF]. Stored 16 lanes a block, each
// block as its four byte planes, the block at the window's end last; a window of n blocks
// takes the last n.
struct PlaneRemainders {
  uint8_t bytes[4 * kPlaneWindow];
};
constexpr PlaneRemainders MakePlaneRemainders() {
  PlaneRemainders r{};
  uint32_t c = 1;  // x^31
  for (int64_t d = 0; d < kPlaneWindow; ++d) {
    const int64_t t = kPlaneWindow - 1 - d;  // position in the table's window
    for (int j = 0; j < 4; ++j) r.bytes[64 * (t / 16) + 16 * j + t % 16] = uint8_t(c >> 8 * j);
    for (int bit = 0; bit < 8; ++bit) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return r;
}
alignas(64) constexpr PlaneRemainders kPlaneRemainders = MakePlaneRemainders();

// Each load steps its pointer past what it read.
#if defined(__aarch64__)
inline uint8x16x4_t RemainderPlanes(const uint8_t*& k) {
  const uint8x16x4_t c = vld1q_u8_x4(k);
  k += 64;
  return c;
}
template <int Offset>
inline uint8x16_t PixelBytes(const uint8_t*& p) {
  const uint8x16_t b = vld4q_u8(p).val[Offset];
  p += 64;
  return b;
}
#else
// GCC turns 32-bit ARM's structure loads into pointer arithmetic around each; written out,
// each is one instruction that steps its pointer, the remainders one VLDM of 64 bytes (which no
// intrinsic gives).
inline uint8x16x4_t RemainderPlanes(const uint8_t*& k) {
  uint8x16x4_t c;
  __asm__("vldmia %1!, %h0" : "=w"(c), "+r"(k) : "m"(*reinterpret_cast<const uint8_t(*)[64]>(k)));
  return c;
}
template <int Offset>
inline uint8x8_t EightPixelBytes(const uint8_t*& p) {
  uint8x8x4_t v;
  __asm__("vld4.8 %h0, [%1]!" : "=w"(v), "+r"(p) : "m"(*reinterpret_cast<const uint8_t(*)[32]>(p)));
  return v.val[Offset];
}
template <int Offset>
inline uint8x16_t PixelBytes(const uint8_t*& p) {
  const uint8x8_t low = EightPixelBytes<Offset>(p);
  return vcombine_u8(low, EightPixelBytes<Offset>(p));
}
#endif

inline uint8x16_t WithRegister(uint8x16_t b, uint32_t crc) {
  return veorq_u8(b, vreinterpretq_u8_u32(vsetq_lane_u32(crc, vdupq_n_u32(0), 0)));
}

// 16 bytes times one byte of each lane's remainder: eight 16-bit sums of two products each.
inline uint16x8_t PlaneProducts(uint8x16_t bytes, uint8x16_t k) {
  const poly8x16_t b = vreinterpretq_p8_u8(bytes), c = vreinterpretq_p8_u8(k);
#if defined(__aarch64__)
  const poly16x8_t high = vmull_high_p8(b, c);
#else
  const poly16x8_t high = vmull_p8(vget_high_p8(b), vget_high_p8(c));
#endif
  return veorq_u16(vreinterpretq_u16_p16(vmull_p8(vget_low_p8(b), vget_low_p8(c))),
                   vreinterpretq_u16_p16(high));
}

// The register after byte Offset of each of 16 * blocks pixels at p (at least 16, at most
// kPlaneWindow).
template <int Offset>
inline uint32_t PlaneWindow(uint32_t crc, const uint8_t* p, int64_t blocks) {
  const uint8_t* k = kPlaneRemainders.bytes + 4 * kPlaneWindow - 64 * blocks;
  const uint8_t* const end = p + 64 * blocks;
  // The register enters as the first four bytes.
  const uint8x16_t first = WithRegister(PixelBytes<Offset>(p), crc);
  auto c = RemainderPlanes(k);
  uint16x8_t s0 = PlaneProducts(first, c.val[0]), s1 = PlaneProducts(first, c.val[1]);
  uint16x8_t s2 = PlaneProducts(first, c.val[2]), s3 = PlaneProducts(first, c.val[3]);
  while (p != end) {
    const uint8x16_t b = PixelBytes<Offset>(p);
    c = RemainderPlanes(k);
    s0 = veorq_u16(s0, PlaneProducts(b, c.val[0]));
    s1 = veorq_u16(s1, PlaneProducts(b, c.val[1]));
    s2 = veorq_u16(s2, PlaneProducts(b, c.val[2]));
    s3 = veorq_u16(s3, PlaneProducts(b, c.val[3]));
  }
  // Three rounds of unzipping halve the lanes, leaving plane j's sum h_j in lane j.
  const uint16x8x2_t a = vuzpq_u16(s0, s1), b = vuzpq_u16(s2, s3);
  const uint16x8x2_t w = vuzpq_u16(veorq_u16(a.val[0], a.val[1]), veorq_u16(b.val[0], b.val[1]));
  const uint16x8_t x = veorq_u16(w.val[0], w.val[1]);
  const uint16x8x2_t y = vuzpq_u16(x, x);
  const uint64_t h = vgetq_lane_u64(vreinterpretq_u64_u16(veorq_u16(y.val[0], y.val[1])), 0);
  const uint32_t h0 = h & 0xFFFF, h1 = (h >> 16) & 0xFFFF;
  const uint32_t h2 = (h >> 32) & 0xFFFF, h3 = static_cast<uint32_t>(h >> 48);
  // S = h0 ^ h1 << 8 ^ h2 << 16 ^ h3 << 24.
  return (h0 >> 8) ^ h1 ^ (h2 << 8) ^ (h3 << 16) ^ kCrc32Table.entries[h0 & 0xFF];
}

// The register over byte Offset of each of width pixels, windows of whole blocks by products,
// the last bytes by the table.
template <int Offset>
inline uint32_t Crc32PlaneBytes(uint32_t crc, const uint8_t* row, int64_t width) {
  while (width >= 16) {
    const int64_t blocks = (width < kPlaneWindow ? width : kPlaneWindow) / 16;
    crc = PlaneWindow<Offset>(crc, row, blocks);
    row += 64 * blocks;
    width -= 16 * blocks;
  }
  for (int64_t i = 0; i < width; ++i)
    crc = (crc >> 8) ^ kCrc32Table.entries[(crc ^ row[4 * i + Offset]) & 0xFF];
  return crc;
}

}  // namespace
}  // namespace quillmark
