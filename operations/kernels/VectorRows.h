// The row loops once over a vector type V with one 32-bit lane per pixel; each instruction set
// file supplies V (its intrinsics) and the hash gather. The portable loops take the tail, so no
// load or store reaches past the row's last pixel.
#pragma once

#include <climits>
#include <cstdint>
#include <type_traits>

#include "operations/kernels/RowKernels.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

// Byte shuffle controls (pshufb, tbl) within one 16-byte lane of four pixels; -128 writes a
// zero byte.
struct Control16 {
  int8_t bytes[16];
};

// The grey level in byte `from` of each lane (the low one unless said) copied to the group's
// three colour bytes; the fourth byte zero, or, where the group's grey pixels have it opaque
// and `fourth` is given, byte `fourth` of the lane.
constexpr Control16 MakeSpread(int group, int from = 0, int fourth = -1) {
  Control16 c{};
  for (int pixel = 0; pixel < 4; ++pixel) {
    for (int byte = 0; byte < 4; ++byte) {
      c.bytes[4 * pixel + byte] = static_cast<int8_t>(4 * pixel + from);
    }
    c.bytes[4 * pixel + kFourthOffset[group]] = fourth >= 0 && kOpaqueFourth[group] != 0
                                                    ? static_cast<int8_t>(4 * pixel + fourth)
                                                    : int8_t{-128};
  }
  return c;
}

// Byte `offset` of each of four pixels packed into the dword `slot`, or, for `ownDword`, into
// the low byte of the pixel's own dword.
constexpr Control16 MakeGather(int offset, int slot, bool ownDword = false) {
  Control16 c{};
  for (int i = 0; i < 16; ++i) c.bytes[i] = -128;
  for (int pixel = 0; pixel < 4; ++pixel) {
    c.bytes[ownDword ? 4 * pixel : 4 * slot + pixel] = static_cast<int8_t>(4 * pixel + offset);
  }
  return c;
}

// What a grey pixel of a destination group holds besides its level: the shuffle that spreads
// the level to the colour bytes (from byte 2 of the lane and the opaque fourth byte from byte 3:
// spreadWord), the fourth byte as a lane, and that byte alone.
struct GreyDestination {
  Control16 spread, spreadWord;
  int32_t fill;
  int fourthOffset;
  uint8_t fourth;
};
constexpr GreyDestination MakeGreyDestination(int group) {
  return {MakeSpread(group), MakeSpread(group, 2, 3),
          static_cast<int32_t>(uint32_t{kOpaqueFourth[group]} << (8 * kFourthOffset[group])),
          kFourthOffset[group], kOpaqueFourth[group]};
}
template <int Group>
constexpr GreyDestination kGreyDestination = MakeGreyDestination(Group);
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

// Luma weights in units of 2^-23, each within half a unit. A pixel's fixed-point sum then lies
// within 383 units (255 * 3 / 2) of the exact sum of the double weights, and the double
// formula within 1e-13 of that; a fixed sum farther than kFixedMargin units from the nearest
// integer (or threshold boundary) decides as the double formula would. Sums stay below 2^31.
constexpr int kFixedShift = 23;
constexpr int32_t kFixedOne = int32_t{1} << kFixedShift;
constexpr int32_t kFixedMargin = 1024;
static_assert((2 * kFixedMargin & (2 * kFixedMargin - 1)) == 0);
constexpr int32_t FixedWeight(double w) {
  return static_cast<int32_t>(w * static_cast<double>(kFixedOne) + 0.5);
}
template <int Mode>
constexpr int32_t kFixedLuma[3] = {FixedWeight(kLumaWeights[Mode - 2][0]),
                                   FixedWeight(kLumaWeights[Mode - 2][1]),
                                   FixedWeight(kLumaWeights[Mode - 2][2])};
static_assert(255 * (int64_t{kFixedLuma<2>[0]} + kFixedLuma<2>[1] + kFixedLuma<2>[2]) < INT32_MAX);
static_assert(255 * (int64_t{kFixedLuma<3>[0]} + kFixedLuma<3>[1] + kFixedLuma<3>[2]) < INT32_MAX);

// Bit v set: the luma formula gives grey (v, v, v) the level v - 1. Such pixels sit on an
// integer, so the fixed-point sum cannot tell.
struct Bitmap256 {
  Control16 low, high;  // bytes 0-15 and 16-31
};
template <int Mode>
constexpr Bitmap256 MakeLoweredGreys() {
  Bitmap256 map{};
  for (int v = 0; v < 256; ++v) {
    if (GreyLevel<Mode>(v, v, v) == v) continue;
    Control16& half = v < 128 ? map.low : map.high;
    half.bytes[(v >> 3) & 15] = static_cast<int8_t>(half.bytes[(v >> 3) & 15] | (1 << (v & 7)));
  }
  return map;
}
template <int Mode>
constexpr Bitmap256 kLoweredGreys = MakeLoweredGreys<Mode>();
constexpr Control16 kBitOfIndex = {{1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0}};
// Added to a byte index so that only the lane's low byte is looked up.
constexpr int32_t kLowByteOnly = static_cast<int32_t>(0x80808000u);

// The bitmap as one word per lane of a vector of `Lanes` 32-bit lanes (8 or 16), for a lookup
// by the lane's low bits: bit k of word j is grey Lanes * k + j.
template <int Lanes>
struct LoweredGreyWords {
  uint32_t words[Lanes];
};
template <int Mode, int Lanes>
constexpr LoweredGreyWords<Lanes> MakeLoweredGreyWords() {
  static_assert(Lanes == 8 || Lanes == 16);
  LoweredGreyWords<Lanes> map{};
  for (int v = 0; v < 256; ++v) {
    if (GreyLevel<Mode>(v, v, v) != v) map.words[v % Lanes] |= uint32_t{1} << (v / Lanes);
  }
  return map;
}
template <int Mode, int Lanes>
constexpr LoweredGreyWords<Lanes> kLoweredGreyWords = MakeLoweredGreyWords<Mode, Lanes>();

// Modes 2 and 3 in whole numbers: the decimals of the double weights over their divisor. The
// double formula lies within 1e-13 of the exact quotient, so it truncates to the integer sum's
// quotient wherever the sum is no multiple of the divisor; on a multiple it gives that level
// or the one below: a grey pixel the bitmap's, any other the double formula's.
constexpr int32_t kWholeLumaWeights[2][3] = {{2126, 7152, 722}, {299, 587, 114}};
constexpr int32_t kWholeLumaDivisor[2] = {10000, 1000};
constexpr bool WholeWeightsMatch(int m) {
  for (int c = 0; c < 3; ++c) {
    const double d = kLumaWeights[m][c] * kWholeLumaDivisor[m] - kWholeLumaWeights[m][c];
    if (d > 1e-9 || d < -1e-9) return false;
  }
  return kWholeLumaWeights[m][0] + kWholeLumaWeights[m][1] + kWholeLumaWeights[m][2] ==
         kWholeLumaDivisor[m];
}
static_assert(WholeWeightsMatch(0) && WholeWeightsMatch(1));
// The weights of the bytes at offsets 0 and 2 (even) or 1 and 3 (odd), as 16-bit pairs.
constexpr int32_t WholeWeightAt(int group, int mode, int offset) {
  const int32_t* w = kWholeLumaWeights[mode - 2];
  return offset == kRedOffset[group]     ? w[0]
         : offset == kGreenOffset[group] ? w[1]
         : offset == kBlueOffset[group]  ? w[2]
                                         : 0;
}
template <int Group, int Mode>
constexpr int32_t kEvenLumaWeights = WholeWeightAt(Group, Mode, 0) | WholeWeightAt(Group, Mode, 2)
                                                                         << 16;
template <int Group, int Mode>
constexpr int32_t kOddLumaWeights = WholeWeightAt(Group, Mode, 1) | WholeWeightAt(Group, Mode, 3)
                                                                        << 16;
