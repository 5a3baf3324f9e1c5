// What the x86 vector types share for the luma counts: the pairs' test in whole numbers, and
// for the runs by the double formula without conversions, the scaled weights and the MXCSR
// state they need.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "operations/kernels/PixelFormulas.h"
#include "operations/kernels/VectorRows.h"

namespace quillmark {
// Internal linkage, as PixelFormulas.h: each kernel file keeps its own copy.
namespace {

// The luma pairs in whole numbers, m, as the row template's LumaTail decides them (which says
// why that is exact): |m| above `above` counts, any other |m| does not, but for |m| = `below`
// (a square threshold's root, else -1), which only the double formula decides.
static_assert(kWholeLumaWeights[0][1] < INT16_MAX && kWholeLumaWeights[1][1] < INT16_MAX);
struct WholeLumaEdges {
  int32_t above, below;
};
template <int Mode>
WholeLumaEdges WholeLumaEdgesOf(int64_t threshold) {
  const int64_t divisor = kWholeLumaDivisor[Mode - 2];
  const int64_t target = threshold * divisor * divisor;  // threshold 0 to 65024
  int64_t root = static_cast<int64_t>(__builtin_sqrt(static_cast<double>(target)));
  while (root * root > target) --root;
  while ((root + 1) * (root + 1) <= target) ++root;
  return {static_cast<int32_t>(root), root * root == target ? static_cast<int32_t>(root) : -1};
}

// The runs by the double formula: a channel byte at bit 8 * offset of a 64-bit lane, all else zero,
// reads as the subnormal double byte * 2^(8 * offset - 1074). Times its weight scaled by 2^(1074 -
// 8 * offset - kExactShift) it gives byte * weight * 2^-kExactShift, rounded as byte * weight is: a
// power of two apart, both in the normal range (nonzero products at least 2^-68, nonzero
// differences of their sums at least 2^-120). So the sums, differences and squares are the
// formula's in units of 2^-kExactShift (the squares in the square of it), and compare with the
// threshold in that unit as the formula's do.
constexpr int kExactShift = 64;
constexpr double Pow2(int e) {
  double x = 1.0;
  for (; e > 0; --e) x *= 2.0;
  return x;
}
template <int Mode, int Channel, int Offset>
constexpr double kByteWeight = kLumaWeights[Mode - 2][Channel] *
                               Pow2(1074 - 8 * Offset - kExactShift);
static_assert(kLumaWeights[0][0] < 1.0 && kLumaWeights[0][1] < 1.0 && kLumaWeights[0][2] < 1.0 &&
              kLumaWeights[1][0] < 1.0 && kLumaWeights[1][1] < 1.0 && kLumaWeights[1][2] < 1.0);
static_assert(1074 - kExactShift <= 1024);  // every scaled weight below 2^1024
constexpr double kExactSquareUnit = 1.0 / Pow2(2 * kExactShift);

// The runs need subnormal operands read as such, and their denormal operands must not trap: a
// host may have set MXCSR otherwise. Set for the first run, and put back when this goes, with
// the flags raised meanwhile but the denormal one, which only those operands raise.
class SubnormalLumaState {
 public:
  SubnormalLumaState() = default;
  SubnormalLumaState(const SubnormalLumaState&) = delete;
  SubnormalLumaState& operator=(const SubnormalLumaState&) = delete;
  ~SubnormalLumaState() {
    if (!entered_) return;
    const unsigned now = _mm_getcsr(), put = saved_ | (now & kFlagsButDenormal);
    if (put != now) _mm_setcsr(put);
  }
  void Enter() {
    if (entered_) return;
    entered_ = true;
    saved_ = _mm_getcsr();
    if ((saved_ & (kDenormalsAreZero | kDenormalMask)) != kDenormalMask)
      _mm_setcsr((saved_ & ~kDenormalsAreZero) | kDenormalMask);
  }

 private:
  // MXCSR: subnormal operands read as zero; the denormal exception masked; the status flags.
  static constexpr unsigned kDenormalsAreZero = 0x40, kDenormalMask = 0x100;
  static constexpr unsigned kFlagsButDenormal = 0x3D;
  bool entered_ = false;
  unsigned saved_ = 0;
};

}  // namespace
}  // namespace quillmark
