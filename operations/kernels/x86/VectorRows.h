// The row loops once over a vector type V with one 32-bit lane per pixel; each instruction set
// file supplies V (its intrinsics) and the hash gather. The portable loops take the tail, so no
// load or store reaches past the row's last pixel.
#pragma once

#include <cstdint>

#include "operations/kernels/RowKernels.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

// pshufb controls within one 16-byte lane of four pixels; -128 writes a zero byte.
struct Control16 {
  int8_t bytes[16];
};

// The grey level in the low byte of each lane copied to the group's three colour bytes.
constexpr Control16 MakeSpread(int group) {
  Control16 c{};
  for (int pixel = 0; pixel < 4; ++pixel) {
    for (int byte = 0; byte < 4; ++byte) {
      c.bytes[4 * pixel + byte] =
          byte == kFourthOffset[group] ? int8_t{-128} : static_cast<int8_t>(4 * pixel);
    }
  }
  return c;
}
template <int Group>
constexpr Control16 kSpread = MakeSpread(Group);

// Byte `offset` of each of four pixels packed into the dword `slot`.
constexpr Control16 MakeGather(int offset, int slot) {
  Control16 c{};
  for (int i = 0; i < 16; ++i) c.bytes[i] = -128;
  for (int pixel = 0; pixel < 4; ++pixel) {
    c.bytes[4 * slot + pixel] = static_cast<int8_t>(4 * pixel + offset);
  }
  return c;
}

template <int Group>
constexpr int32_t kGreyFill = static_cast<int32_t>(uint32_t{kOpaqueFourth[Group]}
                                                   << (8 * kFourthOffset[Group]));
template <int Group>
constexpr int32_t kColourBytes = static_cast<int32_t>(~(0xFFu << (8 * kFourthOffset[Group])));

// Mode 0 or 1 weights at the group's byte positions, for an unsigned-by-signed byte multiply.
template <int Group, int Mode>
constexpr int32_t kPackedWeights =
    static_cast<int32_t>((kIntegerWeights[Mode][0] << (8 * kRedOffset[Group])) |
                         (kIntegerWeights[Mode][1] << (8 * kGreenOffset[Group])) |
                         (kIntegerWeights[Mode][2] << (8 * kBlueOffset[Group])));

// (v * 10923) >> 16 equals v / 6 for every v up to 32767; sums of mode 0 stay below 1531.
constexpr int32_t kDivideBySix = 10923;

// Largest squared differences: no pair counts at or above these thresholds.
constexpr int64_t kMaxColourDistance = 3 * 255 * 255;
constexpr int64_t kMaxLevelDistance = 255 * 255;

template <class V>
struct VectorRows {
  using I = typename V::I;
  using D = typename V::D;
  static constexpr int kStep = V::kPixels;
  // Per-lane 32-bit counters are summed before they could overflow.
  static constexpr int64_t kCountBlock = int64_t{kStep} << 24;

  // The byte at `offset` of every pixel, as a 32-bit lane.
  template <int Offset>
  static I Channel(I px) {
    if constexpr (Offset == 3) {
      return V::Srl32(px, 24);
    } else if constexpr (Offset == 0) {
      return V::And(px, V::Set1(0xFF));
    } else {
      return V::And(V::Srl32(px, 8 * Offset), V::Set1(0xFF));
    }
  }

  template <int Group, int Mode>
  static I IntegerLevels(I px) {
    const I sum =
        V::Madd16(V::MaddUbs(px, V::Set1(kPackedWeights<Group, Mode>)), V::Set1(0x00010001));
    if constexpr (Mode == 0) {
      return V::MulHiU16(sum, V::Set1(kDivideBySix));
    } else {
      return V::Srl32(sum, 3);
    }
  }

  // The luma sums of the first and the second half of the pixels, operation by operation as
  // the portable formula does them.
  template <int Group, int Mode>
  static void LumaSums(I px, D& first, D& second) {
    constexpr const double* w = kLumaWeights[Mode - 2];
    const D wr = V::Set1D(w[0]), wg = V::Set1D(w[1]), wb = V::Set1D(w[2]);
    const I r = Channel<kRedOffset[Group]>(px);
    const I g = Channel<kGreenOffset[Group]>(px);
    const I b = Channel<kBlueOffset[Group]>(px);
    first = V::AddD(V::AddD(V::MulD(V::FirstToDouble(r), wr), V::MulD(V::FirstToDouble(g), wg)),
                    V::MulD(V::FirstToDouble(b), wb));
    second = V::AddD(V::AddD(V::MulD(V::SecondToDouble(r), wr), V::MulD(V::SecondToDouble(g), wg)),
                     V::MulD(V::SecondToDouble(b), wb));
  }