// The divisor's reciprocal, rounded up to a float: a sum s below 2^24 times it lies in
// [s / divisor, s / divisor + 2^-15], and rounded to a float still truncates to the quotient.
constexpr float RoundedUpReciprocal(int32_t divisor) {
  const float r = static_cast<float>(1.0 / divisor);
  return static_cast<double>(r) * divisor >= 1.0
             ? r
             : __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, r) + 1);
}
template <int Mode>
constexpr float kWholeLumaReciprocal = RoundedUpReciprocal(kWholeLumaDivisor[Mode - 2]);

// Level words: the whole-number sums times kLevelSumScale (the weights so scaled), as floats
// times kLevelWordScale, truncated: the level in bits 16 to 23 and below it a remainder that is
// zero exactly where the sum is a multiple of its divisor. The scaled sum T is at most
// 255 * 10000, a float exactly, whose true level word x = T * 2^16 / 10000 the product T * k
// lies within x * 2^-25 of (k's relative error, below): within half an ulp of x. On a multiple
// x is an integer below 2^24, q * 2^16, and the product rounds to it; anywhere else x lies at
// least 2^16 / 10000 > 6.5 above q * 2^16 and below (q + 1) * 2^16, the product within 1 of it.
template <int Mode>
constexpr int32_t kLevelSumScale = Mode == 2 ? 1 : 10;
constexpr int32_t kLevelDivisor = 10000;
static_assert(kWholeLumaDivisor[0] * kLevelSumScale<2> == kLevelDivisor &&
              kWholeLumaDivisor[1] * kLevelSumScale<3> == kLevelDivisor);
constexpr float kLevelWordScale = static_cast<float>(65536.0 / kLevelDivisor);
constexpr bool LevelWordScaleFits() {
  // Exact in doubles: a float times 10000, less 2^16.
  const double error = static_cast<double>(kLevelWordScale) * kLevelDivisor - 65536.0;
  const double bound = 65536.0 / double{1 << 25};
  return error < bound && -error < bound && 255.0 * kLevelDivisor < double{1 << 24};
}
static_assert(LevelWordScaleFits());
template <int Mode>
constexpr bool LevelWeightsFit() {
  for (int c = 0; c < 3; ++c) {
    const int32_t scaled = kWholeLumaWeights[Mode - 2][c] * kLevelSumScale<Mode>;
    if (scaled > INT16_MAX) return false;
  }
  return true;
}
static_assert(LevelWeightsFit<2>() && LevelWeightsFit<3>());
template <int Group, int Mode>
constexpr int32_t kOddLevelWeights = (kLevelSumScale<Mode> * WholeWeightAt(Group, Mode, 1)) |
                                     (kLevelSumScale<Mode> * WholeWeightAt(Group, Mode, 3)) << 16;

// The even bytes of a pixel as 16-bit lanes for the level words: masked, or, where it can be,
// blended with constant bytes that add -256 * 10000 to the sum. The level words are then the
// truth less 2^24 (the same argument holds for its magnitude), truncated toward zero: as bits,
// 0xFF in byte 3, the level in byte 2, and below it ceil(x) less q * 2^16, zero exactly where
// x is a whole level. Byte 3 is then a grey pixel's opaque fourth byte. A group with the fourth
// byte first gives that lane -256 and weight 10000; else the high bytes c1 and c3 beside the
// even colour bytes (weights w0 and w2) need c1 * w0 + c3 * w2 = -10000.
struct EvenLevelBytes {
  bool filled;
  int32_t constant, blend, weights;  // blend: the bytes taken from constant, or those kept
};
template <int Group, int Mode>
constexpr EvenLevelBytes MakeEvenLevelBytes() {
  const int32_t s = kLevelSumScale<Mode>;
  const int32_t w0 = s * WholeWeightAt(Group, Mode, 0), w2 = s * WholeWeightAt(Group, Mode, 2);
  if (kFourthOffset[Group] == 0) {
    return {true, 0x0000FF00, static_cast<int32_t>(0xFF00FFFFu), kLevelDivisor | w2 << 16};
  }
  for (int c1 = -128; c1 < 128; ++c1) {
    for (int c3 = -128; c3 < 128; ++c3) {
      if (c1 * w0 + c3 * w2 != -kLevelDivisor) continue;
      const uint32_t bytes =
          uint32_t{static_cast<uint8_t>(c1)} << 8 | uint32_t{static_cast<uint8_t>(c3)} << 24;
      return {true, static_cast<int32_t>(bytes), static_cast<int32_t>(0xFF00FF00u), w0 | w2 << 16};
    }
  }
  return {false, 0, 0x00FF00FF, w0 | w2 << 16};
}
template <int Group, int Mode>
constexpr EvenLevelBytes kEvenLevelBytes = MakeEvenLevelBytes<Group, Mode>();

// For each colour byte the next colour's byte (red after blue), the fourth its own: a pixel
// equals this shuffle of it exactly where red, green and blue are equal.
constexpr Control16 MakeGreyNeighbours(int group) {
  Control16 c{};
  for (int pixel = 0; pixel < 4; ++pixel) {
    const int base = 4 * pixel;
    c.bytes[base + kRedOffset[group]] = static_cast<int8_t>(base + kGreenOffset[group]);
    c.bytes[base + kGreenOffset[group]] = static_cast<int8_t>(base + kBlueOffset[group]);
    c.bytes[base + kBlueOffset[group]] = static_cast<int8_t>(base + kRedOffset[group]);
    c.bytes[base + kFourthOffset[group]] = static_cast<int8_t>(base + kFourthOffset[group]);
  }
  return c;
}
template <int Group>
constexpr Control16 kGreyNeighbourBytes = MakeGreyNeighbours(Group);

template <class V>
struct VectorRows {
  using I = typename V::I;
  using D = typename V::D;
  static constexpr int kStep = V::kPixels;
  // Per-lane 32-bit counters are summed before they could overflow.
  static constexpr int64_t kCountBlock = int64_t{kStep} << 24;
  // Copied rows of at least this many pixels (4 KiB) bypass the caches.
  static constexpr int64_t kStreamPixels = 1024;

  // The byte at `offset` of every pixel, as a 32-bit lane.
  template <int Offset>
  static I Channel(I px) {
    if constexpr (Offset == 3) {
      return V::Srl32(px, 24);
    } else if constexpr (Offset == 0) {
      return V::And(px, V::Set1(0xFF));
    } else {
      return V::Shuffle(px, V::Control(MakeGather(Offset, 0, true)));
    }
  }

  // Operations that a vector type may supply more directly; otherwise built from the others.
  // Adjacent 16-bit lanes summed into 32-bit lanes.
  static I AddPairs16(I a) {
    if constexpr (requires { V::AddPairs16(a); }) {
      return V::AddPairs16(a);
    } else {
      return V::Madd16(a, V::Set1(0x00010001));
    }
  }
  // The square of each lane's value, below 2^15.
  static I SquareSmall(I d) {
    if constexpr (requires { V::SquareSmall(d); }) {
      return V::SquareSmall(d);
    } else {
      return V::Madd16(d, d);
    }
  }
  // The squared distance of the colour bytes (the set bytes of colour) of each pixel pair.
  static I ColourDistance(I pa, I pb, I colour) {
    if constexpr (requires { V::SumSquaresU8(V::AbsDiffU8(pa, pb)); }) {
      return V::SumSquaresU8(V::And(V::AbsDiffU8(pa, pb), colour));
    } else {
      I diff;
      if constexpr (requires { V::AbsDiffU8(pa, pb); }) {
        diff = V::And(V::AbsDiffU8(pa, pb), colour);
      } else {
        diff = V::And(V::Or(V::SubsU8(pa, pb), V::SubsU8(pb, pa)), colour);
      }
      const I even = V::And(diff, V::Set1(0x00FF00FF)), odd = V::Srl16(diff, 8);
      return V::Add32(V::Madd16(even, even), V::Madd16(odd, odd));
    }
  }

  // counts plus one in each lane where x > limit.
  static I CountGreater32(I counts, I x, I limit) {
    if constexpr (requires { V::CountGreater32(counts, x, limit); }) {
      return V::CountGreater32(counts, x, limit);
    } else {
      return V::Sub32(counts, V::CmpGt32(x, limit));
    }
  }

