// Row loops of 16 pixels a step for the integer grey modes, the colour distance and the
// integer brightness modes: a four-way deinterleaving load gives each channel as 16 bytes, the
// weights are widening multiply-accumulates, and a deinterleaving store writes grey pixels.
// Each row falls back to Base for what is left and for the cases these do not take.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "operations/kernels/arm/LumaQuotients.h"
#include "operations/kernels/arm/NeonVector.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

// 16 grey pixels: level in three bytes of each, fill in the fourth, at FourthOffset.
template <int FourthOffset>
[[gnu::always_inline]] inline void StoreGrey(uint8_t* dst, uint8x16_t level, uint8x16_t fill) {
  uint8x16x4_t out = {{level, level, level, level}};
  out.val[FourthOffset] = fill;
  vst4q_u8(dst, out);
}

#if defined(__aarch64__)
inline uint16x8_t MulAddHigh(uint16x8_t sum, uint8x16_t a, uint8x16_t b) {
  return vmlal_high_u8(sum, a, b);
}
inline uint16x8_t AddWideHigh(uint16x8_t sum, uint8x16_t a) {
  return vaddw_high_u8(sum, a);
}
// The low bytes of the 16 halves.
inline uint8x16_t NarrowPair(uint16x8_t low, uint16x8_t high) {
  return vuzp1q_u8(vreinterpretq_u8_u16(low), vreinterpretq_u8_u16(high));
}
template <int Shift>
inline uint8x16_t NarrowShiftedPair(uint16x8_t low, uint16x8_t high) {
  return vshrn_high_n_u16(vshrn_n_u16(low, Shift), high, Shift);
}
inline uint16x8_t WidenHigh(uint8x16_t a) {
  return vmovl_high_u8(a);
}
// Each 16-bit lane of the low or high half times lane L of w, alone or plus sum.
template <int L>
inline uint32x4_t MulLow(uint16x8_t a, uint16x4_t w) {
  return vmull_lane_u16(vget_low_u16(a), w, L);
}
template <int L>
inline uint32x4_t MulHigh(uint16x8_t a, uint16x4_t w) {
  return vmull_high_lane_u16(a, w, L);
}
template <int L>
inline uint32x4_t MulAddLow(uint32x4_t sum, uint16x8_t a, uint16x4_t w) {
  return vmlal_lane_u16(sum, vget_low_u16(a), w, L);
}
template <int L>
inline uint32x4_t MulAddHigh(uint32x4_t sum, uint16x8_t a, uint16x4_t w) {
  return vmlal_high_lane_u16(sum, a, w, L);
}
// The low halves of the 32-bit lanes of a and b.
inline uint16x8_t NarrowWords(uint32x4_t a, uint32x4_t b) {
  return vuzp1q_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b));
}
// a - b of the high halves, widened.
inline int16x8_t SubWideHigh(uint8x16_t a, uint8x16_t b) {
  return vreinterpretq_s16_u16(vsubl_high_u8(a, b));
}
// The 32-bit lanes of a and b shifted right by 8, narrowed.
inline int16x8_t NarrowShifted(int32x4_t a, int32x4_t b) {
  return vshrn_high_n_s32(vshrn_n_s32(a, 8), b, 8);
}
template <int L>
inline int32x4_t MulHighSigned(int16x8_t a, int16x4_t w) {
  return vmull_high_lane_s16(a, w, L);
}
template <int L>
inline int32x4_t MulAddHighSigned(int32x4_t sum, int16x8_t a, int16x4_t w) {
  return vmlal_high_lane_s16(sum, a, w, L);
}
#else
inline uint16x8_t MulAddHigh(uint16x8_t sum, uint8x16_t a, uint8x16_t b) {
  return vmlal_u8(sum, vget_high_u8(a), vget_high_u8(b));
}
inline uint16x8_t AddWideHigh(uint16x8_t sum, uint8x16_t a) {
  return vaddw_u8(sum, vget_high_u8(a));
}
inline uint8x16_t NarrowPair(uint16x8_t low, uint16x8_t high) {
  return vcombine_u8(vmovn_u16(low), vmovn_u16(high));
}
template <int Shift>
inline uint8x16_t NarrowShiftedPair(uint16x8_t low, uint16x8_t high) {
  return vcombine_u8(vshrn_n_u16(low, Shift), vshrn_n_u16(high, Shift));
}
#endif

