// Pixel loops of the five methods, one table per instruction set, chosen once at load.
#pragma once

#include <cstdint>

namespace quillmark {

// Byte positions of red, green and blue in a 4-byte pixel.
enum LayoutGroup : int {
  kColourFirst = 0,  // layouts 1, 3, 5: red, green, blue, alpha/filler
  kAlphaFirst = 1,   // layouts 2, 4, 6: alpha/filler, red, green, blue
  kGdPixel = 2,      // layout 8: blue, green, red, GD alpha (0 opaque)
  kLayoutGroups = 3,
};
inline constexpr int kModes = 4;

// The group of a layout code, or -1 for a layout the methods cannot handle.
constexpr int LayoutGroupOf(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case 1:
    case 3:
    case 5:
      return kColourFirst;
    case 2:
    case 4:
    case 6:
      return kAlphaFirst;
    case 8:
      return kGdPixel;
    default:
      return -1;
  }
}

struct KernelTable {
  const char* name;  // "scalar", or the name in its CPU family's list
  // Runs the CRC-32 register (pre- and post-inversion left to the caller) over the blue byte
  // of each of width pixels.
  uint32_t (*hashRow[kLayoutGroups])(uint32_t crc, const uint8_t* row, int64_t width);
  // Rewrites width pixels as opaque grey of the given mode.
  void (*greyInPlace[kLayoutGroups][kModes])(uint8_t* row, int64_t width);
  // Writes the grey of width source pixels into dst, each in the destination's layout group:
  // indexed [source group][destination group][mode].
  void (*greyCopy[kLayoutGroups][kLayoutGroups][kModes])(const uint8_t* src, uint8_t* dst,
                                                         int64_t width);
  // The same, storing through the caches: for a new picture small enough to stay in them.
  void (*greyCopyCached[kLayoutGroups][kLayoutGroups][kModes])(const uint8_t* src, uint8_t* dst,
                                                               int64_t width);
  // Counts the pixel pairs whose squared colour distance exceeds threshold.
  int64_t (*countColourDiff[kLayoutGroups])(const uint8_t* a, const uint8_t* b, int64_t width,
                                            int64_t threshold);
  // Counts the pixel pairs whose squared brightness difference exceeds threshold.
  int64_t (*countBrightnessDiff[kLayoutGroups][kModes])(const uint8_t* a, const uint8_t* b,
                                                        int64_t width, int64_t threshold);
  // Packs the blue byte of each of width pixels into out. With crc32, a caller gathers many
  // rows into one buffer and runs the register over it, without a reduction per row. Both
  // nil in a table that hashes row by row only.
  void (*gatherBlue[kLayoutGroups])(const uint8_t* row, int64_t width, uint8_t* out);
  // Runs the CRC-32 register (pre- and post-inversion left to the caller) over n bytes.
  uint32_t (*crc32)(uint32_t crc, const uint8_t* data, int64_t n);
};

// The table for this CPU, chosen on first use; QUILLMARK_KERNELS=<table name> forces one.
const KernelTable& Kernels();
// The portable reference.
const KernelTable& ScalarKernels();
// The named table, or nil when it is unknown or this CPU cannot run it.
const KernelTable* KernelsNamed(const char* name);

}  // namespace quillmark
