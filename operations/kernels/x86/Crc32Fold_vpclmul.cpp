// CRC-32 folding with 256-bit VPCLMULQDQ: four registers of two blocks each.
#include "operations/kernels/x86/Crc32Fold.h"
#include "operations/kernels/x86/Crc32FoldCommon.h"

namespace quillmark {

namespace {
inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i FoldConstants256(const uint64_t (&k)[2]) {
  return _mm256_broadcastsi128_si256(FoldConstants(k));
}

// The low quadword of each 128-bit block is multiplied by k[0], the high one by k[1], and the two
// products are xored.
inline __m256i Fold256(__m256i y, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00),
                          _mm256_clmulepi64_epi128(y, k, 0x11));
}
}  // namespace

uint32_t Crc32FoldVpclmul(uint32_t crc, const uint8_t* p, size_t n) {
  // From 256 bytes up, the four-register loop below runs at least once after the first 128 bytes
  // are loaded.
  if (n < 256) return Crc32Fold128(crc, p, n);
  __m256i y0 = _mm256_xor_si256(Load256(p),
                                _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
  p += 128;
  n -= 128;
  const __m256i k1024 = FoldConstants256(kFold1024);
  // A register's next data lies 128 bytes on, which is the 1024-bit distance.
  for (; n >= 128; n -= 128, p += 128) {
    y0 = _mm256_xor_si256(Fold256(y0, k1024), Load256(p));
    y1 = _mm256_xor_si256(Fold256(y1, k1024), Load256(p + 32));
    y2 = _mm256_xor_si256(Fold256(y2, k1024), Load256(p + 64));
    y3 = _mm256_xor_si256(Fold256(y3, k1024), Load256(p + 96));
  }
  const __m256i k256 = FoldConstants256(kFold256);
  // Message order matters: y0 is the earliest, so it is carried forward 32 bytes at a time into
  // y3.
  __m256i y = _mm256_xor_si256(Fold256(y0, k256), y1);
  y = _mm256_xor_si256(Fold256(y, k256), y2);
  y = _mm256_xor_si256(Fold256(y, k256), y3);
  // With 300 bytes, 44 are left here; one step leaves 12, which go through the table in
  // FinishFold.
  for (; n >= 32; n -= 32, p += 32) y = _mm256_xor_si256(Fold256(y, k256), Load256(p));
  const __m128i x = _mm_xor_si128(Fold(_mm256_castsi256_si128(y), FoldConstants(kFold128)),
                                  _mm256_extracti128_si256(y, 1));
  return FinishFold(x, p, n);
}

}  // namespace quillmark