// floor(2 s 5462 / 2^16) equals s / 6 for every s up to 1530, the largest sum of mode 0.
constexpr int16_t kSixthDoubled = 5462;

template <class Base>
struct NeonPlaneRows : Base {
  static constexpr int64_t kPlanePixels = 16;
  static constexpr int64_t kStepBytes = 4 * kPlanePixels;
  // The pixels of a row's whole steps.
  static int64_t WholeSteps(int64_t width) {
    return width < kPlanePixels ? 0 : width - width % kPlanePixels;
  }
  // The end of a block of at most Steps whole steps from a, within the steps ending at end.
  template <int64_t Steps>
  static const uint8_t* BlockEnd(const uint8_t* a, const uint8_t* end) {
    const int64_t steps = (end - a) / kStepBytes;
    return a + kStepBytes * (steps < Steps ? steps : Steps);
  }

  // The integer grey levels of 16 pixels.
  template <int Group, int Mode>
  static uint8x16_t IntegerLevels16(const uint8x16x4_t& px) {
    static_assert(kIntegerWeights[Mode][2] == 1);
    const uint8x16_t r = px.val[kRedOffset[Group]], g = px.val[kGreenOffset[Group]];
    const uint8x16_t b = px.val[kBlueOffset[Group]];
    const uint8x16_t wr = vdupq_n_u8(kIntegerWeights[Mode][0]);
    const uint8x16_t wg = vdupq_n_u8(kIntegerWeights[Mode][1]);
    const uint16x8_t low = vaddw_u8(
        vmlal_u8(vmull_u8(vget_low_u8(r), vget_low_u8(wr)), vget_low_u8(g), vget_low_u8(wg)),
        vget_low_u8(b));
    const uint16x8_t high = AddWideHigh(MulAddHigh(MulHigh(r, wr), g, wg), b);
    if constexpr (Mode == 0) {
      const int16x8_t sixth = vdupq_n_s16(kSixthDoubled);
      return NarrowPair(vreinterpretq_u16_s16(vqdmulhq_s16(vreinterpretq_s16_u16(low), sixth)),
                        vreinterpretq_u16_s16(vqdmulhq_s16(vreinterpretq_s16_u16(high), sixth)));
    } else {
      return NarrowShiftedPair<3>(low, high);
    }
  }

  // Greys the whole 16-pixel steps of a row; returns the pixels done. src and dst may be the
  // same row.
  template <int Src, int Mode, int FourthOffset>
  [[gnu::noinline]] static int64_t GreyPlanes(const uint8_t* src, uint8_t* dst, int64_t width,
                                              uint8_t fourth) {
    const uint8x16_t fill = vdupq_n_u8(fourth);
    const int64_t done = WholeSteps(width);
    // Pointers, not a 64-bit index: one register less to step on 32-bit ARM.
    for (const uint8_t* const end = src + 4 * done; src != end; src += kStepBytes) {
      StoreGrey<FourthOffset>(dst, IntegerLevels16<Src, Mode>(vld4q_u8(src)), fill);
      dst += kStepBytes;
    }
    return done;
  }

  // The luma modes' loops here are arm64's: 32-bit ARM's table has its own (Neon32LumaRows).
#if defined(__aarch64__)
  // 0xFF in each grey lane (given as 0xFF) whose grey (v, v, v) the luma formula gives the level
  // v - 1, else 0: byte v / 8 of the bitmap, bit v % 8 of it; other lanes look up past it.
  template <int Mode>
  [[gnu::always_inline]] static uint8x16_t LoweredGreys(uint8x16_t v, uint8x16_t grey,
                                                        uint8x16x2_t bitmap) {
    const uint8x16_t byte = vqtbl2q_u8(bitmap, vornq_u8(vshrq_n_u8(v, 3), grey));
    const int8x16_t bit = vreinterpretq_s8_u8(vandq_u8(v, vdupq_n_u8(7)));
    return vtstq_u8(byte, vshlq_u8(vdupq_n_u8(1), bit));
  }

