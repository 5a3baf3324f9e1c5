// Row loops of 16 pixels a step for the integer grey modes, the colour distance and the
// integer brightness modes: a four-way deinterleaving load gives each channel as 16 bytes, the
// weights are widening multiply-accumulates, and a deinterleaving store writes grey pixels.
// Each row falls back to Base for what is left and for the cases these do not take.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "operations/kernels/arm/NeonVector.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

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
      const uint8x16_t level = IntegerLevels16<Src, Mode>(vld4q_u8(src));
      uint8x16x4_t out = {{level, level, level, level}};
      out.val[FourthOffset] = fill;
      vst4q_u8(dst, out);
      dst += kStepBytes;
    }
    return done;
  }

  template <int Src, int Dst, int Mode>
  static void GreyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    if constexpr (IsIntegerMode(Mode)) {
      const int64_t i =
          GreyPlanes<Src, Mode, kFourthOffset[Dst]>(src, dst, width, kOpaqueFourth[Dst]);
      Base::template GreyRow<Src, Dst, Mode>(src + 4 * i, dst + 4 * i, width - i);
    } else {
      Base::template GreyRow<Src, Dst, Mode>(src, dst, width);
    }
  }
  // Advanced SIMD has no stores around the caches: a written row is greyed as any other.
  template <int Src, int Dst, int Mode>
  static void GreyCopyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    if constexpr (IsIntegerMode(Mode)) {
      GreyRow<Src, Dst, Mode>(src, dst, width);
    } else {
      Base::template GreyCopyRow<Src, Dst, Mode>(src, dst, width);
    }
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
      const int64_t steps = (end - a) / kStepBytes;
      const uint8_t* const blockEnd =
          a + kStepBytes * (steps < kColourBlockSteps ? steps : kColourBlockSteps);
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
      const int64_t steps = (end - a) / kStepBytes;
      const uint8_t* const blockEnd =
          a + kStepBytes * (steps < kLevelBlockSteps ? steps : kLevelBlockSteps);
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

  template <int Group, int Mode>
  static int64_t CountBrightnessDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                     int64_t threshold) {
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