  template <int Group, int Mode>
  static I IntegerLevels(I px) {
    const I sum = AddPairs16(V::MaddUbs(px, V::Set1(kPackedWeights<Group, Mode>)));
    if constexpr (Mode == 0) {
      if constexpr (requires { V::MulShr16(sum, sum); }) {
        return V::MulShr16(sum, V::Set1(kDivideBySix));
      } else {
        return V::MulHiU16(sum, V::Set1(kDivideBySix));
      }
    } else {
      return V::Srl32(sum, 3);
    }
  }

  // The luma sums of the two halves of the pixels (as FirstToDouble and SecondToDouble take
  // them), operation by operation as the portable formula does them.
  // OwnChannels: the caller has not taken the channels out already (that the compiler could
  // share), so a vector type may take the doubles from the pixels more directly.
  template <int Group, int Mode, bool OwnChannels = false>
  static void LumaSums(I px, D& first, D& second) {
    constexpr const double* w = kLumaWeights[Mode - 2];
    const D wr = V::Set1D(w[0]), wg = V::Set1D(w[1]), wb = V::Set1D(w[2]);
    D r1, r2, g1, g2, b1, b2;
    ChannelDoubles<kRedOffset[Group], OwnChannels>(px, r1, r2);
    ChannelDoubles<kGreenOffset[Group], OwnChannels>(px, g1, g2);
    ChannelDoubles<kBlueOffset[Group], OwnChannels>(px, b1, b2);
    first = V::AddD(V::AddD(V::MulD(r1, wr), V::MulD(g1, wg)), V::MulD(b1, wb));
    second = V::AddD(V::AddD(V::MulD(r2, wr), V::MulD(g2, wg)), V::MulD(b2, wb));
  }
  // The byte at `offset` of every pixel as doubles, in the two halves.
  template <int Offset, bool Direct>
  static void ChannelDoubles(I px, D& first, D& second) {
    if constexpr (Direct && requires { V::template ChannelDoubles<Offset>(px, first, second); }) {
      V::template ChannelDoubles<Offset>(px, first, second);
    } else {
      const I c = Channel<Offset>(px);
      first = V::FirstToDouble(c);
      second = V::SecondToDouble(c);
    }
  }

  template <int Mode>
  static I FixedLumaSums(I r, I g, I b) {
    return V::Add32(V::Add32(V::Mul32(r, V::Set1(kFixedLuma<Mode>[0])),
                             V::Mul32(g, V::Set1(kFixedLuma<Mode>[1]))),
                    V::Mul32(b, V::Set1(kFixedLuma<Mode>[2])));
  }
  template <int Group, int Mode>
  static I FixedLumaSums(I px) {
    return FixedLumaSums<Mode>(Channel<kRedOffset[Group]>(px), Channel<kGreenOffset[Group]>(px),
                               Channel<kBlueOffset[Group]>(px));
  }

  // The fixed-point sum of a less that of b, from the channels' differences: the same
  // integers, with half the multiplications.
  template <int Group, int Mode>
  static I FixedLumaDifferences(I pa, I pb) {
    return FixedLumaSums<Mode>(
        V::Sub32(Channel<kRedOffset[Group]>(pa), Channel<kRedOffset[Group]>(pb)),
        V::Sub32(Channel<kGreenOffset[Group]>(pa), Channel<kGreenOffset[Group]>(pb)),
        V::Sub32(Channel<kBlueOffset[Group]>(pa), Channel<kBlueOffset[Group]>(pb)));
  }

  static I Select(I mask, I ifSet, I ifClear) {
    return V::Or(V::And(mask, ifSet), V::AndNot(mask, ifClear));
  }

  // 1 in each lane whose grey (v, v, v) the luma formula gives the level v - 1, else 0.
  template <int Mode>
  static I LoweredGreyBits(I v) {
    if constexpr (V::kVariableShifts) {
      // Word v % kStep of the bitmap (the lookup reads the index's low bits), shifted right by
      // v / kStep.
      constexpr int shift = kStep == 16 ? 4 : 3;
      const I words = V::Permute32(
          V::Load(reinterpret_cast<const uint8_t*>(&kLoweredGreyWords<Mode, kStep>)), v);
      return V::And(V::Srlv32(words, V::Srl32(v, shift)), V::Set1(1));
    } else if constexpr (requires { V::Lookup32(kLoweredGreys<Mode>, v); }) {
      // Byte v / 8 of the bitmap by one 32-byte lookup, shifted right by v % 8.
      const I byte = V::Lookup32(kLoweredGreys<Mode>, V::Or(V::Srl32(v, 3), V::Set1(kLowByteOnly)));
      return V::And(V::Srlv32(byte, V::And(v, V::Set1(7))), V::Set1(1));
    } else {
      const I index = V::Or(V::Srl32(v, 3), V::Set1(kLowByteOnly));
      const I inHigh = V::CmpGt32(v, V::Set1(127));
      const I high = V::Shuffle(V::Control(kLoweredGreys<Mode>.high), index);
      const I low = V::Shuffle(V::Control(kLoweredGreys<Mode>.low), index);
      I byte;
      if constexpr (requires { V::BlendBytes(inHigh, high, low); }) {
        byte = V::BlendBytes(inHigh, high, low);
      } else {
        byte = Select(inHigh, high, low);
      }
      const I bit =
          V::Shuffle(V::Control(kBitOfIndex), V::Or(V::And(v, V::Set1(7)), V::Set1(kLowByteOnly)));
      return V::Add32(V::CmpEq32(V::And(byte, bit), V::Zero()), V::Set1(1));
    }
  }
  // The luma level of grey (v, v, v) for v in each lane: v, or v - 1 where the bitmap says so.
  template <int Mode>
  static I GreyRampLevels(I v) {
    return V::Sub32(v, LoweredGreyBits<Mode>(v));
  }

  // The whole-number luma sum of each pixel (kWholeLumaWeights), from its even and odd bytes.
  template <int Group, int Mode>
  static I WholeLumaSums(I px) {
    return V::Add32(
        V::Madd16(V::And(px, V::Set1(0x00FF00FF)), V::Set1(kEvenLumaWeights<Group, Mode>)),
        V::Madd16(V::Srl16(px, 8), V::Set1(kOddLumaWeights<Group, Mode>)));
  }
  // The whole-number sums over their divisor, rounded down.
  template <int Mode>
  static I WholeLumaQuotients(I sums) {
    return V::TruncateF(V::MulF(V::ToFloat(sums), V::Set1F(kWholeLumaReciprocal<Mode>)));
  }
  // The level words of each pixel (kLevelWordScale): the level in bits 16 to 23, below it a
  // remainder that is zero exactly where the whole-number sum is a multiple of its divisor.
  // For a group and mode with kEvenLevelBytes filled, the words are those less 2^24.
  template <int Group, int Mode>
  static I LevelWords(I px) {
    constexpr EvenLevelBytes even = kEvenLevelBytes<Group, Mode>;
    I evenBytes;
    if constexpr (even.filled) {
      evenBytes = V::BlendBytes(V::Set1(even.blend), V::Set1(even.constant), px);
    } else {
      evenBytes = V::And(px, V::Set1(even.blend));
    }
    const I sums = V::Add32(V::Madd16(evenBytes, V::Set1(even.weights)),
                            V::Madd16(V::Srl16(px, 8), V::Set1(kOddLevelWeights<Group, Mode>)));
    return V::TruncateF(V::MulF(V::ToFloat(sums), V::Set1F(kLevelWordScale)));
  }
  // The level of each lane of level words, in its low byte.
  template <int Group, int Mode>
  static I WordLevels(I words) {
    if constexpr (kEvenLevelBytes<Group, Mode>.filled) {
      return V::Shuffle(words, V::Control(MakeGather(2, 0, true)));
    } else {
      return V::Srl32(words, 16);
    }
  }
  // A step of level words as grey pixels (spread: the destination's spreadWord); orFill (a
  // std::bool_constant): the words are not filled and the destination's fourth byte is not 0.
  template <class OrFill>
  static I WordGreys(I words, I spread, I fill, OrFill) {
    const I grey = V::Shuffle(words, spread);
    if constexpr (OrFill::value) return V::Or(grey, fill);
    return grey;
  }
  // The luma grey loops by level words are built once for each store and fill where pointers
  // are 64-bit; 32-bit x86 builds one of each, its library near its size limit.
  static constexpr bool kLoopPerVariant = sizeof(void*) == 8;
  // Calls run(std::bool_constant) with the orFill of WordGreys for these words and destination.
  template <int Group, int Mode, class Run>
  static void WithOrFill(const GreyDestination& to, Run run) {
    if constexpr (kEvenLevelBytes<Group, Mode>.filled) {
      run(std::false_type{});
    } else if (kLoopPerVariant && to.fill == 0) {
      run(std::false_type{});
    } else {
      run(std::true_type{});
    }
  }
  // 1 in each lane of level words whose remainder is zero, else 0.
  static I OnMultiple(I words) { return V::SubsU16(V::Set1(1), words); }
  // Whether a bit is set in both a and b, whether two lanes are equal anywhere, and whether
  // no bit of b is clear in a (one test where the vector type has it).
  static bool AnyBoth(I a, I b) {
    if constexpr (requires { V::AnyBoth(a, b); }) {
      return V::AnyBoth(a, b);
    } else {
      return V::Any(V::And(a, b));
    }
  }
  static bool AnyEqual(I a, I b) {
    if constexpr (requires { typename V::Mask; }) {
      return V::EqualMask(a, b) != 0;
    } else {
      return V::Any(V::CmpEq32(a, b));
    }
  }
  static bool NoneOutside(I a, I b) {
    if constexpr (requires { V::NoneOutside(a, b); }) {
      return V::NoneOutside(a, b);
    } else {
      return !V::Any(V::AndNot(a, b));
    }
  }