  // Greys the whole 16-pixel steps of a row in a luma mode; returns the pixels done. Each level
  // is the quotient of the whole-number sum (LumaQuotients.h), less one for a grey the bitmap
  // lowers (a grey's sum is always a multiple); a colour pixel on a multiple takes the double
  // formula. src and dst may be the same row.
  template <int Src, int Mode, int FourthOffset>
  [[gnu::noinline]] static int64_t GreyLumaPlanes(const uint8_t* src, uint8_t* dst, int64_t width,
                                                  uint8_t fourth) {
    const uint8x16_t fill = vdupq_n_u8(fourth);
    const uint16x4_t weights = ScaledLumaWeights<Mode>();
    const int32x4_t multiplier = vdupq_n_s32(kLevelMultiplier<Mode>);
    const auto* map = reinterpret_cast<const uint8_t*>(&kLoweredGreys<Mode>);
    const uint8x16x2_t bitmap = {{ vld1q_u8(map), vld1q_u8(map + 16) }};
    const int64_t done = WholeSteps(width);
    for (const uint8_t* const end = src + 4 * done; src != end; src += kStepBytes) {
      const uint8x16x4_t px = vld4q_u8(src);
      const uint8x16_t r = px.val[kRedOffset[Src]], g = px.val[kGreenOffset[Src]];
      const uint8x16_t b = px.val[kBlueOffset[Src]];
      const uint8x16_t grey = vandq_u8(vceqq_u8(r, g), vceqq_u8(g, b));
      const uint16x8_t r0 = vmovl_u8(vget_low_u8(r)), r1 = WidenHigh(r);
      const uint16x8_t g0 = vmovl_u8(vget_low_u8(g)), g1 = WidenHigh(g);
      const uint16x8_t b0 = vmovl_u8(vget_low_u8(b)), b1 = WidenHigh(b);
      // Per 32-bit lane of the scaled sums over the divisor: the level in the high half, zero
      // in the low one on a multiple.
      const auto quotients = [&](uint32x4_t sums) {
        return vreinterpretq_u16_s32(vqdmulhq_s32(vreinterpretq_s32_u32(sums), multiplier));
      };
      const uint16x8_t q0 =
          quotients(MulAddLow<2>(MulAddLow<1>(MulLow<0>(r0, weights), g0, weights), b0, weights));
      const uint16x8_t q1 = quotients(
          MulAddHigh<2>(MulAddHigh<1>(MulHigh<0>(r0, weights), g0, weights), b0, weights));
      const uint16x8_t q2 =
          quotients(MulAddLow<2>(MulAddLow<1>(MulLow<0>(r1, weights), g1, weights), b1, weights));
      const uint16x8_t q3 = quotients(
          MulAddHigh<2>(MulAddHigh<1>(MulHigh<0>(r1, weights), g1, weights), b1, weights));
      uint8x16_t levels = NarrowPair(vuzp2q_u16(q0, q1), vuzp2q_u16(q2, q3));
      const uint8x16_t remainders =
          vqmovn_high_u16(vqmovn_u16(vuzp1q_u16(q0, q1)), vuzp1q_u16(q2, q3));
      levels = vaddq_u8(levels, LoweredGreys<Mode>(levels, grey, bitmap));
      const uint8x16_t colourOnMultiple = vceqzq_u8(vorrq_u8(remainders, grey));
      if (vmaxvq_u8(colourOnMultiple) != 0) [[unlikely]]
        levels = ColourOnMultiples<Src, Mode>(levels, colourOnMultiple, src);
      StoreGrey<FourthOffset>(dst, levels, fill);
      dst += kStepBytes;
    }
    return done;
  }
#endif

