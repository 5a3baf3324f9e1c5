// Byte positions of each layout group and the four grey/brightness formulas.
#pragma once

#include <cstdint>

#include "operations/kernels/Kernels.h"

namespace quillmark {
// Internal linkage: every kernel file compiles its own copy with its own instruction set, so
// the linker never swaps in a copy built for a wider CPU.
namespace {

constexpr int kRedOffset[kLayoutGroups] = {0, 1, 2};
constexpr int kGreenOffset[kLayoutGroups] = {1, 2, 1};
constexpr int kBlueOffset[kLayoutGroups] = {2, 3, 0};
// The byte that is neither red, green nor blue, and what a grey pixel holds there.
constexpr int kFourthOffset[kLayoutGroups] = {3, 0, 3};
constexpr uint8_t kOpaqueFourth[kLayoutGroups] = {255, 255, 0};

// Integer weights of modes 0 and 1: (2R + 3G + B) / 6 and (3R + 4G + B) >> 3.
constexpr uint32_t kIntegerWeights[2][3] = {{2, 3, 1}, {3, 4, 1}};
// Luma weights of modes 2 (BT.709) and 3 (BT.601), red, green, blue.
constexpr double kLumaWeights[2][3] = {{0.2126, 0.7152, 0.0722}, {0.299, 0.587, 0.114}};

constexpr bool IsIntegerMode(int mode) {
  return mode < 2;
}

// Modes 0 and 1: the grey level, 0 to 255.
template <int Mode>
constexpr uint32_t IntegerLevel(uint32_t r, uint32_t g, uint32_t b) {
  static_assert(Mode == 0 || Mode == 1);
  const uint32_t sum =
      kIntegerWeights[Mode][0] * r + kIntegerWeights[Mode][1] * g + kIntegerWeights[Mode][2] * b;
  if constexpr (Mode == 0) {
    return sum / 6;
  } else {
    return sum >> 3;
  }
}

// Modes 2 and 3: red and green terms first, blue last, every operation rounded on its own.
template <int Mode>
constexpr double LumaSum(uint32_t r, uint32_t g, uint32_t b) {
  static_assert(Mode == 2 || Mode == 3);
  constexpr const double* w = kLumaWeights[Mode - 2];
  const double red = static_cast<double>(r) * w[0];
  const double green = static_cast<double>(g) * w[1];
  const double blue = static_cast<double>(b) * w[2];
  return (red + green) + blue;
}

// The grey level of every mode; the luma sums are truncated toward zero.
template <int Mode>
constexpr uint8_t GreyLevel(uint32_t r, uint32_t g, uint32_t b) {
  if constexpr (IsIntegerMode(Mode)) {
    return static_cast<uint8_t>(IntegerLevel<Mode>(r, g, b));
  } else {
    return static_cast<uint8_t>(static_cast<int>(LumaSum<Mode>(r, g, b)));
  }
}

}  // namespace
}  // namespace quillmark