  // Nonzero in each lane whose red, green and blue are not all equal, zero in grey ones
  // (neighbours: kGreyNeighbourBytes<Group>).
  template <int Group>
  static I ColourBits(I px, I neighbours) {
    return V::Xor(px, V::Shuffle(px, neighbours));
  }

  // A step's grey pixels, stored normally or, for Stream, around the caches (dst aligned).
  template <bool Stream>
  static void Put(uint8_t* dst, I v) {
    if constexpr (Stream) {
      V::Stream(dst, v);
    } else {
      V::Store(dst, v);
    }
  }
  // A step's pixels for the grey runs, by the load the vector type prefers there.
  static I LoadGrey(const uint8_t* src) {
    if constexpr (requires { V::LoadWide(src); }) {
      return V::LoadWide(src);
    } else {
      return V::Load(src);
    }
  }

  // The same chosen per row: the runs of modes 2 and 3 are built once for both stores (or,
  // given as a std::bool_constant, have a loop for each).
  static void Put(uint8_t* dst, I v, bool stream) {
    if (stream) {
      V::Stream(dst, v);
    } else {
      V::Store(dst, v);
    }
  }
  template <bool Stream>
  static void Put(uint8_t* dst, I v, std::bool_constant<Stream>) {
    Put<Stream>(dst, v);
  }

  // The fixed-point sums plus the margin. A lane lies too near an integer to decide its level
  // when the fraction of that is below twice the margin, a power of two; any other lane has
  // the integer part of the sum.
  static I Biased(I sums) { return V::Add32(sums, V::Set1(kFixedMargin)); }
  static I NearLanes(I biased) {
    return V::CmpEq32(V::And(biased, V::Set1(kFixedOne - 2 * kFixedMargin)), V::Zero());
  }
  static bool NearInteger(I sums) { return V::Any(NearLanes(Biased(sums))); }

  // Greys the steps from pixel i on by the fixed-point sums until a lane lies near an integer,
  // and returns where it stopped. Out of line, and so are the other runs, so that each loop
  // keeps its own constants in registers.
  template <int Src, int Mode>
  [[gnu::noinline]] static int64_t GreyFixedRun(const uint8_t* src, uint8_t* dst, int64_t i,
                                                int64_t width, const GreyDestination& to,
                                                bool stream) {
    const I spread = V::Control(to.spread);
    const I fill = V::Set1(to.fill);
    for (; i + kStep <= width; i += kStep) {
      const I biased = Biased(FixedLumaSums<Src, Mode>(V::Load(src + 4 * i)));
      if (V::Any(NearLanes(biased))) break;
      Put(dst + 4 * i, V::Or(V::Shuffle(V::Srl32(biased, kFixedShift), spread), fill), stream);
    }
    return i;
  }

  // Greys the steps from pixel i on while every pixel is grey, by the bitmap, and returns
  // where it stopped.
  template <int Src, int Mode>
  [[gnu::noinline]] static int64_t GreyRampRun(const uint8_t* src, uint8_t* dst, int64_t i,
                                               int64_t width, const GreyDestination& to,
                                               bool stream) {
    const I spread = V::Control(to.spread);
    const I fill = V::Set1(to.fill);
    const I neighbours = V::Control(kGreyNeighbourBytes<Src>);
    for (; i + kStep <= width; i += kStep) {
      const I px = LoadGrey(src + 4 * i);
      if (V::Any(ColourBits<Src>(px, neighbours))) break;
      // Any colour byte will do: the one at an end of the pixel is the cheapest to take.
      const I levels = GreyRampLevels<Mode>(Channel < kFourthOffset[Src] == 3 ? 0 : 3 > (px));
      Put(dst + 4 * i, V::Or(V::Shuffle(levels, spread), fill), stream);
    }
    return i;
  }

  // Greys the steps from pixel i on whatever they hold: near lanes that are grey by the
  // bitmap, a step with any other near lane by the double formula, the rest by the fixed-point
  // sums. Mixed grey and colour pixels stay here; it returns where a few steps in a row were
  // all grey, or had no lane near an integer, for the runs that do those faster.
  template <int Src, int Mode>
  [[gnu::noinline]] static int64_t GreyMixedRun(const uint8_t* src, uint8_t* dst, int64_t i,
                                                int64_t width, const GreyDestination& to,
                                                bool stream) {
    // The last eight steps, a bit each: one had a near lane, one had a colour pixel. Kept by
    // arithmetic, not branches, since mixed steps come in no order.
    constexpr uint32_t kSteadySteps = 0xFF;
    const I spread = V::Control(to.spread);
    const I fill = V::Set1(to.fill);
    const I ones = V::Set1(-1);
    uint32_t nearSteps = ~0u, colourSteps = ~0u;
    for (; i + kStep <= width; i += kStep) {
      const I px = V::Load(src + 4 * i);
      const I r = Channel<kRedOffset[Src]>(px);
      const I g = Channel<kGreenOffset[Src]>(px);
      const I b = Channel<kBlueOffset[Src]>(px);
      const I biased = Biased(FixedLumaSums<Mode>(r, g, b));
      const I near = NearLanes(biased);
      const I grey = V::And(V::CmpEq32(r, g), V::CmpEq32(g, b));
      I levels;
      if (!V::Any(V::AndNot(grey, near))) {
        levels = Select(near, GreyRampLevels<Mode>(r), V::Srl32(biased, kFixedShift));
      } else {
        D first, second;
        LumaSums<Src, Mode>(px, first, second);
        levels = V::Truncate(first, second);
      }
      Put(dst + 4 * i, V::Or(V::Shuffle(levels, spread), fill), stream);
      nearSteps = nearSteps << 1 | static_cast<uint32_t>(V::Any(near));
      colourSteps = colourSteps << 1 | static_cast<uint32_t>(V::Any(V::AndNot(grey, ones)));
      if (((nearSteps & kSteadySteps) == 0) | ((colourSteps & kSteadySteps) == 0)) return i + kStep;
    }
    return i;
  }

