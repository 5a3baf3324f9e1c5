// 32-bit ARM: the luma modes (2 and 3) 16 pixels a step. ARMv7's NEON has no double lanes and
// its VFP unit works one double at a time, so these loops decide nearly every pixel from
// whole-number sums (kWholeLumaWeights) in 32-bit lanes, exactly, and leave the few others to
// the double formula.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "operations/kernels/arm/LumaQuotients.h"
#include "operations/kernels/arm/NeonVector.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

// The brightness counts by whole numbers: n, the difference of two pixels' whole-number sums, is
// the divisor times the exact difference of the decimal weights' sums, and the double formula's
// difference d lies within 1e-13 of n / divisor. So where n^2 differs from threshold x
// divisor^2, by at least 1, d^2 lies on the same side of threshold as n^2 / divisor^2 (which is
// at least 1e-8 away); that is |n| > root or not, root the integer square root of threshold x
// divisor^2. Only |n| = root, where the threshold is a square, is the double formula's.
template <int Mode>
constexpr int64_t kSquaredDivisor =
    int64_t{kWholeLumaDivisor[Mode - 2]} * kWholeLumaDivisor[Mode - 2];
static_assert(255 * int64_t{kWholeLumaDivisor[0]} < INT32_MAX);

// The double formula without conversions, on the VFP unit: a channel byte masked in its 64-bit
// lane, all else zero, reads as the subnormal double byte x 2^(8 x offset - 1074); times its
// weight scaled by 2^(1074 - 8 x offset - 64) it is byte x weight x 2^-64, rounded as the
// formula rounds byte x weight (both normal, a power of two apart). Sums and differences are
// then the formula's times 2^-64. These run at square thresholds k^2 only, where the formula's
// d^2 > k^2 exactly where |d| > k: a double d >= k + ulp(k) squares to at least k^2 + 2k ulp(k),
// more than half an ulp above k^2, and d <= k to at most k^2; for k = 0 where d != 0 (every sum
// a multiple of 2^-56, so d^2 >= 2^-112).
constexpr int kSubnormalShift = 64;
constexpr double Power2(int e) {
  double x = 1.0;
  for (; e > 0; --e) x *= 2.0;
  for (; e < 0; ++e) x /= 2.0;
  return x;
}
template <int Mode, int Channel, int Offset>
constexpr double kSubnormalWeight = kLumaWeights[Mode - 2][Channel] *
                                    Power2(1074 - 8 * Offset - kSubnormalShift);
constexpr double kSumUnit = Power2(-kSubnormalShift);
// FPSCR's flush-to-zero bit: set, subnormal operands would read as zero.
constexpr uint32_t kFlushToZero = uint32_t{1} << 24;

template <class Base>
struct Neon32LumaRows : Base {
  static constexpr int64_t kLumaStep = 16;
  static constexpr int64_t kLumaStepBytes = 4 * kLumaStep;

  // 0xFF in each grey lane (given as 0xFF) whose grey (v, v, v) the luma formula gives the level
  // v - 1, else 0: byte v / 8 of the bitmap, bit v % 8 of it; other lanes look up past it.
  template <int Mode>
  [[gnu::always_inline]] static uint8x16_t LoweredGreys(uint8x16_t v, uint8x16_t grey,
                                                        uint8x8x4_t bitmap) {
    const uint8x16_t index = vornq_u8(vshrq_n_u8(v, 3), grey);
    const uint8x16_t byte =
        vcombine_u8(vtbl4_u8(bitmap, vget_low_u8(index)), vtbl4_u8(bitmap, vget_high_u8(index)));
    const int8x16_t bit = vreinterpretq_s8_u8(vandq_u8(v, vdupq_n_u8(7)));
    return vtstq_u8(byte, vshlq_u8(vdupq_n_u8(1), bit));
  }

  // Whether any byte of v is nonzero.
  [[gnu::always_inline]] static bool AnyLane(uint8x16_t v) {
    const uint32x2_t halves = vreinterpret_u32_u8(vorr_u8(vget_low_u8(v), vget_high_u8(v)));
    return vget_lane_u32(vpmax_u32(halves, halves), 0) != 0;
  }

