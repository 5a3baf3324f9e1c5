// The 128-bit Advanced SIMD vector type for the row template: four pixels per step.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "operations/kernels/VectorRows.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

struct NeonVector {
  using I = uint32x4_t;
  using D = float64x2_t;
  static constexpr int kPixels = 4;

  static uint8x16_t Bytes(I v) { return vreinterpretq_u8_u32(v); }
  static uint16x8_t Halves(I v) { return vreinterpretq_u16_u32(v); }
  static int32x4_t Signed(I v) { return vreinterpretq_s32_u32(v); }
  static I FromBytes(uint8x16_t v) { return vreinterpretq_u32_u8(v); }
  static I FromHalves(uint16x8_t v) { return vreinterpretq_u32_u16(v); }
  static I FromSigned(int32x4_t v) { return vreinterpretq_u32_s32(v); }

  static I Load(const uint8_t* p) { return FromBytes(vld1q_u8(p)); }
  static void Store(uint8_t* p, I v) { vst1q_u8(p, Bytes(v)); }
  // No store around the caches that a single register can make: plain stores.
  static void Stream(uint8_t* p, I v) { Store(p, v); }
  static void Fence() {}
  static constexpr bool kVariableShifts = false;
  // Byte lookups by tbl: an index of 16 or more (the -128 of a control) gives a zero byte.
  static I Control(const Control16& c) {
    return FromBytes(vld1q_u8(reinterpret_cast<const uint8_t*>(c.bytes)));
  }
  static I Shuffle(I a, I control) { return FromBytes(vqtbl1q_u8(Bytes(a), Bytes(control))); }
  // Byte index (0 to 31) of the 32-byte map.
  static I Lookup32(const Bitmap256& map, I index) {
    const uint8x16x2_t table = {{Bytes(Control(map.low)), Bytes(Control(map.high))}};
    return FromBytes(vqtbl2q_u8(table, Bytes(index)));
  }
  static I Srlv32(I a, I counts) { return vshlq_u32(a, vnegq_s32(Signed(counts))); }
  static I Zero() { return vdupq_n_u32(0); }
  static I Set1(int32_t v) { return vdupq_n_u32(static_cast<uint32_t>(v)); }
  static I And(I a, I b) { return vandq_u32(a, b); }
  static I Or(I a, I b) { return vorrq_u32(a, b); }
  static I Xor(I a, I b) { return veorq_u32(a, b); }
  // ~a & b
  static I AndNot(I a, I b) { return vbicq_u32(b, a); }
  static I Add32(I a, I b) { return vaddq_u32(a, b); }
  static I Sub32(I a, I b) { return vsubq_u32(a, b); }
  static I Sub64(I a, I b) {
    return vreinterpretq_u32_u64(vsubq_u64(vreinterpretq_u64_u32(a), vreinterpretq_u64_u32(b)));
  }
  static I Srl32(I a, int n) { return a >> n; }
  static I Srl16(I a, int n) { return FromHalves(Halves(a) >> n); }
  // Unsigned bytes times weights below 128, adjacent products summed into 16-bit lanes.
  static I MaddUbs(I unsignedBytes, I signedBytes) {
    const uint8x16_t a = Bytes(unsignedBytes), b = Bytes(signedBytes);
    return FromHalves(vpaddq_u16(vmull_u8(vget_low_u8(a), vget_low_u8(b)), vmull_high_u8(a, b)));
  }
  static I Madd16(I a, I b) {
    const int16x8_t x = vreinterpretq_s16_u32(a), y = vreinterpretq_s16_u32(b);
    return FromSigned(
        vpaddq_s32(vmull_s16(vget_low_s16(x), vget_low_s16(y)), vmull_high_s16(x, y)));
  }
  // Adjacent 16-bit lanes summed into 32-bit lanes.
  static I AddPairs16(I a) { return vpaddlq_u16(Halves(a)); }
  static I MulHiU16(I a, I b) {
    const uint16x8_t x = Halves(a), y = Halves(b);
    return FromHalves(vuzp2q_u16(vreinterpretq_u16_u32(vmull_u16(vget_low_u16(x), vget_low_u16(y))),
                                 vreinterpretq_u16_u32(vmull_high_u16(x, y))));
  }
  // (a * b) >> 16 in each 32-bit lane, for products below 2^32.
  static I MulShr16(I a, I b) { return vmulq_u32(a, b) >> 16; }
  static I SubsU8(I a, I b) { return FromBytes(vqsubq_u8(Bytes(a), Bytes(b))); }
  static I AbsDiffU8(I a, I b) { return FromBytes(vabdq_u8(Bytes(a), Bytes(b))); }
  // The squares of the four bytes of each lane, summed.
  static I SumSquaresU8(I v) {
    const uint8x16_t b = Bytes(v);
    const uint16x8_t low = vmull_u8(vget_low_u8(b), vget_low_u8(b));
    const uint16x8_t high = vmull_high_u8(b, b);
    return vpaddq_u32(vpaddlq_u16(low), vpaddlq_u16(high));
  }
  static I SquareSmall(I d) { return vmulq_u32(d, d); }
  static I Abs32(I a) { return FromSigned(vabsq_s32(Signed(a))); }
  static I CmpGt32(I a, I b) { return vcgtq_s32(Signed(a), Signed(b)); }
  static I CmpEq32(I a, I b) { return vceqq_u32(a, b); }
  static I Mul32(I a, I b) { return vmulq_u32(a, b); }
  static bool Any(I mask) { return vmaxvq_u32(mask) != 0; }
  static int64_t Sum32(I v) { return vaddvq_u32(v); }
  static int64_t Sum64(I v) { return static_cast<int64_t>(vaddvq_u64(vreinterpretq_u64_u32(v))); }

  static D Set1D(double v) { return vdupq_n_f64(v); }
  static D FirstToDouble(I v) { return vcvtq_f64_s64(vmovl_s32(vget_low_s32(Signed(v)))); }
  static D SecondToDouble(I v) { return vcvtq_f64_s64(vmovl_high_s32(Signed(v))); }
  static D MulD(D a, D b) { return vmulq_f64(a, b); }
  static D AddD(D a, D b) { return vaddq_f64(a, b); }
  static D SubD(D a, D b) { return vsubq_f64(a, b); }
  static I CmpGtD(D a, D b) { return vreinterpretq_u32_u64(vcgtq_f64(a, b)); }
  static I Truncate(D first, D second) {
    return vuzp1q_u32(vreinterpretq_u32_s64(vcvtq_s64_f64(first)),
                      vreinterpretq_u32_s64(vcvtq_s64_f64(second)));
  }
};

}  // namespace
}  // namespace quillmark