  template <int Src, int Dst, int Mode>
  static void GreyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    int64_t i = 0;
    if constexpr (IsIntegerMode(Mode)) {
      i = GreyPlanes<Src, Mode, kFourthOffset[Dst]>(src, dst, width, kOpaqueFourth[Dst]);
    } else {
#if defined(__aarch64__)
      i = GreyLumaPlanes<Src, Mode, kFourthOffset[Dst]>(src, dst, width, kOpaqueFourth[Dst]);
#endif
    }
    Base::template GreyRow<Src, Dst, Mode>(src + 4 * i, dst + 4 * i, width - i);
  }
  // Advanced SIMD has no stores around the caches: a written row is greyed as any other.
  template <int Src, int Dst, int Mode>
  static void GreyCopyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    GreyRow<Src, Dst, Mode>(src, dst, width);
  }

  // Steps per block of 16-bit counters, each adding at most 2 to a lane.
  static constexpr int64_t kColourBlockSteps = 16384;
  // Counts the whole 16-pixel steps of a row into count, for thresholds below 65535: squares
  // summed with saturation at 65535 still exceed such a threshold exactly when the sums do.
  template <int Group>
  [[gnu::noinline]] static int64_t ColourPlanes(const uint8_t* a, const uint8_t* b, int64_t width,
                                                int64_t threshold, int64_t& count) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    const uint16x8_t limit = vdupq_n_u16(static_cast<uint16_t>(threshold));
    uint32x4_t total = vdupq_n_u32(0);
    const int64_t done = WholeSteps(width);
    for (const uint8_t* const end = a + 4 * done; a != end;) {
      const uint8_t* const blockEnd = BlockEnd<kColourBlockSteps>(a, end);
      uint16x8_t counts = vdupq_n_u16(0);
      for (; a != blockEnd; a += kStepBytes, b += kStepBytes) {
        const uint8x16x4_t pa = vld4q_u8(a), pb = vld4q_u8(b);
        const uint8x16_t dr = vabdq_u8(pa.val[r], pb.val[r]);
        const uint8x16_t dg = vabdq_u8(pa.val[g], pb.val[g]);
        const uint8x16_t db = vabdq_u8(pa.val[bl], pb.val[bl]);
        const uint16x8_t low = vqaddq_u16(vqaddq_u16(vmull_u8(vget_low_u8(dr), vget_low_u8(dr)),
                                                     vmull_u8(vget_low_u8(dg), vget_low_u8(dg))),
                                          vmull_u8(vget_low_u8(db), vget_low_u8(db)));
        const uint16x8_t high =
            vqaddq_u16(vqaddq_u16(MulHigh(dr, dr), MulHigh(dg, dg)), MulHigh(db, db));
        counts = vsubq_u16(counts, vcgtq_u16(low, limit));
        counts = vsubq_u16(counts, vcgtq_u16(high, limit));
      }
      total = vpadalq_u16(total, counts);
    }
    count += static_cast<int64_t>(SumLanes(vpaddlq_u32(total)));
    return done;
  }

  template <int Group>
  static int64_t CountColourDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                 int64_t threshold) {
    if (width < kPlanePixels || threshold < 0 || threshold >= 65535) {
      return Base::template CountColourDiff<Group>(a, b, width, threshold);
    }
    int64_t count = 0;
    const int64_t i = ColourPlanes<Group>(a, b, width, threshold, count);
    return count +
           Base::template CountColourDiff<Group>(a + 4 * i, b + 4 * i, width - i, threshold);
  }

  // Steps per block of 8-bit counters.
  static constexpr int64_t kLevelBlockSteps = 255;
  // Counts the whole 16-pixel steps of a row into count: a squared level difference exceeds
  // the threshold exactly when the difference exceeds the threshold's integer square root.
  template <int Group, int Mode>
  [[gnu::noinline]] static int64_t LevelPlanes(const uint8_t* a, const uint8_t* b, int64_t width,
                                               uint8_t root, int64_t& count) {
    const uint8x16_t limit = vdupq_n_u8(root);
    uint32x4_t total = vdupq_n_u32(0);
    const int64_t done = WholeSteps(width);
    for (const uint8_t* const end = a + 4 * done; a != end;) {
      const uint8_t* const blockEnd = BlockEnd<kLevelBlockSteps>(a, end);
      uint8x16_t counts = vdupq_n_u8(0);
      for (; a != blockEnd; a += kStepBytes, b += kStepBytes) {
        const uint8x16_t d = vabdq_u8(IntegerLevels16<Group, Mode>(vld4q_u8(a)),
                                      IntegerLevels16<Group, Mode>(vld4q_u8(b)));
        counts = vsubq_u8(counts, vcgtq_u8(d, limit));
      }
      total = vpadalq_u16(total, vpaddlq_u8(counts));
    }
    count += static_cast<int64_t>(SumLanes(vpaddlq_u32(total)));
    return done;
  }