  // The 16-bit lanes of a and b narrowed to bytes (Saturate: to 255 at most, so that no nonzero
  // lane becomes 0) in one register, written out: GCC narrows into two registers apart and then
  // moves them together.
  template <bool Saturate>
  [[gnu::always_inline]] static uint8x16_t Narrow(uint16x8_t a, uint16x8_t b) {
    uint8x16_t bytes;
    if constexpr (Saturate) {
      __asm__("vqmovn.u16 %e0, %q1\n\tvqmovn.u16 %f0, %q2" : "=&w"(bytes) : "w"(a), "w"(b));
    } else {
      __asm__("vmovn.i16 %e0, %q1\n\tvmovn.i16 %f0, %q2" : "=&w"(bytes) : "w"(a), "w"(b));
    }
    return bytes;
  }

  // 16 grey pixels: the level in the three colour bytes, fill in the fourth, at FourthOffset.
  // Written out, as vst4q_u8 would be: GCC builds its register quadruple on the stack.
  template <int FourthOffset>
  [[gnu::always_inline]] static void StoreGrey(uint8_t*& dst, uint8x16_t level, uint8x16_t fill) {
    static_assert(FourthOffset == 0 || FourthOffset == 3);
    register uint8x16_t p0 asm("q8") = FourthOffset == 0 ? fill : level;
    register uint8x16_t p1 asm("q9") = level;
    register uint8x16_t p2 asm("q10") = level;
    register uint8x16_t p3 asm("q11") = FourthOffset == 3 ? fill : level;
    __asm__ volatile(
        "vst4.8 {d16, d18, d20, d22}, [%0]!\n\t"
        "vst4.8 {d17, d19, d21, d23}, [%0]!"
        : "+r"(dst)
        : "w"(p0), "w"(p1), "w"(p2), "w"(p3)
        : "memory");
  }

