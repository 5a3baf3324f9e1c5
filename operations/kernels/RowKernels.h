// The portable row loops, one template per kernel over layout group and mode, and the builder
// that turns any set of such templates into a KernelTable.
#pragma once

#include <cstdint>
#include <utility>

#include "operations/kernels/Kernels.h"
#include "operations/kernels/PixelFormulas.h"

namespace quillmark {

// Entry i is the CRC remainder of byte i, reflected polynomial 0xEDB88320.
struct Crc32Table {
  uint32_t entries[256];
};
// Declared outside the unnamed namespace because it is plain data: one copy serves every kernel
// file, whatever instruction set that file is built for.
extern const Crc32Table kCrc32Table;

namespace {

// The low byte of crc XOR data picks the entry that is mixed into the shifted register. The
// register is neither inverted on entry nor on exit, so calls can be chained: two calls over
// consecutive pieces equal one over the whole, and n = 0 returns crc unchanged.
inline uint32_t Crc32Bytes(uint32_t crc, const uint8_t* data, int64_t n) {
  for (int64_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kCrc32Table.entries[(crc ^ data[i]) & 0xFF];
  return crc;
}

// Also the tails of the vector loops, which call these on the pixels they leave over.
struct ScalarRows {
  // Takes the same step as Crc32Bytes straight from the pixels, so GatherBlue followed by Crc32
  // must end with the same register.
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    for (int64_t i = 0; i < width; ++i) {
      crc = (crc >> 8) ^ kCrc32Table.entries[(crc ^ row[4 * i + kBlueOffset[Group]]) & 0xFF];
    }
    return crc;
  }

  template <int Group>
  static void GatherBlue(const uint8_t* row, int64_t width, uint8_t* out) {
    for (int64_t i = 0; i < width; ++i) out[i] = row[4 * i + kBlueOffset[Group]];
  }
  static uint32_t Crc32(uint32_t crc, const uint8_t* data, int64_t n) {
    return Crc32Bytes(crc, data, n);
  }

  // src and dst may be the same row.
  template <int Src, int Dst, int Mode>
  static void GreyRow(const uint8_t* src, uint8_t* dst, int64_t width) {
    for (int64_t i = 0; i < width; ++i) {
      const uint8_t* s = src + 4 * i;
      // The level is computed before the first store, because with src equal to dst the stores
      // overwrite the bytes it is read from. In mode 0, red 10, green 20 and blue 30 give (20 + 60
      // + 30) / 6 = 18.
      const uint8_t g =
          GreyLevel<Mode>(s[kRedOffset[Src]], s[kGreenOffset[Src]], s[kBlueOffset[Src]]);
      uint8_t* d = dst + 4 * i;
      d[kRedOffset[Dst]] = g;
      d[kGreenOffset[Dst]] = g;
      d[kBlueOffset[Dst]] = g;
      // The source's fourth byte is not read, so its transparency is lost; the destination's group
      // decides the value that means opaque.
      d[kFourthOffset[Dst]] = kOpaqueFourth[Dst];
    }
  }

  template <int Group>
  static int64_t CountColourDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                 int64_t threshold) {
    int64_t count = 0;
    for (int64_t i = 0; i < width; ++i) {
      const uint8_t* p = a + 4 * i;
      const uint8_t* q = b + 4 * i;
      const int dr = p[kRedOffset[Group]] - q[kRedOffset[Group]];
      const int dg = p[kGreenOffset[Group]] - q[kGreenOffset[Group]];
      const int db = p[kBlueOffset[Group]] - q[kBlueOffset[Group]];
      // The sum is at most 3 * 255 * 255 = 195075, so int is wide enough. The test is strict:
      // differences of 3, 4 and 0 give 25, which counts at threshold 24 but not at 25. A negative
      // threshold counts every pair.
      count += static_cast<int64_t>(dr * dr + dg * dg + db * db) > threshold;
    }
    return count;
  }