#if defined(__aarch64__)
  // Luma weights in units of 2^-15, each within half a unit: a pair's difference of such sums
  // lies within 766 units (255 * 3) of the exact one, and the double formula's within 1e-13 of
  // that, so outside a band of kCoarseMargin units around the threshold's root it decides.
  static constexpr int kCoarseShift = 15;
  static constexpr int32_t kCoarseMargin = 1024;
  static constexpr int16_t CoarseWeight(double w) {
    return static_cast<int16_t>(w * (1 << kCoarseShift) + 0.5);
  }
  template <int Mode>
  static constexpr uint64_t kCoarseWeights =
      uint64_t(uint16_t(CoarseWeight(kLumaWeights[Mode - 2][0]))) |
      uint64_t(uint16_t(CoarseWeight(kLumaWeights[Mode - 2][1]))) << 16 |
      uint64_t(uint16_t(CoarseWeight(kLumaWeights[Mode - 2][2]))) << 32;

  // The double formula's counts of four pairs, in 64-bit lanes.
  // Where the floating-point unit keeps subnormal numbers (FPCR.FZ and FIZ clear, as Linux
  // starts a process), each channel byte masked in its 64-bit lane reads as a subnormal double,
  // c 2^(8 k - 1074) for the byte at k, and its weight is scaled by 2^(1010 - 8 k): every
  // product, sum, difference and square is then the formula's times a power of two (2^-64, its
  // square 2^-128), each normal, so each rounds as the formula's does, without conversions.
  template <int Group, int Mode>
  struct ExactLuma {
    static constexpr double Pow2(int e) {
      return __builtin_bit_cast(double, static_cast<uint64_t>(1023 + e) << 52);
    }
    static constexpr double Scaled(int c, int offset) {
      return kLumaWeights[Mode - 2][c] * Pow2(1010 - 8 * offset);
    }
    static bool SubnormalsKept() {
      uint64_t fpcr;
      __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
      return (fpcr & ((uint64_t{1} << 24) | 1)) == 0;
    }
    explicit ExactLuma(int64_t threshold)
        : kept(SubnormalsKept()),
          limit(vdupq_n_f64(static_cast<double>(threshold))),
          scaledLimit(vdupq_n_f64(static_cast<double>(threshold) * Pow2(-128))) {}
    float64x2_t Sum(uint64x2_t px) const {
      const auto channel = [&](int offset) {
        return vreinterpretq_f64_u64(vandq_u64(px, vdupq_n_u64(uint64_t{0xFF} << (8 * offset))));
      };
      constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
      return vaddq_f64(vaddq_f64(vmulq_f64(channel(r), vdupq_n_f64(Scaled(0, r))),
                                 vmulq_f64(channel(g), vdupq_n_f64(Scaled(1, g)))),
                       vmulq_f64(channel(bl), vdupq_n_f64(Scaled(2, bl))));
    }
    uint32x4_t Counts(uint32x4_t counts, const uint8_t* pa, const uint8_t* pb) const {
      if (!kept) {
        return Base::template ExactLumaCounts<Group, Mode>(counts, NeonVector::Load(pa),
                                                           NeonVector::Load(pb), limit);
      }
      const uint64x2_t a = vreinterpretq_u64_u32(NeonVector::Load(pa));
      const uint64x2_t b = vreinterpretq_u64_u32(NeonVector::Load(pb));
      const float64x2_t even = vsubq_f64(Sum(a), Sum(b));
      const float64x2_t odd = vsubq_f64(Sum(vshrq_n_u64(a, 32)), Sum(vshrq_n_u64(b, 32)));
      uint64x2_t c = vreinterpretq_u64_u32(counts);
      c = vsubq_u64(c, vcgtq_f64(vmulq_f64(even, even), scaledLimit));
      c = vsubq_u64(c, vcgtq_f64(vmulq_f64(odd, odd), scaledLimit));
      return vreinterpretq_u32_u64(c);
    }
    bool kept;
    float64x2_t limit, scaledLimit;
  };

  // The double formula's counts of n steps, and of the fours of one step that are set in
  // fours, added to counts (64-bit lanes). Out of line, so that the loops that call them keep
  // their own constants in registers.
  template <int Group, int Mode>
  [[gnu::noinline]] static uint32x4_t ExactSteps(uint32x4_t counts, const uint8_t* a,
                                                 const uint8_t* b, int64_t n, int64_t threshold) {
    const ExactLuma<Group, Mode> exact(threshold);
    for (const uint8_t* const end = a + kStepBytes * n; a != end; a += 16, b += 16)
      counts = exact.Counts(counts, a, b);
    return counts;
  }
  template <int Group, int Mode>
  [[gnu::noinline]] static uint32x4_t ExactFours(uint32x4_t counts, const uint8_t* a,
                                                 const uint8_t* b, uint32x4_t fours,
                                                 int64_t threshold) {
    const ExactLuma<Group, Mode> exact(threshold);
    uint32_t set[4];
    vst1q_u32(set, fours);
    for (int k = 0; k < 4; ++k) {
      if (set[k] != 0) counts = exact.Counts(counts, a + 16 * k, b + 16 * k);
    }
    return counts;
  }

  // What the fixed-point weights of the row template's luma test add to 256 times these.
  template <int Mode>
  static constexpr int16_t Correction(int c) {
    return static_cast<int16_t>(kFixedLuma<Mode>[c] -
                                256 * CoarseWeight(kLumaWeights[Mode - 2][c]));
  }
  template <int Mode>
  static constexpr uint64_t kCorrections = uint64_t(uint16_t(Correction<Mode>(0))) |
                                           uint64_t(uint16_t(Correction<Mode>(1))) << 16 |
                                           uint64_t(uint16_t(Correction<Mode>(2))) << 32;
  static_assert(kFixedShift == kCoarseShift + 8);

  // A step's coarse test: the channels' differences, the coarse sums' differences, and the
  // lanes far above the band and inside it.
  struct CoarseStep {
    int16x8_t r0, g0, b0, r1, g1, b1;
    int32x4_t c0, c1, c2, c3;
    uint8x16_t far, band;
  };
  // The constants of a row's luma test.
  struct LumaEdges {
    int16x8_t above, below;          // coarse, of |d| / 256
    int32x4_t fineAbove, fineBelow;  // the row template's fixed point
    int16x4_t w, corrections;
    int64_t threshold;
  };
  // What the luma steps carry from one to the next: the double formula's counts (64-bit lanes),
  // the steps in a row that needed it, and the steps left to take by it alone.
  struct LumaRun {
    uint32x4_t exactCounts;
    int exactSteps, straight;
  };

  // The differences of the coarse sums (by weights k), or of their corrections to the
  // fixed-point sums of the row template (weights: kFixedLuma less 256 w).
  static int32x4_t LowSums(int16x4_t k, int16x8_t x, int16x8_t y, int16x8_t z) {
    return vmlal_lane_s16(
        vmlal_lane_s16(vmull_lane_s16(vget_low_s16(x), k, 0), vget_low_s16(y), k, 1),
        vget_low_s16(z), k, 2);
  }
  static int32x4_t HighSums(int16x4_t k, int16x8_t x, int16x8_t y, int16x8_t z) {
    return MulAddHighSigned<2>(MulAddHighSigned<1>(MulHighSigned<0>(x, k), y, k), z, k);
  }
  // 0xFF in each of 16 lanes whose |d| exceeds edge.
  static uint8x16_t Beyond(int32x4_t d0, int32x4_t d1, int32x4_t d2, int32x4_t d3, int32x4_t edge) {
    return NarrowPair(NarrowWords(vcgtq_s32(d0, edge), vcgtq_s32(d1, edge)),
                      NarrowWords(vcgtq_s32(d2, edge), vcgtq_s32(d3, edge)));
  }

  template <int Group>
  [[gnu::always_inline]] static CoarseStep Coarse(const uint8_t* a, const uint8_t* b,
                                                  const LumaEdges& e) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    const uint8x16x4_t pa = vld4q_u8(a), pb = vld4q_u8(b);
    CoarseStep t;
    t.r0 = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(pa.val[r]), vget_low_u8(pb.val[r])));
    t.g0 = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(pa.val[g]), vget_low_u8(pb.val[g])));
    t.b0 = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(pa.val[bl]), vget_low_u8(pb.val[bl])));
    t.r1 = SubWideHigh(pa.val[r], pb.val[r]);
    t.g1 = SubWideHigh(pa.val[g], pb.val[g]);
    t.b1 = SubWideHigh(pa.val[bl], pb.val[bl]);
    t.c0 = LowSums(e.w, t.r0, t.g0, t.b0);
    t.c1 = HighSums(e.w, t.r0, t.g0, t.b0);
    t.c2 = LowSums(e.w, t.r1, t.g1, t.b1);
    t.c3 = HighSums(e.w, t.r1, t.g1, t.b1);
    // |d| / 256 against the edges in 16-bit lanes.
    const int16x8_t h0 = NarrowShifted(vabsq_s32(t.c0), vabsq_s32(t.c1));
    const int16x8_t h1 = NarrowShifted(vabsq_s32(t.c2), vabsq_s32(t.c3));
    t.far = NarrowPair(vcgtq_s16(h0, e.above), vcgtq_s16(h1, e.above));
    t.band = vbicq_u8(NarrowPair(vcgtq_s16(h0, e.below), vcgtq_s16(h1, e.below)), t.far);
    return t;
  }

  // A step with a lane inside the coarse band: unless those are pairs of equal colours, the
  // fixed-point differences of the row template's test (256 c + the corrections) decide far
  // above or below their band, and each four pairs with one inside it go to the double formula.
  template <int Group, int Mode>
  [[gnu::always_inline]] static void BandStep(const uint8_t* a, const uint8_t* b,
                                              const CoarseStep& t, const LumaEdges& e,
                                              uint8x16_t& counts, LumaRun& run) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    const uint8x16x4_t pa = vld4q_u8(a), pb = vld4q_u8(b);
    const uint8x16_t equal =
        vandq_u8(vandq_u8(vceqq_u8(pa.val[r], pb.val[r]), vceqq_u8(pa.val[g], pb.val[g])),
                 vceqq_u8(pa.val[bl], pb.val[bl]));
    if (MaxLane(vreinterpretq_u32_u8(vbicq_u8(t.band, equal))) == 0) {
      counts = vsubq_u8(counts, t.far);
      run.exactSteps = 0;
      return;
    }
    const int16x4_t k = e.corrections;
    const int32x4_t f0 = vabsq_s32(vmlaq_n_s32(LowSums(k, t.r0, t.g0, t.b0), t.c0, 256));
    const int32x4_t f1 = vabsq_s32(vmlaq_n_s32(HighSums(k, t.r0, t.g0, t.b0), t.c1, 256));
    const int32x4_t f2 = vabsq_s32(vmlaq_n_s32(LowSums(k, t.r1, t.g1, t.b1), t.c2, 256));
    const int32x4_t f3 = vabsq_s32(vmlaq_n_s32(HighSums(k, t.r1, t.g1, t.b1), t.c3, 256));
    const uint8x16_t far = Beyond(f0, f1, f2, f3, e.fineAbove);
    const uint8x16_t band = vbicq_u8(vbicq_u8(Beyond(f0, f1, f2, f3, e.fineBelow), far), equal);
    const uint32x4_t exactFours = vtstq_u32(vreinterpretq_u32_u8(band), vreinterpretq_u32_u8(band));
    counts = vsubq_u8(counts, vbicq_u8(far, vreinterpretq_u8_u32(exactFours)));
    if (MaxLane(exactFours) == 0) {
      run.exactSteps = 0;
      return;
    }
    run.exactCounts = ExactFours<Group, Mode>(run.exactCounts, a, b, exactFours, e.threshold);
    // After eight such steps in a row, the next 32 by the formula straight away; one more such
    // step after them starts the next 32.
    if (++run.exactSteps == 8) {
      run.exactSteps = 7;
      run.straight = 32;
    }
  }
  // Counts the whole 16-pixel steps of a row into count (threshold 0 to 65024): by the
  // differences of the coarse sums where every pair lies outside the band, else as BandStep.
  template <int Group, int Mode>
  [[gnu::noinline]] static int64_t LumaPlanes(const uint8_t* a, const uint8_t* b, int64_t width,
                                              int64_t threshold, int64_t& count) {
    const int32_t boundary =
        static_cast<int32_t>(__builtin_sqrt(static_cast<double>(threshold)) * (1 << kCoarseShift));
    const typename Base::BandEdges fine = Base::BandEdgesOf(threshold);
    // Far above: |d| / 256 above (boundary + margin) / 256, so |d| above boundary + margin.
    // Below: |d| / 256 at most ((boundary - margin + 1) / 256) - 1, so |d| at most
    // boundary - margin (C++20's >> of a negative value rounds down).
    const int32_t farEdge = (boundary + 1 + kCoarseMargin) >> 8;
    const int32_t nearEdge = ((boundary - kCoarseMargin + 1) >> 8) - 1;
    const LumaEdges e = {vdupq_n_s16(static_cast<int16_t>(farEdge)),
                         vdupq_n_s16(static_cast<int16_t>(nearEdge)),
                         vdupq_n_s32(fine.above),
                         vdupq_n_s32(fine.below),
                         vreinterpret_s16_u64(vcreate_u64(kCoarseWeights<Mode>)),
                         vreinterpret_s16_u64(vcreate_u64(kCorrections<Mode>)),
                         threshold};
    LumaRun run = {vdupq_n_u32(0), 0, 0};
    uint32x4_t total = vdupq_n_u32(0);
    const int64_t done = WholeSteps(width);
    for (const uint8_t* const end = a + 4 * done; a != end;) {
      const uint8_t* const blockEnd = BlockEnd<kLevelBlockSteps>(a, end);
      uint8x16_t counts = vdupq_n_u8(0);
      for (; a != blockEnd; a += kStepBytes, b += kStepBytes) {
        if (run.straight > 0) {
          // The rest of the run, within the block.
          const int64_t left = (blockEnd - a) / kStepBytes;
          const int64_t n = left < run.straight ? left : run.straight;
          run.exactCounts = ExactSteps<Group, Mode>(run.exactCounts, a, b, n, threshold);
          run.straight -= static_cast<int>(n);
          a += kStepBytes * (n - 1);
          b += kStepBytes * (n - 1);
          continue;
        }
        const CoarseStep t = Coarse<Group>(a, b, e);
        if (MaxLane(vreinterpretq_u32_u8(t.band)) == 0) [[likely]] {
          counts = vsubq_u8(counts, t.far);
          run.exactSteps = 0;
        } else {
          BandStep<Group, Mode>(a, b, t, e, counts, run);
        }
      }
      total = vpadalq_u16(total, vpaddlq_u8(counts));
    }
    count += static_cast<int64_t>(SumLanes(vpaddlq_u32(total))) +
             static_cast<int64_t>(SumLanes(vreinterpretq_u64_u32(run.exactCounts)));
    return done;
  }