  // Greys the whole 16-pixel steps of a row; returns the pixels done. Each level is the
  // quotient of the whole-number sum, less one for a grey the bitmap lowers (a grey's sum is
  // always a multiple); a colour pixel on a multiple takes the double formula. src and dst may
  // be the same row.
  template <int Src, int Mode, int FourthOffset>
  [[gnu::noinline]] static int64_t LumaGreyPlanes(const uint8_t* src, uint8_t* dst, int64_t width,
                                                  uint8_t fourth) {
    const uint8x16_t fill = vdupq_n_u8(fourth);
    const uint16x4_t weights = ScaledLumaWeights<Mode>();
    const int32x2_t multiplier = vdup_n_s32(kLevelMultiplier<Mode>);
    const auto* map = reinterpret_cast<const uint8_t*>(&kLoweredGreys<Mode>);
    const uint8x8x4_t bitmap = {
        {vld1_u8(map), vld1_u8(map + 8), vld1_u8(map + 16), vld1_u8(map + 24)}};
    const int64_t done = width < kLumaStep ? 0 : width - width % kLumaStep;
    for (const uint8_t* const end = src + 4 * done; src != end; src += kLumaStepBytes) {
      const uint8x16x4_t px = vld4q_u8(src);
      const uint8x16_t r = px.val[kRedOffset[Src]], g = px.val[kGreenOffset[Src]];
      const uint8x16_t b = px.val[kBlueOffset[Src]];
      const uint8x16_t grey = vandq_u8(vceqq_u8(r, g), vceqq_u8(g, b));
      // Per 32-bit lane of the scaled sums over the divisor: the level in the high half, zero
      // in the low one on a multiple. Eight pixels at a time, to keep the registers few.
      const auto half = [&](uint8x8_t rr, uint8x8_t gg, uint8x8_t bb) {
        const uint16x8_t r16 = vmovl_u8(rr), g16 = vmovl_u8(gg), b16 = vmovl_u8(bb);
        const auto sums = [&](uint16x4_t r4, uint16x4_t g4, uint16x4_t b4) {
          const uint32x4_t s = vmlal_lane_u16(
              vmlal_lane_u16(vmull_lane_u16(r4, weights, 0), g4, weights, 1), b4, weights, 2);
          return vreinterpretq_u16_s32(vqdmulhq_lane_s32(vreinterpretq_s32_u32(s), multiplier, 0));
        };
        return vuzpq_u16(sums(vget_low_u16(r16), vget_low_u16(g16), vget_low_u16(b16)),
                         sums(vget_high_u16(r16), vget_high_u16(g16), vget_high_u16(b16)));
      };
      const uint16x8x2_t x0 = half(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b));
      const uint16x8x2_t x1 = half(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b));
      uint8x16_t levels = Narrow<false>(x0.val[1], x1.val[1]);
      const uint8x16_t remainders = Narrow<true>(x0.val[0], x1.val[0]);
      levels = vaddq_u8(levels, LoweredGreys<Mode>(levels, grey, bitmap));
      const uint8x16_t colourOnMultiple = vceqq_u8(vorrq_u8(remainders, grey), vdupq_n_u8(0));
      if (AnyLane(colourOnMultiple)) [[unlikely]]
        levels = ColourOnMultiples<Src, Mode>(levels, colourOnMultiple, src);
      StoreGrey<FourthOffset>(dst, levels, fill);
    }
    return done;
  }

  template <int Src, int Dst, int Mode>
  static void GreyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    if constexpr (IsIntegerMode(Mode)) {
      Base::template GreyRow<Src, Dst, Mode>(src, dst, width);
    } else {
      const int64_t i =
          LumaGreyPlanes<Src, Mode, kFourthOffset[Dst]>(src, dst, width, kOpaqueFourth[Dst]);
      Base::template GreyRow<Src, Dst, Mode>(src + 4 * i, dst + 4 * i, width - i);
    }
  }
  template <int Src, int Dst, int Mode>
  static void GreyCopyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    if constexpr (IsIntegerMode(Mode)) {
      Base::template GreyCopyRow<Src, Dst, Mode>(src, dst, width);
    } else {
      GreyRow<Src, Dst, Mode>(src, dst, width);
    }
  }

  // Counts the pixel pairs of the 16-pixel steps from a to end by the double formula on the VFP
  // unit, into 64-bit lanes, at a square threshold (limit: the bits of its root, in the sums'
  // unit).
  template <int Group, int Mode>
  [[gnu::noinline]] static uint64x2_t ExactLumaSteps(const uint8_t* a, const uint8_t* b,
                                                     const uint8_t* end, uint64x2_t limit,
                                                     uint64x2_t counts) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    const uint32_t fpscr = __builtin_arm_get_fpscr();
    if (fpscr & kFlushToZero) [[unlikely]] {
      __asm__ volatile("vmsr fpscr, %0" ::"r"(fpscr & ~kFlushToZero) : "memory");
    }
    const uint64x2_t mr = vdupq_n_u64(uint64_t{0xFF} << (8 * r));
    const uint64x2_t mg = vdupq_n_u64(uint64_t{0xFF} << (8 * g));
    const uint64x2_t mb = vdupq_n_u64(uint64_t{0xFF} << (8 * bl));
    const double wr = kSubnormalWeight<Mode, 0, r>, wg = kSubnormalWeight<Mode, 1, g>;
    const double wb = kSubnormalWeight<Mode, 2, bl>;
    // The luma sums of the pixels in the low halves of p's two lanes.
    const auto sums = [&](uint64x2_t p, double& first, double& second) {
      const uint64x2_t pr = vandq_u64(p, mr), pg = vandq_u64(p, mg), pb = vandq_u64(p, mb);
      const auto lane = [](uint64x1_t v) { return __builtin_bit_cast(double, v); };
      first =
          (lane(vget_low_u64(pr)) * wr + lane(vget_low_u64(pg)) * wg) + lane(vget_low_u64(pb)) * wb;
      second = (lane(vget_high_u64(pr)) * wr + lane(vget_high_u64(pg)) * wg) +
               lane(vget_high_u64(pb)) * wb;
    };
    // Doubles of one sign order as their bits: limit - d as bits has its sign bit set where
    // |d| > k for positive d, and where |d| <= k for negative d, which sets d's own. The two
    // differences written into the halves of one register by hand: GCC moves them there.
    const auto counted = [&](double a0, double b0, double a1, double b1) {
      uint64x2_t d;
      __asm__("vsub.f64 %e0, %P1, %P2\n\tvsub.f64 %f0, %P3, %P4"
              : "=&w"(d)
              : "w"(a0), "w"(b0), "w"(a1), "w"(b1));
      return veorq_u64(vsubq_u64(limit, d), d);
    };
    for (; a != end; a += 16, b += 16) {
      const uint64x2_t pa = vreinterpretq_u64_u8(vld1q_u8(a));
      const uint64x2_t pb = vreinterpretq_u64_u8(vld1q_u8(b));
      double a0, a2, b0, b2, a1, a3, b1, b3;
      sums(pa, a0, a2);
      sums(pb, b0, b2);
      sums(vshrq_n_u64(pa, 32), a1, a3);
      sums(vshrq_n_u64(pb, 32), b1, b3);
      counts = vsraq_n_u64(counts, counted(a0, b0, a2, b2), 63);
      counts = vsraq_n_u64(counts, counted(a1, b1, a3, b3), 63);
    }
    // The counts through the asm, so that no difference is left for after it.
    if (fpscr & kFlushToZero) [[unlikely]] {
      __asm__ volatile("vmsr fpscr, %1"
                       : "+w"(counts)
                       : "r"(__builtin_arm_get_fpscr() | kFlushToZero)
                       : "memory");
    }
    return counts;
  }

  // The magnitudes |n| of the 16 pairs of a step, four at a time.
  template <int Group, int Mode>
  [[gnu::always_inline]] static uint32x4x4_t Magnitudes(const uint8x16x4_t& pa,
                                                        const uint8x16x4_t& pb) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    constexpr const int32_t* w = kWholeLumaWeights[Mode - 2];
    const int16x4_t weights =
        vcreate_s16(uint64_t(w[0]) | uint64_t(w[1]) << 16 | uint64_t(w[2]) << 32);
    // The channels' differences, as 16-bit lanes of the first and last eight pixels.
    const auto difference = [&](int c, bool high) {
      const uint8x16_t x = pa.val[c], y = pb.val[c];
      return vreinterpretq_s16_u16(high ? vsubl_u8(vget_high_u8(x), vget_high_u8(y))
                                        : vsubl_u8(vget_low_u8(x), vget_low_u8(y)));
    };
    const int16x8_t r0 = difference(r, false), r1 = difference(r, true);
    const int16x8_t g0 = difference(g, false), g1 = difference(g, true);
    const int16x8_t b0 = difference(bl, false), b1 = difference(bl, true);
    const auto magnitude = [&](int16x4_t dr, int16x4_t dg, int16x4_t db) {
      const int32x4_t n = vmlal_lane_s16(
          vmlal_lane_s16(vmull_lane_s16(dr, weights, 0), dg, weights, 1), db, weights, 2);
      return vreinterpretq_u32_s32(vabsq_s32(n));
    };
    return {{magnitude(vget_low_s16(r0), vget_low_s16(g0), vget_low_s16(b0)),
             magnitude(vget_high_s16(r0), vget_high_s16(g0), vget_high_s16(b0)),
             magnitude(vget_low_s16(r1), vget_low_s16(g1), vget_low_s16(b1)),
             magnitude(vget_high_s16(r1), vget_high_s16(g1), vget_high_s16(b1))}};
  }

  // Whether a pair of the step at a and b with n = 0 holds two different colours: at threshold
  // 0 the boundary is n = 0, which equal colours (d = 0) meet as well.
  template <int Group, int Mode>
  [[gnu::noinline]] static bool DifferentOnZero(const uint8_t* a, const uint8_t* b) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    const uint8x16x4_t pa = vld4q_u8(a), pb = vld4q_u8(b);
    const uint32x4x4_t n = Magnitudes<Group, Mode>(pa, pb);
    const auto zero = [](uint32x4_t x, uint32x4_t y) {
      return vmovn_u16(vcombine_u16(vmovn_u32(vceqq_u32(x, vdupq_n_u32(0))),
                                    vmovn_u32(vceqq_u32(y, vdupq_n_u32(0)))));
    };
    const uint8x16_t onZero = vcombine_u8(zero(n.val[0], n.val[1]), zero(n.val[2], n.val[3]));
    const uint8x16_t equal =
        vandq_u8(vandq_u8(vceqq_u8(pa.val[r], pb.val[r]), vceqq_u8(pa.val[g], pb.val[g])),
                 vceqq_u8(pa.val[bl], pb.val[bl]));
    return AnyLane(vbicq_u8(onZero, equal));
  }

  // Counts the whole 16-pixel steps of a row (threshold 0 to 65024) into count; returns the
  // pixels done. Square: the threshold is a square, so pairs with |n| = root may count; a step
  // with one goes to the double formula, and so, after two such steps in a row, do the next
  // kExactRunSteps whole.
  static constexpr int64_t kExactRunSteps = 64;
  template <int Group, int Mode, bool Square>
  [[gnu::noinline]] static int64_t LumaCountPlanes(const uint8_t* a, const uint8_t* b,
                                                   int64_t width, int32_t root, uint64x2_t limit,
                                                   int64_t& count) {
    const uint32x4_t bound = vdupq_n_u32(static_cast<uint32_t>(root));
    uint64x2_t exact = vdupq_n_u64(0);
    uint64_t far = 0;
    const int64_t done = width < kLumaStep ? 0 : width - width % kLumaStep;
    const uint8_t* const end = a + 4 * done;
    bool afterExact = false;
    while (a != end) {
      // 32-bit lane counters, each step adding at most 4 to a lane: summed every 2^24 steps.
      const int64_t steps = (end - a) / kLumaStepBytes;
      const uint8_t* const blockEnd = a + kLumaStepBytes * (steps < (1 << 24) ? steps : (1 << 24));
      uint32x4_t counts = vdupq_n_u32(0);
      while (a != blockEnd) {
        const uint32x4x4_t n = Magnitudes<Group, Mode>(vld4q_u8(a), vld4q_u8(b));
        const uint32x4_t n0 = n.val[0], n1 = n.val[1], n2 = n.val[2], n3 = n.val[3];
        if constexpr (Square) {
          const uint32x4_t on = vorrq_u32(vorrq_u32(vceqq_u32(n0, bound), vceqq_u32(n1, bound)),
                                          vorrq_u32(vceqq_u32(n2, bound), vceqq_u32(n3, bound)));
          if (AnyLane(vreinterpretq_u8_u32(on))) [[unlikely]] {
            if (root != 0 || DifferentOnZero<Group, Mode>(a, b)) {
              const int64_t left = (blockEnd - a) / kLumaStepBytes;
              const int64_t run = afterExact ? (left < kExactRunSteps ? left : kExactRunSteps) : 1;
              exact = ExactLumaSteps<Group, Mode>(a, b, a + run * kLumaStepBytes, limit, exact);
              a += run * kLumaStepBytes;
              b += run * kLumaStepBytes;
              afterExact = true;
              continue;
            }
          }
          afterExact = false;
        }
        counts = vsubq_u32(counts, vcgtq_u32(n0, bound));
        counts = vsubq_u32(counts, vcgtq_u32(n1, bound));
        counts = vsubq_u32(counts, vcgtq_u32(n2, bound));
        counts = vsubq_u32(counts, vcgtq_u32(n3, bound));
        a += kLumaStepBytes;
        b += kLumaStepBytes;
      }
      far += vgetq_lane_u64(vpaddlq_u32(counts), 0) + vgetq_lane_u64(vpaddlq_u32(counts), 1);
    }
    count += static_cast<int64_t>(far + vgetq_lane_u64(exact, 0) + vgetq_lane_u64(exact, 1));
    return done;
  }

  template <int Group, int Mode>
  static int64_t CountBrightnessDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                     int64_t threshold) {
    if constexpr (!IsIntegerMode(Mode)) {
      if (width >= kLumaStep && threshold >= 0 && threshold < kMaxLevelDistance) {
        const int64_t scaled = threshold * kSquaredDivisor<Mode>;
        int64_t root = static_cast<int64_t>(__builtin_sqrt(static_cast<double>(scaled)));
        while (root * root > scaled) --root;
        while ((root + 1) * (root + 1) <= scaled) ++root;
        // The root of the threshold (where it is a square) in the sums' unit of ExactLumaSteps,
        // as bits.
        const double limit = __builtin_sqrt(static_cast<double>(threshold)) * kSumUnit;
        const uint64x2_t limitBits = vdupq_n_u64(__builtin_bit_cast(uint64_t, limit));
        int64_t count = 0;
        const int64_t i = root * root == scaled
                              ? LumaCountPlanes<Group, Mode, true>(
                                    a, b, width, static_cast<int32_t>(root), limitBits, count)
                              : LumaCountPlanes<Group, Mode, false>(
                                    a, b, width, static_cast<int32_t>(root), limitBits, count);
        return count + Base::template CountBrightnessDiff<Group, Mode>(a + 4 * i, b + 4 * i,
                                                                       width - i, threshold);
      }
    }
    return Base::template CountBrightnessDiff<Group, Mode>(a, b, width, threshold);
  }
};

}  // namespace
}  // namespace quillmark
