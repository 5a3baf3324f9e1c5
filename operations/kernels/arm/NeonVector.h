// The 128-bit Advanced SIMD vector type for the row template: four pixels per step. The same
// type on arm64 and on 32-bit ARM with NEON; the latter has no 64-bit float lanes, so its D is
// two doubles of the VFP unit, and its byte lookups and pairwise adds work on halves.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "operations/kernels/VectorRows.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

#if defined(__aarch64__)
using NeonDoubles = float64x2_t;
// An index past the table's last byte gives zero, here and in the 32-bit branch below, so callers
// can use such an index to clear a byte.
inline uint8x16_t Lookup16(uint8x16_t table, uint8x16_t index) {
  return vqtbl1q_u8(table, index);
}
// The two registers act as one 32-byte table: index 3 picks byte 3 of low, index 19 picks byte 3
// of high, and 32 or more gives zero.
inline uint8x16_t Lookup32(uint8x16_t low, uint8x16_t high, uint8x16_t index) {
  return vqtbl2q_u8(uint8x16x2_t{{low, high}}, index);
}
// Widening multiplies of the high halves.
inline uint16x8_t MulHigh(uint8x16_t a, uint8x16_t b) {
  return vmull_high_u8(a, b);
}
inline uint32x4_t MulHigh(uint16x8_t a, uint16x8_t b) {
  return vmull_high_u16(a, b);
}
inline int32x4_t MulHigh(int16x8_t a, int16x8_t b) {
  return vmull_high_s16(a, b);
}
// Sums of a fill the low half of the result and sums of b the high half, so lanes stay in pixel
// order when a and b hold the low and high products.
inline uint16x8_t AddPairs(uint16x8_t a, uint16x8_t b) {
  return vpaddq_u16(a, b);
}
inline uint32x4_t AddPairs(uint32x4_t a, uint32x4_t b) {
  return vpaddq_u32(a, b);
}
inline int32x4_t AddPairs(int32x4_t a, int32x4_t b) {
  return vpaddq_s32(a, b);
}
// Lanes 1, 3, 5, 7 of a, then of b. Over 32-bit products these are their upper 16 bits, which
// MulHiU16 relies on.
inline uint16x8_t OddHalves(uint16x8_t a, uint16x8_t b) {
  return vuzp2q_u16(a, b);
}
// Lanes 0 and 2 of a, then of b: the low words of four 64-bit lanes, as Truncate needs.
inline uint32x4_t EvenWords(uint32x4_t a, uint32x4_t b) {
  return vuzp1q_u32(a, b);
}
inline uint32_t MaxLane(uint32x4_t v) {
  return vmaxvq_u32(v);
}
inline uint32_t SumLanes(uint32x4_t v) {
  return vaddvq_u32(v);
}
inline uint64_t SumLanes(uint64x2_t v) {
  return vaddvq_u64(v);
}
#else
// Two doubles, each operation rounded on its own by the VFP unit.
struct NeonDoubles {
  // lane[0] belongs to the lower-numbered pixel of the pair.
  double lane[2];
};
// The table lookup here yields eight bytes at a time, so the index is split in halves. Both halves
// search the whole table, so indexes keep their full range of 0 to 15.
inline uint8x16_t Lookup16(uint8x16_t table, uint8x16_t index) {
  const uint8x8x2_t t = {{vget_low_u8(table), vget_high_u8(table)}};
  return vcombine_u8(vtbl2_u8(t, vget_low_u8(index)), vtbl2_u8(t, vget_high_u8(index)));
}
inline uint8x16_t Lookup32(uint8x16_t low, uint8x16_t high, uint8x16_t index) {
  const uint8x8x4_t t = {
      {vget_low_u8(low), vget_high_u8(low), vget_low_u8(high), vget_high_u8(high)}};
  return vcombine_u8(vtbl4_u8(t, vget_low_u8(index)), vtbl4_u8(t, vget_high_u8(index)));
}
inline uint16x8_t MulHigh(uint8x16_t a, uint8x16_t b) {
  return vmull_u8(vget_high_u8(a), vget_high_u8(b));
}
inline uint32x4_t MulHigh(uint16x8_t a, uint16x8_t b) {
  return vmull_u16(vget_high_u16(a), vget_high_u16(b));
}
inline int32x4_t MulHigh(int16x8_t a, int16x8_t b) {
  return vmull_s16(vget_high_s16(a), vget_high_s16(b));
}
inline uint16x8_t AddPairs(uint16x8_t a, uint16x8_t b) {
  return vcombine_u16(vpadd_u16(vget_low_u16(a), vget_high_u16(a)),
                      vpadd_u16(vget_low_u16(b), vget_high_u16(b)));
}
inline uint32x4_t AddPairs(uint32x4_t a, uint32x4_t b) {
  return vcombine_u32(vpadd_u32(vget_low_u32(a), vget_high_u32(a)),
                      vpadd_u32(vget_low_u32(b), vget_high_u32(b)));
}
inline int32x4_t AddPairs(int32x4_t a, int32x4_t b) {
  return vcombine_s32(vpadd_s32(vget_low_s32(a), vget_high_s32(a)),
                      vpadd_s32(vget_low_s32(b), vget_high_s32(b)));
}
inline uint16x8_t OddHalves(uint16x8_t a, uint16x8_t b) {
  return vuzpq_u16(a, b).val[1];
}
inline uint32x4_t EvenWords(uint32x4_t a, uint32x4_t b) {
  return vuzpq_u32(a, b).val[0];
}
// Two folds: for {1, 7, 3, 5} the halves give {3, 7}, and the pairwise maximum of that gives 7.
inline uint32_t MaxLane(uint32x4_t v) {
  uint32x2_t m = vmax_u32(vget_low_u32(v), vget_high_u32(v));
  return vget_lane_u32(vpmax_u32(m, m), 0);
}
// The pairs are added in 64 bits and the cast drops the upper word, so the total wraps modulo 2^32
// just as the arm64 version does.
inline uint32_t SumLanes(uint32x4_t v) {
  const uint64x2_t s = vpaddlq_u32(v);
  return static_cast<uint32_t>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
}
inline uint64_t SumLanes(uint64x2_t v) {
  return vgetq_lane_u64(v, 0) + vgetq_lane_u64(v, 1);
}
#endif