  template <int Src, int Dst, int Mode>
  static void GreyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    const I spread = V::Control(kSpread<Dst>);
    const I fill = V::Set1(kGreyFill<Dst>);
    int64_t i = 0;
    for (; i + kStep <= width; i += kStep) {
      const I px = V::Load(src + 4 * i);
      I levels;
      if constexpr (IsIntegerMode(Mode)) {
        levels = IntegerLevels<Src, Mode>(px);
      } else {
        D first, second;
        LumaSums<Src, Mode>(px, first, second);
        levels = V::Truncate(first, second);
      }
      V::Store(dst + 4 * i, V::Or(V::Shuffle(levels, spread), fill));
    }
    ScalarRows::GreyRow<Src, Dst, Mode>(src + 4 * i, dst + 4 * i, width - i);
  }

  template <int Group>
  static int64_t CountColourDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                 int64_t threshold) {
    if (width <= 0) return 0;
    if (threshold < 0) return width;
    if (threshold >= kMaxColourDistance) return 0;
    const I colour = V::Set1(kColourBytes<Group>);
    const I evenBytes = V::Set1(0x00FF00FF);
    const I limit = V::Set1(static_cast<int32_t>(threshold));
    const int64_t vectorEnd = width - width % kStep;
    int64_t count = 0;
    int64_t i = 0;
    while (i < vectorEnd) {
      const int64_t blockEnd = vectorEnd - i > kCountBlock ? i + kCountBlock : vectorEnd;
      I counts = V::Zero();
      for (; i < blockEnd; i += kStep) {
        const I pa = V::Load(a + 4 * i), pb = V::Load(b + 4 * i);
        const I diff = V::And(V::Or(V::SubsU8(pa, pb), V::SubsU8(pb, pa)), colour);
        const I even = V::And(diff, evenBytes), odd = V::Srl16(diff, 8);
        const I distance = V::Add32(V::Madd16(even, even), V::Madd16(odd, odd));
        counts = V::Sub32(counts, V::CmpGt32(distance, limit));
      }
      count += V::Sum32(counts);
    }
    return count + ScalarRows::CountColourDiff<Group>(a + 4 * i, b + 4 * i, width - i, threshold);
  }

  template <int Group, int Mode>
  static int64_t CountBrightnessDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                     int64_t threshold) {
    if (width <= 0) return 0;
    if constexpr (IsIntegerMode(Mode)) {
      if (threshold < 0) return width;
      if (threshold >= kMaxLevelDistance) return 0;
    }
    const int64_t vectorEnd = width - width % kStep;
    int64_t count = 0;
    int64_t i = 0;
    if constexpr (IsIntegerMode(Mode)) {
      const I limit = V::Set1(static_cast<int32_t>(threshold));
      while (i < vectorEnd) {
        const int64_t blockEnd = vectorEnd - i > kCountBlock ? i + kCountBlock : vectorEnd;
        I counts = V::Zero();
        for (; i < blockEnd; i += kStep) {
          const I d = V::Abs32(V::Sub32(IntegerLevels<Group, Mode>(V::Load(a + 4 * i)),
                                        IntegerLevels<Group, Mode>(V::Load(b + 4 * i))));
          counts = V::Sub32(counts, V::CmpGt32(V::Madd16(d, d), limit));
        }
        count += V::Sum32(counts);
      }
    } else {
      const D limit = V::Set1D(static_cast<double>(threshold));
      I counts = V::Zero();
      for (; i < vectorEnd; i += kStep) {
        D a1, a2, b1, b2;
        LumaSums<Group, Mode>(V::Load(a + 4 * i), a1, a2);
        LumaSums<Group, Mode>(V::Load(b + 4 * i), b1, b2);
        const D d1 = V::SubD(a1, b1), d2 = V::SubD(a2, b2);
        counts = V::Sub64(counts, V::CmpGtD(V::MulD(d1, d1), limit));
        counts = V::Sub64(counts, V::CmpGtD(V::MulD(d2, d2), limit));
      }
      count = V::Sum64(counts);
    }
    return count +
           ScalarRows::CountBrightnessDiff<Group, Mode>(a + 4 * i, b + 4 * i, width - i, threshold);
  }
};

}  // namespace
}  // namespace quillmark
