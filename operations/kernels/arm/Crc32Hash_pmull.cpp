// The hash row folded by PMULL: the blue bytes of 16 pixels make one 128-bit block, four
// blocks in flight; the folded remainder, short rows and the last pixels by the CRC32
// instructions.
#include <arm_acle.h>
#include <arm_neon.h>

#include "operations/kernels/Crc32FoldConstants.h"
#include "operations/kernels/PixelFormulas.h"
#include "operations/kernels/arm/ArmKernels.h"
#include "operations/kernels/arm/BlueBytes.h"

namespace quillmark {

namespace {
uint64x2_t FoldConstants(const uint64_t (&k)[2]) {
  return vcombine_u64(vcreate_u64(k[0]), vcreate_u64(k[1]));
}

// Low qword times k[0] plus high qword times k[1].
uint64x2_t Fold(uint64x2_t x, uint64x2_t k) {
  const poly128_t low = vmull_p64(vgetq_lane_u64(x, 0), vgetq_lane_u64(k, 0));
  const poly128_t high = vmull_high_p64(vreinterpretq_p64_u64(x), vreinterpretq_p64_u64(k));
  return veorq_u64(vreinterpretq_u64_p128(low), vreinterpretq_u64_p128(high));
}
}  // namespace

template <int Group>
uint32_t HashRowPmull(uint32_t crc, const uint8_t* row, int64_t width) {
  constexpr int offset = kBlueOffset[Group];
  if (width < 64) return HashRowCrc32<Group>(crc, row, width);
  uint64x2_t x0 = veorq_u64(Blue16<offset>(row), vcombine_u64(vcreate_u64(crc), vcreate_u64(0)));
  uint64x2_t x1 = Blue16<offset>(row + 64), x2 = Blue16<offset>(row + 128);
  uint64x2_t x3 = Blue16<offset>(row + 192);
  int64_t i = 64;
  const uint64x2_t k512 = FoldConstants(kFold512);
  for (; i + 64 <= width; i += 64) {
    const uint8_t* p = row + 4 * i;
    x0 = veorq_u64(Fold(x0, k512), Blue16<offset>(p));
    x1 = veorq_u64(Fold(x1, k512), Blue16<offset>(p + 64));
    x2 = veorq_u64(Fold(x2, k512), Blue16<offset>(p + 128));
    x3 = veorq_u64(Fold(x3, k512), Blue16<offset>(p + 192));
  }
  const uint64x2_t k128 = FoldConstants(kFold128);
  uint64x2_t x = veorq_u64(Fold(x0, k128), x1);
  x = veorq_u64(Fold(x, k128), x2);
  x = veorq_u64(Fold(x, k128), x3);
  for (; i + 16 <= width; i += 16) x = veorq_u64(Fold(x, k128), Blue16<offset>(row + 4 * i));
  // The register of the 128 folded bits as a message of their own.
  crc = __crc32d(__crc32d(0, vgetq_lane_u64(x, 0)), vgetq_lane_u64(x, 1));
  return HashRowCrc32<Group>(crc, row + 4 * i, width - i);
}

template uint32_t HashRowPmull<kColourFirst>(uint32_t, const uint8_t*, int64_t);
template uint32_t HashRowPmull<kAlphaFirst>(uint32_t, const uint8_t*, int64_t);
template uint32_t HashRowPmull<kGdPixel>(uint32_t, const uint8_t*, int64_t);

}  // namespace quillmark