  // The fixed-point run by whole-number sums, for vector types with float lanes and no level
  // words: a step with a colour pixel on a multiple of the divisor takes the double formula
  // here; it returns at a step with a grey pixel.
  template <int Src, int Mode>
  [[gnu::noinline]] static int64_t GreyWholeRun(const uint8_t* src, uint8_t* dst, int64_t i,
                                                int64_t width, const GreyDestination& to,
                                                bool stream) {
    const I spread = V::Control(to.spread);
    const I fill = V::Set1(to.fill);
    const I divisor = V::Set1(kWholeLumaDivisor[Mode - 2]);
    for (; i + kStep <= width; i += kStep) {
      const I px = LoadGrey(src + 4 * i);
      const I sums = WholeLumaSums<Src, Mode>(px);
      I levels = WholeLumaQuotients<Mode>(sums);
      const I products = V::Madd16(levels, divisor);
      if (AnyEqual(sums, products)) [[unlikely]] {
        const I exact = V::CmpEq32(sums, products);
        const I grey =
            V::CmpEq32(ColourBits<Src>(px, V::Control(kGreyNeighbourBytes<Src>)), V::Zero());
        if (AnyBoth(grey, exact)) break;
        D first, second;
        LumaSums<Src, Mode>(px, first, second);
        levels = V::Truncate(first, second);
      }
      Put(dst + 4 * i, V::Or(V::Shuffle(levels, spread), fill), stream);
    }
    return i;
  }

  // The mixed run by whole-number sums, for vector types with float lanes: the quotient is
  // the level of every lane whose sum is no multiple of the divisor, and of a grey one less
  // the bitmap's bit; a step with a colour pixel on a multiple goes to the double formula.
  template <int Src, int Mode>
  [[gnu::noinline]] static int64_t GreyWholeMixedRun(const uint8_t* src, uint8_t* dst, int64_t i,
                                                     int64_t width, const GreyDestination& to,
                                                     bool stream) {
    // As in GreyMixedRun, for multiples and colour: eight steps, and at least 64 pixels.
    constexpr uint32_t kSteadySteps = kStep >= 8 ? 0xFF : 0xFFFF;
    const I spread = V::Control(to.spread);
    const I fill = V::Set1(to.fill);
    const I divisor = V::Set1(kWholeLumaDivisor[Mode - 2]);
    const I neighbours = V::Control(kGreyNeighbourBytes<Src>);
    uint32_t exactSteps = ~0u, colourSteps = ~0u;
    for (; i + kStep <= width; i += kStep) {
      const I px = LoadGrey(src + 4 * i);
      const I sums = WholeLumaSums<Src, Mode>(px);
      const I quotients = WholeLumaQuotients<Mode>(sums);
      const I products = V::Madd16(quotients, divisor);
      const I colour = ColourBits<Src>(px, neighbours);
      bool colourOnMultiple, noMultiple, anyColour;
      I levels;
      if constexpr (requires { typename V::Mask; }) {
        // Lane masks as bits: one compare, one test, and the lowered greys subtracted under one.
        const typename V::Mask exact = V::EqualMask(sums, products);
        const typename V::Mask grey = V::EqualMask(px, V::Shuffle(px, neighbours));
        colourOnMultiple = (exact & ~grey) != 0;
        noMultiple = exact == 0;
        anyColour = grey != V::kAllLanes;
        levels = V::SubMasked(quotients, exact, LoweredGreyBits<Mode>(quotients));
      } else {
        const I exact = V::CmpEq32(sums, products);
        // colour never fills a lane, so a lane on a multiple always has a bit outside it.
        colourOnMultiple = AnyBoth(colour, exact);
        noMultiple = NoneOutside(colour, exact);
        anyColour = V::Any(colour);
        levels = V::Sub32(quotients, V::And(LoweredGreyBits<Mode>(quotients), exact));
      }
      if (colourOnMultiple) [[unlikely]] {
        D first, second;
        LumaSums<Src, Mode>(px, first, second);
        levels = V::Truncate(first, second);
      }
      Put(dst + 4 * i, V::Or(V::Shuffle(levels, spread), fill), stream);
      exactSteps = exactSteps << 1 | static_cast<uint32_t>(!noMultiple);
      colourSteps = colourSteps << 1 | static_cast<uint32_t>(anyColour);
      if (((exactSteps & kSteadySteps) == 0) | ((colourSteps & kSteadySteps) == 0))
        return i + kStep;
    }
    return i;
  }

  // A step greyed by the double formula, out of line for the run that meets one now and then.
  template <int Src, int Mode>
  [[gnu::noinline]] static I FormulaGreys(const uint8_t* src, const GreyDestination& to) {
    D first, second;
    LumaSums<Src, Mode>(LoadGrey(src), first, second);
    return V::Or(V::Shuffle(V::Truncate(first, second), V::Control(to.spread)), V::Set1(to.fill));
  }

  // One step greyed by level words, whatever it holds: the level of a lane on a multiple less
  // the bitmap's bit, and all of a step with a colour pixel on one by the double formula.
  // Returns the lanes on a multiple (1 each). The bit comes off the word itself: a lane off a
  // multiple has a remainder of at least 5 to take it from, so any lane may lose it.
  template <int Src, int Mode, class Stream, class OrFill>
  [[gnu::always_inline]] static I LevelStep(const uint8_t* src, uint8_t* dst,
                                            const GreyDestination& to, I spread, I fill,
                                            I neighbours, Stream stream, OrFill orFill) {
    const I px = LoadGrey(src);
    const I words = LevelWords<Src, Mode>(px);
    const I onMultiple = OnMultiple(words);
    const I grey = V::CmpEq32(px, V::Shuffle(px, neighbours));
    I out = WordGreys(V::Sub32(words, LoweredGreyBits<Mode>(WordLevels<Src, Mode>(words))), spread,
                      fill, orFill);
    if (!NoneOutside(grey, onMultiple)) [[unlikely]] {
      D first, second;
      LumaSums<Src, Mode>(px, first, second);
      out = V::Or(V::Shuffle(V::Truncate(first, second), V::Control(to.spread)), fill);
    }
    Put(dst, out, stream);
    return onMultiple;
  }

  // Four steps of the run below with a lane on a multiple, from their level words: each until
  // one with a grey pixel on a multiple (every grey one is), for the mixed run; a colour pixel
  // on one takes the double formula. Returns the steps done.
  template <int Src, int Mode>
  [[gnu::noinline]] static int LevelSteps(const uint8_t* src, uint8_t* dst, const I (&words)[4],
                                          const GreyDestination& to, bool stream) {
    const I neighbours = V::Control(kGreyNeighbourBytes<Src>);
    const I fill = V::Set1(to.fill);
    for (int k = 0; k < 4; ++k) {
      const I px = LoadGrey(src + 4 * kStep * k);
      const I onMultiple = OnMultiple(words[k]);
      if (AnyBoth(V::CmpEq32(px, V::Shuffle(px, neighbours)), onMultiple)) return k;
      Put(dst + 4 * kStep * k,
          V::Any(onMultiple) ? FormulaGreys<Src, Mode>(src + 4 * kStep * k, to)
                             : V::Or(V::Shuffle(words[k], V::Control(to.spreadWord)), fill),
          stream);
    }
    return 4;
  }

