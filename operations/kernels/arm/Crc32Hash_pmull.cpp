// The hash folded by PMULL: 128-bit blocks (the blue bytes of 16 pixels, or 16 packed bytes),
// four in flight; the folded remainder, short runs and the last bytes by the CRC32
// instructions.
#include <arm_acle.h>
#include <arm_neon.h>

#include "operations/kernels/Crc32FoldConstants.h"
#include "operations/kernels/PixelFormulas.h"
#include "operations/kernels/arm/ArmKernels.h"
#include "operations/kernels/arm/BlueBytes.h"

namespace quillmark {

namespace {
// Fewer blocks than this run by the CRC32 instructions alone.
constexpr int64_t kFoldBlocks = 4;

uint64x2_t FoldConstants(const uint64_t (&k)[2]) {
  return vcombine_u64(vcreate_u64(k[0]), vcreate_u64(k[1]));
}

// Low qword times k[0] plus high qword times k[1].
uint64x2_t Fold(uint64x2_t x, uint64x2_t k) {
  const poly128_t low = vmull_p64(vgetq_lane_u64(x, 0), vgetq_lane_u64(k, 0));
  const poly128_t high = vmull_high_p64(vreinterpretq_p64_u64(x), vreinterpretq_p64_u64(k));
  return veorq_u64(vreinterpretq_u64_p128(low), vreinterpretq_u64_p128(high));
}

// The register after blocks (at least kFoldBlocks) blocks, block(j) the j-th.
template <class Block>
inline uint32_t FoldBlocks(uint32_t crc, int64_t blocks, Block block) {
  uint64x2_t x0 = veorq_u64(block(0), vcombine_u64(vcreate_u64(crc), vcreate_u64(0)));
  uint64x2_t x1 = block(1), x2 = block(2), x3 = block(3);
  int64_t j = 4;
  const uint64x2_t k512 = FoldConstants(kFold512);
  for (; j + 4 <= blocks; j += 4) {
    x0 = veorq_u64(Fold(x0, k512), block(j));
    x1 = veorq_u64(Fold(x1, k512), block(j + 1));
    x2 = veorq_u64(Fold(x2, k512), block(j + 2));
    x3 = veorq_u64(Fold(x3, k512), block(j + 3));
  }
  const uint64x2_t k128 = FoldConstants(kFold128);
  uint64x2_t x = veorq_u64(Fold(x0, k128), x1);
  x = veorq_u64(Fold(x, k128), x2);
  x = veorq_u64(Fold(x, k128), x3);
  for (; j < blocks; ++j) x = veorq_u64(Fold(x, k128), block(j));
  // The register of the 128 folded bits as a message of their own.
  return __crc32d(__crc32d(0, vgetq_lane_u64(x, 0)), vgetq_lane_u64(x, 1));
}
}  // namespace

template <int Group>
uint32_t HashRowPmull(uint32_t crc, const uint8_t* row, int64_t width) {
  constexpr int offset = kBlueOffset[Group];
  const int64_t blocks = width / 16;
  if (blocks < kFoldBlocks) return HashRowCrc32<Group>(crc, row, width);
  crc = FoldBlocks(crc, blocks, [row](int64_t j) { return Blue16<offset>(row + 64 * j); });
  return HashRowCrc32<Group>(crc, row + 64 * blocks, width - 16 * blocks);
}

template uint32_t HashRowPmull<kColourFirst>(uint32_t, const uint8_t*, int64_t);
template uint32_t HashRowPmull<kAlphaFirst>(uint32_t, const uint8_t*, int64_t);
template uint32_t HashRowPmull<kGdPixel>(uint32_t, const uint8_t*, int64_t);

uint32_t Crc32Pmull(uint32_t crc, const uint8_t* data, int64_t n) {
  const int64_t blocks = n / 16;
  if (blocks < kFoldBlocks) return Crc32Instructions(crc, data, n);
  crc = FoldBlocks(crc, blocks,
                   [data](int64_t j) { return vreinterpretq_u64_u8(vld1q_u8(data + 16 * j)); });
  return Crc32Instructions(crc, data + 16 * blocks, n - 16 * blocks);
}

}  // namespace quillmark
