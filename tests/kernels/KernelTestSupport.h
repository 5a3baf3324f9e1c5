// Pixel rows in each layout group, the tables this CPU runs, and the formulas written out
// plainly as the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/Kernels.h"

namespace quillmark::testing {

// Every table this build has, the portable one first, then the CPU family's best first.
inline std::vector<const char*> TableNames() {
  std::vector<const char*> names = {"scalar"};
  for (const FamilyKernelTable& entry : FamilyKernelTables()) names.push_back(entry.name);
  return names;
}
inline const std::vector<const char*> kTableNames = TableNames();
inline constexpr int kSanitized = QUILLMARK_SANITIZED;

// Offsets of red, green, blue and the fourth byte, by layout group.
struct Offsets {
  int r, g, b, fourth;
};
inline constexpr Offsets kOffsets[kLayoutGroups] = {{0, 1, 2, 3}, {1, 2, 3, 0}, {2, 1, 0, 3}};
// What a grey pixel holds in its fourth byte: opaque alpha, or GD's 0 for opaque.
inline constexpr uint8_t kGreyFourth[kLayoutGroups] = {255, 255, 0};

inline void SetPixel(int group, uint8_t* p, int r, int g, int b, int fourth) {
  const Offsets& o = kOffsets[group];
  p[o.r] = static_cast<uint8_t>(r);
  p[o.g] = static_cast<uint8_t>(g);
  p[o.b] = static_cast<uint8_t>(b);
  p[o.fourth] = static_cast<uint8_t>(fourth);
}

inline int RefGrey(int mode, int r, int g, int b) {
  switch (mode) {
    case 0:
      return (2 * r + 3 * g + b) / 6;
    case 1:
      return (3 * r + 4 * g + b) >> 3;
    default:
      break;
  }
  const double rr = r, gg = g, bb = b;
  double sum;
  if (mode == 2) {
    sum = rr * 0.2126 + gg * 0.7152;
    sum = sum + bb * 0.0722;
  } else {
    sum = rr * 0.299 + gg * 0.587;
    sum = sum + bb * 0.114;
  }
  return static_cast<int>(sum);  // truncation toward zero
}

inline double RefLuma(int mode, int r, int g, int b) {
  const double rr = r, gg = g, bb = b;
  if (mode == 2) return (rr * 0.2126 + gg * 0.7152) + bb * 0.0722;
  return (rr * 0.299 + gg * 0.587) + bb * 0.114;
}

inline bool RefBrightnessCounts(int mode, const int a[3], const int b[3], int64_t threshold) {
  if (mode < 2) {
    const int64_t d = RefGrey(mode, a[0], a[1], a[2]) - RefGrey(mode, b[0], b[1], b[2]);
    return d * d > threshold;
  }
  const double d = RefLuma(mode, a[0], a[1], a[2]) - RefLuma(mode, b[0], b[1], b[2]);
  return d * d > static_cast<double>(threshold);
}

// The tables this CPU can run, the portable one first.
inline std::vector<const KernelTable*> RunnableTables() {
  std::vector<const KernelTable*> tables;
  for (const char* name : kTableNames) {
    if (const KernelTable* t = KernelsNamed(name)) tables.push_back(t);
  }
  return tables;
}

// A table's name as a gtest parameter name: '-' becomes '_'.
inline std::string TestNameOf(const char* table) {
  std::string name = table;
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}

struct TableName {
  std::string operator()(const ::testing::TestParamInfo<const char*>& info) const {
    return TestNameOf(info.param);
  }
};

// True when two tables share every kernel but the hash rows.
inline bool SamePixelKernels(const KernelTable& a, const KernelTable& b) {
  for (int g = 0; g < kLayoutGroups; ++g) {
    if (a.countColourDiff[g] != b.countColourDiff[g]) return false;
    for (int m = 0; m < kModes; ++m) {
      if (a.greyInPlace[g][m] != b.greyInPlace[g][m]) return false;
      if (a.countBrightnessDiff[g][m] != b.countBrightnessDiff[g][m]) return false;
      for (int d = 0; d < kLayoutGroups; ++d) {
        if (a.greyCopy[g][d][m] != b.greyCopy[g][d][m]) return false;
        if (a.greyCopyCached[g][d][m] != b.greyCopyCached[g][d][m]) return false;
      }
    }
  }
  return true;
}

// The first table of the list whose pixel kernels `table` shares, or nil.
inline const char* EarlierWithSamePixelKernels(const KernelTable& table) {
  for (const KernelTable* t : RunnableTables()) {
    if (t == &table) return nullptr;
    if (SamePixelKernels(*t, table)) return t->name;
  }
  return nullptr;
}

// Skips the test when this CPU cannot run the named table.
#define QM_TABLE_OR_SKIP(name, var)                                      \
  const ::quillmark::KernelTable* var = ::quillmark::KernelsNamed(name); \
  if (var == nullptr) GTEST_SKIP() << name << " kernels do not run on this CPU"

// For the long pixel-kernel proofs: also skips a table whose pixel kernels are those of a table
// run before it (tables that differ in their hash rows only).
#define QM_PIXEL_TABLE_OR_SKIP(name, var)                                             \
  QM_TABLE_OR_SKIP(name, var);                                                        \
  if (const char* same = ::quillmark::testing::EarlierWithSamePixelKernels(*var)) {   \
    GTEST_SKIP() << name << " has the pixel kernels of " << same << ", proved there"; \
  }

}  // namespace quillmark::testing