  // For vector types with level words: greys the steps from pixel i on four at a time, each
  // level from its word where no lane of the four lies on a multiple; returns at a step with a
  // grey pixel on one.
  template <int Src, int Mode>
  [[gnu::noinline]] static int64_t GreyLevelRun(const uint8_t* src, uint8_t* dst, int64_t i,
                                                int64_t width, const GreyDestination& to,
                                                bool stream) {
    const I spread = V::Control(to.spreadWord);
    const I fill = V::Set1(to.fill);
    const auto quads = [&](auto orFill) {
      for (; i + 4 * kStep <= width; i += 4 * kStep) {
        const uint8_t* from = src + 4 * i;
        uint8_t* into = dst + 4 * i;
        const I words0 = LevelWords<Src, Mode>(LoadGrey(from));
        const I words1 = LevelWords<Src, Mode>(LoadGrey(from + 4 * kStep));
        const I words2 = LevelWords<Src, Mode>(LoadGrey(from + 8 * kStep));
        const I words3 = LevelWords<Src, Mode>(LoadGrey(from + 12 * kStep));
        // The smallest remainder of four lanes is zero where any is.
        const I least = V::MinU16(V::MinU16(words0, words1), V::MinU16(words2, words3));
        if (V::Any(OnMultiple(least))) [[unlikely]] {
          const I words[4] = {words0, words1, words2, words3};
          const int done = LevelSteps<Src, Mode>(from, into, words, to, stream);
          if (done < 4) {
            i += kStep * done;
            return;
          }
          continue;
        }
        Put(into, WordGreys(words0, spread, fill, orFill), stream);
        Put(into + 4 * kStep, WordGreys(words1, spread, fill, orFill), stream);
        Put(into + 8 * kStep, WordGreys(words2, spread, fill, orFill), stream);
        Put(into + 12 * kStep, WordGreys(words3, spread, fill, orFill), stream);
      }
    };
    WithOrFill<Src, Mode>(to, quads);
    return i;
  }

  // Greys the steps from pixel i on by LevelStep, whatever they hold, in blocks of eight steps;
  // returns after a block with no lane on a multiple, for the run above, or with every lane on
  // one (all grey, but for the odd colour pixel on a multiple), for the ramp run.
  template <int Src, int Mode>
  [[gnu::noinline]] static int64_t GreyLevelMixedRun(const uint8_t* src, uint8_t* dst, int64_t i,
                                                     int64_t width, const GreyDestination& to,
                                                     bool stream) {
    constexpr int64_t kBlock = 8 * kStep;
    const I spread = V::Control(to.spreadWord);
    const I fill = V::Set1(to.fill);
    const I neighbours = V::Control(kGreyNeighbourBytes<Src>);
    const I wholeBlock = V::Set1(kBlock / kStep);
    // A loop for each store and fill: the steps are short enough for a branch on either, or an
    // operation to OR in a fourth byte of 0, to count.
    const auto blocks = [&](auto streamed, auto orFill) {
      while (i + kStep <= width) {
        const int64_t end = width - i > kBlock ? i + kBlock : width;
        I multiples = V::Zero();  // per lane, the steps with it on a multiple
        for (; i + kStep <= end; i += kStep) {
          multiples = V::Add32(multiples, LevelStep<Src, Mode>(src + 4 * i, dst + 4 * i, to, spread,
                                                               fill, neighbours, streamed, orFill));
        }
        if (!V::Any(multiples) || !V::Any(V::Xor(multiples, wholeBlock))) break;
      }
    };
    WithOrFill<Src, Mode>(to, [&](auto orFill) {
      if constexpr (!kLoopPerVariant) {
        blocks(stream, orFill);
      } else if (stream) {
        blocks(std::true_type{}, orFill);
      } else {
        blocks(std::false_type{}, orFill);
      }
    });
    return i;
  }

  // The double formula's counts: in 64-bit lanes, and summed where the vector type counts runs
  // of steps itself.
  struct ExactCounts {
    I lanes;
    int64_t sum;
  };
  // What a vector type's own runs need of the floating-point state: an object that the first
  // of them sets up and that puts it back when it goes, or nothing.
  static auto ExactLumaState() {
    if constexpr (requires { typename V::ExactLumaState; }) {
      return typename V::ExactLumaState{};
    } else {
      return 0;
    }
  }
  // The steps from pixel i to end by the double formula. A vector type may count such a run its
  // own way (in a unit of a power of two of the sums, so that every rounding is the formula's).
  template <int Group, int Mode, class State>
  static void ExactLumaRun(State& state, ExactCounts& counts, const uint8_t* a, const uint8_t* b,
                           int64_t i, int64_t end, D limit) {
    if constexpr (requires { V::template ExactLumaRun<Group, Mode>(state, a, b, i, end, limit); }) {
      counts.sum += V::template ExactLumaRun<Group, Mode>(state, a, b, i, end, limit);
    } else {
      for (; i < end; i += kStep) {
        counts.lanes = ExactLumaCounts<Group, Mode>(counts.lanes, V::Load(a + 4 * i),
                                                    V::Load(b + 4 * i), limit);
      }
    }
  }
  // One step of pixel pairs by the double formula; counts in 64-bit lanes.
  template <int Group, int Mode>
  static I ExactLumaCounts(I counts, I pa, I pb, D limit) {
    D a1, a2, b1, b2;
    LumaSums<Group, Mode, true>(pa, a1, a2);
    LumaSums<Group, Mode, true>(pb, b1, b2);
    const D d1 = V::SubD(a1, b1), d2 = V::SubD(a2, b2);
    return CountGreater(CountGreater(counts, V::MulD(d1, d1), limit), V::MulD(d2, d2), limit);
  }
  // counts plus one in each 64-bit lane where x > limit.
  static I CountGreater(I counts, D x, D limit) {
    if constexpr (requires { V::CountGreaterD(counts, x, limit); }) {
      return V::CountGreaterD(counts, x, limit);
    } else {
      return V::Sub64(counts, V::CmpGtD(x, limit));
    }
  }

  // The fixed-point differences beyond which a luma pair is decided: above counts, at or below
  // does not (threshold 0 to 65024).
  struct BandEdges {
    int32_t above, below;
  };
  static BandEdges BandEdgesOf(int64_t threshold) {
    const double boundary = __builtin_sqrt(static_cast<double>(threshold)) * kFixedOne;
    return {static_cast<int32_t>(boundary) + 1 + 2 * kFixedMargin,
            static_cast<int32_t>(boundary) - 2 * kFixedMargin};
  }
  // Those, or the edges of the vector type's own test of the luma pairs.
  template <int Mode>
  static BandEdges LumaBandEdges(int64_t threshold) {
    if constexpr (requires { V::template LumaBandEdges<Mode>(threshold); }) {
      const auto edges = V::template LumaBandEdges<Mode>(threshold);
      return {edges.above, edges.below};
    } else {
      return BandEdgesOf(threshold);
    }
  }

