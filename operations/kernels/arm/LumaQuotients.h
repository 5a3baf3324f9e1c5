// The luma grey levels of modes 2 and 3 from whole-number sums by one multiply-high a lane,
// with whether each sum lies on a multiple of its divisor: for the NEON tables of both widths.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "operations/kernels/arm/NeonVector.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

// The whole-number sums times a scale that puts their divisor above 2^16: a scaled sum s times
// kLevelMultiplier over 2^47 (vqdmulh's 2^31, then the high half) is then the level in its
// high 16 bits, and its low 16 bits are zero exactly where s is a multiple of the divisor.
// With s = scale * (q * divisor + rho) and the multiplier (2^47 + e) / (scale * divisor),
// 0 <= e < scale * divisor, the product over 2^31 is q * 2^16 + rho * 2^16 / divisor + delta,
// 0 <= delta < s / 2^31 < 1: a nonzero rho adds at least 2^16 / divisor >= 1 below the high
// half, and at most 2^16 - 2^16 / divisor, below it by more than delta.
template <int Mode>
constexpr int32_t kLumaScale = Mode == 2 ? 8 : 100;
template <int Mode>
constexpr int64_t kScaledDivisor = int64_t{kWholeLumaDivisor[Mode - 2]} * kLumaScale<Mode>;
template <int Mode>
constexpr int32_t kLevelMultiplier =
    static_cast<int32_t>(((int64_t{1} << 47) + kScaledDivisor<Mode> - 1) / kScaledDivisor<Mode>);
template <int Mode>
constexpr bool ScaledLumaFits() {
  constexpr int64_t largest = 255 * kScaledDivisor<Mode>;
  for (int c = 0; c < 3; ++c) {
    const int64_t weight = int64_t{kWholeLumaWeights[Mode - 2][c]} * kLumaScale<Mode>;
    if (weight > UINT16_MAX) return false;
  }
  return kScaledDivisor<Mode> > (int64_t{1} << 16) && largest < (int64_t{1} << 31) &&
         largest * kWholeLumaDivisor[Mode - 2] < (int64_t{1} << 47);
}
static_assert(ScaledLumaFits<2>() && ScaledLumaFits<3>());

// The scaled weights of red, green and blue in lanes 0 to 2.
template <int Mode>
inline uint16x4_t ScaledLumaWeights() {
  constexpr const int32_t* w = kWholeLumaWeights[Mode - 2];
  constexpr uint64_t s = kLumaScale<Mode>;
  return vcreate_u16(s * w[0] | s * w[1] << 16 | s * w[2] << 32);
}

// levels with the lanes set in colourOnMultiple (a colour pixel whose sum lies on a multiple of
// the divisor) by the double formula; out of line, as few steps take it.
template <int Src, int Mode>
[[gnu::noinline]] uint8x16_t ColourOnMultiples(uint8x16_t levels, uint8x16_t colourOnMultiple,
                                               const uint8_t* src) {
  uint8_t out[16], lanes[16];
  vst1q_u8(out, levels);
  vst1q_u8(lanes, colourOnMultiple);
  for (int k = 0; k < 16; ++k) {
    const uint8_t* p = src + 4 * k;
    if (lanes[k] != 0)
      out[k] = GreyLevel<Mode>(p[kRedOffset[Src]], p[kGreenOffset[Src]], p[kBlueOffset[Src]]);
  }
  return vld1q_u8(out);
}

}  // namespace
}  // namespace quillmark