struct NeonVector {
  using I = uint32x4_t;
  using D = NeonDoubles;
  static constexpr int kPixels = 4;

  // These casts change only the type; the bits stay as they are.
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
  // Empty because Stream is a plain store, which leaves no special write ordering to settle.
  static void Fence() {}
  static constexpr bool kVariableShifts = false;
  // Byte lookups by tbl: an index of 16 or more (the -128 of a control) gives a zero byte.
  static I Control(const Control16& c) {
    return FromBytes(vld1q_u8(reinterpret_cast<const uint8_t*>(c.bytes)));
  }
  static I Shuffle(I a, I control) { return FromBytes(Lookup16(Bytes(a), Bytes(control))); }
  // Byte index (0 to 31) of the 32-byte map.
  static I Lookup32(const Bitmap256& map, I index) {
    // The namespace must be spelled out: inside the struct the plain name finds this member and
    // hides the free function.
    return FromBytes(
        quillmark::Lookup32(Bytes(Control(map.low)), Bytes(Control(map.high)), Bytes(index)));
  }
  // NEON shifts left by a signed count per lane, so a negated count shifts right: 8 becomes -8.
  // Counts from 32 to 128 give zero; only the low byte of a count is read, so larger ones must not
  // be passed.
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
  // The borrow crosses from the low word into the high word of each 64-bit lane, unlike in Sub32.
  static I Sub64(I a, I b) {
    return vreinterpretq_u32_u64(vsubq_u64(vreinterpretq_u64_u32(a), vreinterpretq_u64_u32(b)));
  }
  // The vector operator takes a run-time count, where the shift intrinsic wants a constant. Lanes
  // are unsigned, so zeros come in from the top; n must be 0 to 31.
  static I Srl32(I a, int n) { return a >> n; }
  static I Srl16(I a, int n) { return FromHalves(Halves(a) >> n); }
  // Unsigned bytes times weights below 128, adjacent products summed into 16-bit lanes.
  static I MaddUbs(I unsignedBytes, I signedBytes) {
    // Both sides are multiplied as unsigned, so a weight of -1 would count as 255. With weights up
    // to 127 a pair reaches at most 2 * 255 * 127 = 64770, which fits an unsigned 16-bit lane but
    // not a signed one.
    const uint8x16_t a = Bytes(unsignedBytes), b = Bytes(signedBytes);
    return FromHalves(AddPairs(vmull_u8(vget_low_u8(a), vget_low_u8(b)), MulHigh(a, b)));
  }
  static I Madd16(I a, I b) {
    // Lanes are signed here. A pair sum fits 32 bits except when all four factors are -32768: 2^31
    // then wraps to the most negative value.
    const int16x8_t x = vreinterpretq_s16_u32(a), y = vreinterpretq_s16_u32(b);
    return FromSigned(AddPairs(vmull_s16(vget_low_s16(x), vget_low_s16(y)), MulHigh(x, y)));
  }
  // Adjacent 16-bit lanes summed into 32-bit lanes.
  static I AddPairs16(I a) { return vpaddlq_u16(Halves(a)); }
  static I MulHiU16(I a, I b) {
    // The full 32-bit products are formed first and their upper halves kept: 0x8000 * 3 = 0x18000
    // gives 1.
    const uint16x8_t x = Halves(a), y = Halves(b);
    return FromHalves(OddHalves(vreinterpretq_u16_u32(vmull_u16(vget_low_u16(x), vget_low_u16(y))),
                                vreinterpretq_u16_u32(MulHigh(x, y))));
  }
  // (a * b) >> 16 in each 32-bit lane, for products below 2^32.
  static I MulShr16(I a, I b) { return vmulq_u32(a, b) >> 16; }
  // Stops at zero instead of wrapping: 5 - 9 gives 0.
  static I SubsU8(I a, I b) { return FromBytes(vqsubq_u8(Bytes(a), Bytes(b))); }
  static I AbsDiffU8(I a, I b) { return FromBytes(vabdq_u8(Bytes(a), Bytes(b))); }
  // The squares of the four bytes of each lane, summed.
  static I SumSquaresU8(I v) {
    const uint8x16_t b = Bytes(v);
    // One square is at most 65025 and fits 16 bits, but two may not, so the first addition widens
    // to 32 bits. The lane total is at most 260100.
    const uint16x8_t low = vmull_u8(vget_low_u8(b), vget_low_u8(b));
    const uint16x8_t high = MulHigh(b, b);
    return AddPairs(vpaddlq_u16(low), vpaddlq_u16(high));
  }
  // Only the low 32 bits are kept, so the sign of d does not matter: -3 gives 9. Exact while the
  // magnitude is at most 65535.
  static I SquareSmall(I d) { return vmulq_u32(d, d); }
  static I Abs32(I a) { return FromSigned(vabsq_s32(Signed(a))); }
  // Compares as signed, so 0xFFFFFFFF counts as -1. A true lane becomes all ones, ready for And
  // and AndNot.
  static I CmpGt32(I a, I b) { return vcgtq_s32(Signed(a), Signed(b)); }
  static I CmpEq32(I a, I b) { return vceqq_u32(a, b); }
  static I Mul32(I a, I b) { return vmulq_u32(a, b); }
  static bool Any(I mask) { return MaxLane(mask) != 0; }
  // The total is held in 32 unsigned bits and then widened with zeros, so lanes must be
  // non-negative and add up to less than 2^32.
  static int64_t Sum32(I v) { return SumLanes(v); }
  static int64_t Sum64(I v) { return static_cast<int64_t>(SumLanes(vreinterpretq_u64_u32(v))); }

#if defined(__aarch64__)
  static D Set1D(double v) {
    return vdupq_n_f64(v);
  }
  // Pixels 0 and 1, taken as signed. They are widened to 64 bits because the conversion keeps the
  // lane width; a double holds every 32-bit integer exactly.
  static D FirstToDouble(I v) {
    return vcvtq_f64_s64(vmovl_s32(vget_low_s32(Signed(v))));
  }
  static D SecondToDouble(I v) {
    return vcvtq_f64_s64(vmovl_high_s32(Signed(v)));
  }
  static D MulD(D a, D b) {
    return vmulq_f64(a, b);
  }
  static D AddD(D a, D b) {
    return vaddq_f64(a, b);
  }
  static D SubD(D a, D b) {
    return vsubq_f64(a, b);
  }
  // Each result covers two 32-bit lanes, one mask per double, not per pixel of I. A comparison
  // with NaN is false.
  static I CmpGtD(D a, D b) {
    return vreinterpretq_u32_u64(vcgtq_f64(a, b));
  }
  // Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2. The low word of each 64-bit result is
  // kept, which is the whole value only within the 32-bit signed range.
  static I Truncate(D first, D second) {
    return EvenWords(vreinterpretq_u32_s64(vcvtq_s64_f64(first)),
                     vreinterpretq_u32_s64(vcvtq_s64_f64(second)));
  }
#else
  static D Set1D(double v) {
    return {{v, v}};
  }
  static D FirstToDouble(I v) {
    return {{static_cast<double>(vgetq_lane_s32(Signed(v), 0)),
             static_cast<double>(vgetq_lane_s32(Signed(v), 1))}};
  }
  // Lanes 2 and 3, the other half of what FirstToDouble takes.
  static D SecondToDouble(I v) {
    return {{static_cast<double>(vgetq_lane_s32(Signed(v), 2)),
             static_cast<double>(vgetq_lane_s32(Signed(v), 3))}};
  }
  static D MulD(D a, D b) {
    return {{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]}};
  }
  static D AddD(D a, D b) {
    return {{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}};
  }
  static D SubD(D a, D b) {
    return {{a.lane[0] - b.lane[0], a.lane[1] - b.lane[1]}};
  }
  // All ones in each 64-bit lane where a > b.
  static I CmpGtD(D a, D b) {
    return vreinterpretq_u32_u64(vcombine_u64(vcreate_u64(a.lane[0] > b.lane[0] ? ~0ull : 0),
                                              vcreate_u64(a.lane[1] > b.lane[1] ? ~0ull : 0)));
  }
  static I Truncate(D first, D second) {
    // The casts drop the fraction toward zero and are defined only for values that fit a signed
    // 32-bit integer. Array order is lane order, so first returns to pixels 0 and 1.
    const int32_t levels[4] = {
        static_cast<int32_t>(first.lane[0]), static_cast<int32_t>(first.lane[1]),
        static_cast<int32_t>(second.lane[0]), static_cast<int32_t>(second.lane[1])};
    return FromSigned(vld1q_s32(levels));
  }
#endif
};

}  // namespace
}  // namespace quillmark