  // The pixels after the last whole step, or of a row shorter than one, one at a time, by the
  // channels' differences in whole numbers, m (kWholeLumaWeights): divisor times the decimal
  // weights' luma difference, which the double formula's lies within 3e-13 of. Where m * m is
  // not threshold * divisor^2, m / divisor lies at least 1.9e-11 from sqrt(threshold) (whole
  // numbers, |m| at most 255 * divisor), beyond any rounding of the formula and its square: m *
  // m above counts, below does not. Only a pair on it (a square threshold) takes a branch, to
  // the double formula, but for equal colours (m = 0, d = 0 exactly), which never count.
  template <int Group, int Mode>
  static int64_t LumaTail(const uint8_t* a, const uint8_t* b, int64_t n, int64_t threshold) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    constexpr const int32_t* w = kWholeLumaWeights[Mode - 2];
    constexpr int64_t divisor = kWholeLumaDivisor[Mode - 2];
    const int64_t boundary = threshold * divisor * divisor;  // threshold 0 to 65024
    int64_t count = 0;
    for (int64_t k = 0; k < n; ++k) {
      const uint8_t* p = a + 4 * k;
      const uint8_t* q = b + 4 * k;
      const int32_t dr = p[r] - q[r], dg = p[g] - q[g], db = p[bl] - q[bl];
      const int64_t m = dr * w[0] + dg * w[1] + db * w[2];
      count += m * m > boundary;
      if (m * m == boundary && (dr | dg | db) != 0) [[unlikely]]
        count += ScalarRows::CountBrightnessDiff<Group, Mode>(p, q, 1, threshold);
    }
    return count;
  }

  // What decides a luma pair by its fixed-point difference d: above the band it counts, below
  // it not, inside it (unless both colours are equal, d = 0 exactly) the double formula does.
  struct LumaBand {
    I above, below, colour;
    D limit;
    bool zero;  // threshold 0
  };
  // The lanes of a step far above the band (a lane mask, or what the vector type keeps masks
  // in), and whether any lane needs the double formula. zero: the threshold is 0, a constant
  // (std::bool_constant) in a loop built for one of the two.
  template <int Group, int Mode, class Zero>
  static auto FarLanes(I pa, I pb, const LumaBand& band, bool& exact, Zero zero) {
    const auto fine = [&] { return V::Abs32(FixedLumaDifferences<Group, Mode>(pa, pb)); };
    if constexpr (requires {
                    V::template LumaFarLanes<Group, Mode>(pa, pb, band.above, band.below,
                                                          band.colour, zero, exact, fine);
                  }) {
      return V::template LumaFarLanes<Group, Mode>(pa, pb, band.above, band.below, band.colour,
                                                   zero, exact, fine);
    } else {
      const I d = fine();
      const I far = V::CmpGt32(d, band.above);
      const I equal = V::CmpEq32(V::And(pa, band.colour), V::And(pb, band.colour));
      exact = V::Any(V::AndNot(V::Or(far, equal), V::CmpGt32(d, band.below)));
      return far;
    }
  }
  // counts plus one in each lane that FarLanes gave.
  template <class Lanes>
  static I CountFar(I counts, Lanes far) {
    if constexpr (requires { V::CountLanes(counts, far); }) {
      return V::CountLanes(counts, far);
    } else {
      return V::Sub32(counts, far);
    }
  }

  // Counts the steps from pixel i on, up to end, until one needs the double formula; returns
  // where it stopped. Out of line, and so is the mixed run, so that each loop keeps its
  // constants and counters in registers.
  // A vector type whose test of a step branches on threshold 0 (kLumaZeroApart) gets this loop
  // built for each, so that the loop does not.
  static constexpr bool kLumaZeroApart = requires { V::kLumaZeroApart; };
  template <int Group, int Mode, bool Zero = false>
  [[gnu::noinline]] static int64_t LumaFarRun(const uint8_t* a, const uint8_t* b, int64_t i,
                                              int64_t end, const LumaBand& outer, I& farCounts) {
    const LumaBand band = outer;
    I counts = farCounts;
    for (; i < end; i += kStep) {
      bool exact;
      const auto far = FarLanes<Group, Mode>(V::Load(a + 4 * i), V::Load(b + 4 * i), band, exact,
                                             std::bool_constant<Zero>{});
      if (exact) break;
      counts = CountFar(counts, far);
    }
    farCounts = counts;
    return i;
  }

  // Counts the steps from pixel i on, up to end, each by the fixed-point differences or, where
  // it needs them, by the double formula; returns after eight steps in a row that did not.
  // After eight steps in a row that did, the next sixteen go to the double formula without
  // the fixed-point test (it decides any lane as the test would). The run is entered at a step
  // that needs the formula, so the steps before it count as having needed it: the first such
  // step starts sixteen straight away.
  template <int Group, int Mode>
  [[gnu::noinline]] static int64_t LumaMixedRun(const uint8_t* a, const uint8_t* b, int64_t i,
                                                int64_t end, const LumaBand& outer, I& farCounts,
                                                ExactCounts& exactCounts) {
    constexpr int64_t kExactRun = 16 * kStep;
    const LumaBand band = outer;
    I counts = farCounts;
    ExactCounts tally = exactCounts;
    auto state = ExactLumaState();
    uint32_t exactSteps = ~0u;  // a bit per step, the last one lowest
    // A step right after a run goes the run's way: a vector type's own way may cost cycles to
    // switch to and from.
    bool afterRun = false;
    for (; i < end; i += kStep) {
      const I pa = V::Load(a + 4 * i), pb = V::Load(b + 4 * i);
      bool exact;
      const auto far = FarLanes<Group, Mode>(pa, pb, band, exact, band.zero);
      if (exact && afterRun) {
        ExactLumaRun<Group, Mode>(state, tally, a, b, i, i + kStep, band.limit);
      } else if (exact) {
        tally.lanes = ExactLumaCounts<Group, Mode>(tally.lanes, pa, pb, band.limit);
      } else {
        counts = CountFar(counts, far);
        afterRun = false;
      }
      exactSteps = exactSteps << 1 | static_cast<uint32_t>(exact);
      if ((exactSteps & 0xFF) == 0) {
        i += kStep;
        break;
      }
      if ((exactSteps & 0xFF) == 0xFF) {
        const int64_t runEnd = end - i > kStep + kExactRun ? i + kStep + kExactRun : end;
        ExactLumaRun<Group, Mode>(state, tally, a, b, i + kStep, runEnd, band.limit);
        i = runEnd - kStep;  // the loop adds it again
        afterRun = true;
      }
    }
    farCounts = counts;
    exactCounts = tally;
    return i;
  }

  // The whole steps of a row; returns the pixels done.
  template <int Src, int Mode, bool Stream>
  static int64_t GreySteps(const uint8_t* src, uint8_t* dst, int64_t width,
                           const GreyDestination& to) {
    int64_t i = 0;
    if constexpr (IsIntegerMode(Mode)) {
      const I spread = V::Control(to.spread);
      const I fill = V::Set1(to.fill);
      const auto steps = [&]<bool Fill>(const uint8_t* from, uint8_t* into) {
        for (; i + kStep <= width; i += kStep) {
          const I grey = V::Shuffle(IntegerLevels<Src, Mode>(V::Load(from + 4 * i)), spread);
          Put<Stream>(into + 4 * i, Fill ? V::Or(grey, fill) : grey);
        }
      };
      // A row greyed in place walks one pointer, and a GD row's fourth byte stays zero.
      if (src != dst) {
        steps.template operator()<true>(src, dst);
      } else if (to.fill != 0) {
        steps.template operator()<true>(dst, dst);
      } else {
        steps.template operator()<false>(dst, dst);
      }
    } else {
      // The step where the fixed-point run stops is near an integer: all grey, so the ramp run
      // does it, or not, so the mixed run does. By level words, the runs stop at grey pixels
      // (which lie on multiples): the mixed run takes them, and leaves all-grey stretches to the
      // ramp run.
      while (i + kStep <= width) {
        if constexpr (requires { V::kLevelWords; }) {
          i = GreyLevelRun<Src, Mode>(src, dst, i, width, to, Stream);
          i = GreyLevelMixedRun<Src, Mode>(src, dst, i, width, to, Stream);
          i = GreyRampRun<Src, Mode>(src, dst, i, width, to, Stream);
        } else if constexpr (requires { V::ToFloat(V::Zero()); }) {
          i = GreyWholeRun<Src, Mode>(src, dst, i, width, to, Stream);
          i = GreyRampRun<Src, Mode>(src, dst, i, width, to, Stream);
          i = GreyWholeMixedRun<Src, Mode>(src, dst, i, width, to, Stream);
        } else {
          i = GreyFixedRun<Src, Mode>(src, dst, i, width, to, Stream);
          i = GreyRampRun<Src, Mode>(src, dst, i, width, to, Stream);
          i = GreyMixedRun<Src, Mode>(src, dst, i, width, to, Stream);
        }
      }
    }
    return i;
  }

  // The pixels after the last whole step, one at a time.
  template <int Src, int Mode>
  static void GreyTail(const uint8_t* src, uint8_t* dst, int64_t width, const GreyDestination& to) {
    for (int64_t k = 0; k < width; ++k) {
      const uint8_t* s = src + 4 * k;
      const uint8_t g =
          GreyLevel<Mode>(s[kRedOffset[Src]], s[kGreenOffset[Src]], s[kBlueOffset[Src]]);
      uint8_t* d = dst + 4 * k;
      d[0] = d[1] = d[2] = d[3] = g;
      d[to.fourthOffset] = to.fourth;
    }
  }

  // The loops are built once per source group and mode; the destination group only changes
  // constants that each loop loads once.
  template <int Src, int Mode>
  [[gnu::noinline]] static void GreyRowTo(const uint8_t* src, uint8_t* dst, int64_t width,
                                          const GreyDestination& to) {
    const int64_t i = GreySteps<Src, Mode, false>(src, dst, width, to);
    GreyTail<Src, Mode>(src + 4 * i, dst + 4 * i, width - i, to);
  }

  // A destination row that is written and not read: long rows whose pixels are 4-byte aligned
  // are stored around the caches, from the first vector-aligned pixel on.
  template <int Src, int Mode>
  [[gnu::noinline]] static void GreyCopyRowTo(const uint8_t* src, uint8_t* dst, int64_t width,
                                              const GreyDestination& to) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(dst);
    if (width < kStreamPixels || address % 4 != 0) return GreyRowTo<Src, Mode>(src, dst, width, to);
    const int64_t head = static_cast<int64_t>((-address) % sizeof(I) / 4);
    GreyTail<Src, Mode>(src, dst, head, to);
    const int64_t i =
        head + GreySteps<Src, Mode, true>(src + 4 * head, dst + 4 * head, width - head, to);
    V::Fence();
    GreyTail<Src, Mode>(src + 4 * i, dst + 4 * i, width - i, to);
  }

  // src and dst may be the same row.
  template <int Src, int Dst, int Mode>
  static void GreyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    GreyRowTo<Src, Mode>(src, dst, width, kGreyDestination<Dst>);
  }
  template <int Src, int Dst, int Mode>
  static void GreyCopyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    GreyCopyRowTo<Src, Mode>(src, dst, width, kGreyDestination<Dst>);
  }

  // The pixels of a row after its last whole step, or of a row shorter than one, one at a
  // time: one copy that both call.
  template <int Group>
  [[gnu::noinline]] static int64_t ColourTail(const uint8_t* a, const uint8_t* b, int64_t n,
                                              int64_t threshold) {
    return ScalarRows::CountColourDiff<Group>(a, b, n, threshold);
  }
  template <int Group, int Mode>
  [[gnu::noinline]] static int64_t LevelTail(const uint8_t* a, const uint8_t* b, int64_t n,
                                             int64_t threshold) {
    return ScalarRows::CountBrightnessDiff<Group, Mode>(a, b, n, threshold);
  }

  // The counts of a row's whole steps from pixel i on: add(counts, at) adds those of the step at
  // pixel at to 32-bit lanes, summed every kCountBlock pixels so that none overflows. Leaves i
  // after the last whole step.
  template <class Add>
  static int64_t StepCounts(int64_t& i, int64_t width, Add add) {
    const int64_t vectorEnd = width - width % kStep;
    int64_t count = 0;
    while (i < vectorEnd) {
      const int64_t blockEnd = vectorEnd - i > kCountBlock ? i + kCountBlock : vectorEnd;
      I counts = V::Zero();
      for (; i < blockEnd; i += kStep) counts = add(counts, i);
      count += V::Sum32(counts);
    }
    return count;
  }

  // The colour counts of a row of at least one step. Out of line, as are the level and luma
  // steps, so that a row shorter than a step sets up no vector registers.
  template <int Group>
  [[gnu::noinline]] static int64_t ColourSteps(const uint8_t* a, const uint8_t* b, int64_t width,
                                               int64_t threshold) {
    const I colour = V::Set1(kColourBytes<Group>);
    const I limit = V::Set1(static_cast<int32_t>(threshold));
    int64_t i = 0;
    const int64_t count = StepCounts(i, width, [&](I counts, int64_t at) {
      const I distance = ColourDistance(V::Load(a + 4 * at), V::Load(b + 4 * at), colour);
      return CountGreater32(counts, distance, limit);
    });
    return count + ColourTail<Group>(a + 4 * i, b + 4 * i, width - i, threshold);
  }

  template <int Group>
  static int64_t CountColourDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                 int64_t threshold) {
    if (width <= 0) return 0;
    if (threshold < 0) return width;
    if (threshold >= kMaxColourDistance) return 0;
    if (width < kStep) return ColourTail<Group>(a, b, width, threshold);
    return ColourSteps<Group>(a, b, width, threshold);
  }

  // floor(sqrt(threshold)) for 0 <= threshold < 65025.
  static int32_t LevelRoot(int64_t threshold) {
    int32_t root = static_cast<int32_t>(__builtin_sqrt(static_cast<double>(threshold)));
    while (int64_t{root} * root > threshold) --root;
    while (int64_t{root + 1} * (root + 1) <= threshold) ++root;
    return root;
  }

  // The integer-mode counts of a row of at least one step (threshold 0 to 65024). Where a vector
  // type counts by its own compare, |d| against the root: for whole numbers, d * d > threshold is
  // |d| > floor(sqrt(threshold)).
  template <int Group, int Mode>
  [[gnu::noinline]] static int64_t LevelSteps(const uint8_t* a, const uint8_t* b, int64_t width,
                                              int64_t threshold) {
    constexpr bool kByRoot = requires(I c) {
      V::CountGreater32(c, c, c);
    };
    const I limit = V::Set1(static_cast<int32_t>(kByRoot ? LevelRoot(threshold) : threshold));
    int64_t i = 0;
    const int64_t count = StepCounts(i, width, [&](I counts, int64_t at) {
      const I d = V::Abs32(V::Sub32(IntegerLevels<Group, Mode>(V::Load(a + 4 * at)),
                                    IntegerLevels<Group, Mode>(V::Load(b + 4 * at))));
      return CountGreater32(counts, kByRoot ? d : SquareSmall(d), limit);
    });
    return count + LevelTail<Group, Mode>(a + 4 * i, b + 4 * i, width - i, threshold);
  }

  // The luma counts of a row of at least one step.
  template <int Group, int Mode>
  [[gnu::noinline]] static int64_t LumaSteps(const uint8_t* a, const uint8_t* b, int64_t width,
                                             int64_t threshold) {
    const int64_t vectorEnd = width - width % kStep;
    int64_t count = 0;
    int64_t i = 0;
    const BandEdges edges = LumaBandEdges<Mode>(threshold);
    const LumaBand band = {V::Set1(edges.above), V::Set1(edges.below), V::Set1(kColourBytes<Group>),
                           V::Set1D(static_cast<double>(threshold)), threshold == 0};
    ExactCounts exactCounts = {V::Zero(), 0};
    while (i < vectorEnd) {
      const int64_t blockEnd = vectorEnd - i > kCountBlock ? i + kCountBlock : vectorEnd;
      I farCounts = V::Zero();
      while (i < blockEnd) {
        if (kLumaZeroApart && band.zero) {
          i = LumaFarRun<Group, Mode, kLumaZeroApart>(a, b, i, blockEnd, band, farCounts);
        } else {
          i = LumaFarRun<Group, Mode>(a, b, i, blockEnd, band, farCounts);
        }
        i = LumaMixedRun<Group, Mode>(a, b, i, blockEnd, band, farCounts, exactCounts);
      }
      count += V::Sum32(farCounts);
    }
    count += V::Sum64(exactCounts.lanes) + exactCounts.sum;
    return count + LumaTail<Group, Mode>(a + 4 * i, b + 4 * i, width - i, threshold);
  }

  template <int Group, int Mode>
  static int64_t CountBrightnessDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                     int64_t threshold) {
    if (width <= 0) return 0;
    if constexpr (IsIntegerMode(Mode)) {
      // A row shorter than a step one pixel at a time (the tail takes any threshold).
      if (width < kStep) return LevelTail<Group, Mode>(a, b, width, threshold);
      if (threshold < 0) return width;
      if (threshold >= kMaxLevelDistance) return 0;
      return LevelSteps<Group, Mode>(a, b, width, threshold);
    } else {
      // d * d > threshold is |d| > sqrt(threshold): fixed-point differences outside a band
      // around that boundary decide; lanes inside it, unless both colours are equal (d = 0
      // exactly), go to the double formula.
      if (threshold < 0) return width;
      if (threshold >= kMaxLevelDistance) return 0;
      // A row shorter than a step is done here, without the vector loops' setup.
      if (width < kStep) return LumaTail<Group, Mode>(a, b, width, threshold);
      return LumaSteps<Group, Mode>(a, b, width, threshold);
    }
  }
};

}  // namespace
}  // namespace quillmark
