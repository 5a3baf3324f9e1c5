// The hash by the CRC32 instructions (zlib's polynomial), eight bytes at a time: over the blue
// bytes of a row, or over bytes packed beforehand.
#include <arm_acle.h>
#include <arm_neon.h>

#include <cstring>

#include "operations/kernels/PixelFormulas.h"
#include "operations/kernels/arm/ArmKernels.h"
#include "operations/kernels/arm/BlueBytes.h"

namespace quillmark {

template <int Group>
uint32_t HashRowCrc32(uint32_t crc, const uint8_t* row, int64_t width) {
  constexpr int offset = kBlueOffset[Group];
  int64_t i = 0;
  for (; i + 16 <= width; i += 16) {
    const uint64x2_t blue = Blue16<offset>(row + 4 * i);
    crc = __crc32d(crc, vgetq_lane_u64(blue, 0));
    crc = __crc32d(crc, vgetq_lane_u64(blue, 1));
  }
  for (; i < width; ++i) crc = __crc32b(crc, row[4 * i + offset]);
  return crc;
}

template uint32_t HashRowCrc32<kColourFirst>(uint32_t, const uint8_t*, int64_t);
template uint32_t HashRowCrc32<kAlphaFirst>(uint32_t, const uint8_t*, int64_t);
template uint32_t HashRowCrc32<kGdPixel>(uint32_t, const uint8_t*, int64_t);

uint32_t Crc32Instructions(uint32_t crc, const uint8_t* data, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, data + i, 8);
    crc = __crc32d(crc, v);
  }
  if (i + 4 <= n) {
    uint32_t v;
    std::memcpy(&v, data + i, 4);
    crc = __crc32w(crc, v);
    i += 4;
  }
  for (; i < n; ++i) crc = __crc32b(crc, data[i]);
  return crc;
}

}  // namespace quillmark