#endif

  template <int Group, int Mode>
  static int64_t CountBrightnessDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                     int64_t threshold) {
#if defined(__aarch64__)
    if constexpr (!IsIntegerMode(Mode)) {
      if (width >= kPlanePixels && threshold >= 0 && threshold < kMaxLevelDistance) {
        int64_t count = 0;
        const int64_t i = LumaPlanes<Group, Mode>(a, b, width, threshold, count);
        return count + Base::template CountBrightnessDiff<Group, Mode>(a + 4 * i, b + 4 * i,
                                                                       width - i, threshold);
      }
    }
#endif
    if constexpr (IsIntegerMode(Mode)) {
      if (width >= kPlanePixels && threshold >= 0 && threshold < kMaxLevelDistance) {
        int64_t root = static_cast<int64_t>(__builtin_sqrt(static_cast<double>(threshold)));
        while (root * root > threshold) --root;
        while ((root + 1) * (root + 1) <= threshold) ++root;
        int64_t count = 0;
        const int64_t i = LevelPlanes<Group, Mode>(a, b, width, static_cast<uint8_t>(root), count);
        return count + Base::template CountBrightnessDiff<Group, Mode>(a + 4 * i, b + 4 * i,
                                                                       width - i, threshold);
      }
    }
    return Base::template CountBrightnessDiff<Group, Mode>(a, b, width, threshold);
  }
};

}  // namespace
}  // namespace quillmark