  template <int Group, int Mode>
  static int64_t CountBrightnessDiff(const uint8_t* a, const uint8_t* b, int64_t width,
                                     int64_t threshold) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    int64_t count = 0;
    if constexpr (IsIntegerMode(Mode)) {
      for (int64_t i = 0; i < width; ++i) {
        const uint8_t* p = a + 4 * i;
        const uint8_t* q = b + 4 * i;
        // The levels are unsigned, so they are cast before subtracting to keep a negative
        // difference from wrapping. They are also already truncated: in mode 0, blue 0 and blue 5
        // with no red or green both give level 0 and do not differ.
        const int d = static_cast<int>(IntegerLevel<Mode>(p[r], p[g], p[bl])) -
                      static_cast<int>(IntegerLevel<Mode>(q[r], q[g], q[bl]));
        count += static_cast<int64_t>(d * d) > threshold;
      }
    } else {
      // Thresholds beyond 2^53 may round here, but squared differences stay near 65025 at most, so
      // the outcome is the same.
      const double limit = static_cast<double>(threshold);
      for (int64_t i = 0; i < width; ++i) {
        const uint8_t* p = a + 4 * i;
        const uint8_t* q = b + 4 * i;
        // The sums are not truncated as in GreyLevel, so differences below one level count: blue 0
        // against blue 1 gives about 0.0052, which exceeds threshold 0.
        const double d = LumaSum<Mode>(p[r], p[g], p[bl]) - LumaSum<Mode>(q[r], q[g], q[bl]);
        count += d * d > limit;
      }
    }
    return count;
  }
};

// Gives GreyRow the one-pointer signature of greyInPlace. Any Rows type must therefore have a
// GreyRow that works when source and destination are the same row.
template <class Rows, int Group, int Mode>
void GreyInPlaceRow(uint8_t* row, int64_t width) {
  Rows::template GreyRow<Group, Group, Mode>(row, row, width);
}

// Fills a table from Rows, a struct with the static member templates of ScalarRows.
template <class Rows>
constexpr KernelTable MakeKernelTable(const char* name) {
  // Value-initialised, so gatherBlue and crc32 stay null unless Rows supplies them; HashZRV tests
  // for that and falls back to hashRow.
  KernelTable table{};
  table.name = name;
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((table.hashRow[I] = &Rows::template HashRow<I>), ...);
    ((table.countColourDiff[I] = &Rows::template CountColourDiff<I>), ...);
    // Both members must exist for either to be stored, since gathered bytes are of no use without
    // a crc32 to run over them.
    if constexpr (requires { &Rows::template GatherBlue<0>, &Rows::Crc32; }) {
      ((table.gatherBlue[I] = &Rows::template GatherBlue<I>), ...);
      table.crc32 = &Rows::Crc32;
    }
  }
  (std::make_integer_sequence<int, kLayoutGroups>{});
  // One index runs over group and mode together: I = 6 gives group 6 / 4 = 1 and mode 6 % 4 = 2.
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((table.greyInPlace[I / kModes][I % kModes] = &GreyInPlaceRow<Rows, I / kModes, I % kModes>),
     ...);
    ((table.countBrightnessDiff[I / kModes][I % kModes] =
          &Rows::template CountBrightnessDiff<I / kModes, I % kModes>),
     ...);
  }
  (std::make_integer_sequence<int, kLayoutGroups * kModes>{});
  [&]<int... I>(std::integer_sequence<int, I...>) {
    // Rows without a row of their own for destinations that are only written use GreyRow.
    if constexpr (requires { &Rows::template GreyCopyRow<0, 0, 0>; }) {
      ((table.greyCopy[I / (kLayoutGroups * kModes)][I / kModes % kLayoutGroups][I % kModes] =
            &Rows::template GreyCopyRow<I / (kLayoutGroups * kModes), I / kModes % kLayoutGroups,
                                        I % kModes>),
       ...);
    } else {
      ((table.greyCopy[I / (kLayoutGroups * kModes)][I / kModes % kLayoutGroups][I % kModes] =
            &Rows::template GreyRow<I / (kLayoutGroups * kModes), I / kModes % kLayoutGroups,
                                    I % kModes>),
       ...);
    }
    ((table.greyCopyCached[I / (kLayoutGroups * kModes)][I / kModes % kLayoutGroups][I % kModes] =
          &Rows::template GreyRow<I / (kLayoutGroups * kModes), I / kModes % kLayoutGroups,
                                  I % kModes>),
     ...);
  }
  (std::make_integer_sequence<int, kLayoutGroups * kLayoutGroups * kModes>{});
  return table;
}

}  // namespace
}  // namespace quillmark
