// CRC-32 folding with 512-bit VPCLMULQDQ: four registers of four blocks each.
#include "operations/kernels/x86/Avx512Intrinsics.h"
#include "operations/kernels/x86/Crc32Fold.h"
#include "operations/kernels/x86/Crc32FoldCommon.h"

namespace quillmark {

namespace {
inline __m512i Load512(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

// The 128-bit pair is repeated in all four blocks because the carry-less multiply works within
// 128-bit blocks.
inline __m512i FoldConstants512(const uint64_t (&k)[2]) {
  return _mm512_broadcast_i32x4(FoldConstants(k));
}

// z folded forward by the constants' distance, then data added: one three-way xor.
inline __m512i Fold512(__m512i z, __m512i k, __m512i data) {
  // 0x96 is the truth table of a three-way xor: bits 1, 2, 4 and 7 are set, the indices with an
  // odd number of ones.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00),
                                   _mm512_clmulepi64_epi128(z, k, 0x11), data, 0x96);
}
}  // namespace

uint32_t Crc32FoldAvx512(uint32_t crc, const uint8_t* p, size_t n) {
  if (n < 64) return Crc32Fold128(crc, p, n);
  // The register is xored into the first four message bytes; the zero extension leaves the other
  // 60 unchanged.
  __m512i z0 = _mm512_xor_si512(Load512(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  p += 64;
  n -= 64;
  const __m512i k512 = FoldConstants512(kFold512);
  if (n >= 192) {
    __m512i z1 = Load512(p), z2 = Load512(p + 64), z3 = Load512(p + 128);
    p += 192;
    n -= 192;
    const __m512i k2048 = FoldConstants512(kFold2048);
    // Every register moves on 256 bytes per step, hence the 2048-bit distance.
    for (; n >= 256; n -= 256, p += 256) {
      z0 = Fold512(z0, k2048, Load512(p));
      z1 = Fold512(z1, k2048, Load512(p + 64));
      z2 = Fold512(z2, k2048, Load512(p + 128));
      z3 = Fold512(z3, k2048, Load512(p + 192));
    }
    // z0 holds the earliest bytes, so it is folded 64 bytes at a time through z1 and z2 into z3.
    z0 = Fold512(Fold512(Fold512(z0, k512, z1), k512, z2), k512, z3);
  }
  // For 500 bytes, 244 remain here: three steps leave 52, then FinishFold takes three blocks and 4
  // table bytes.
  for (; n >= 64; n -= 64, p += 64) z0 = Fold512(z0, k512, Load512(p));
  // 512 -> 256 -> 128 bits, then the remaining blocks and bytes.
  const __m256i k256 = _mm256_broadcastsi128_si256(FoldConstants(kFold256));
  // The low half comes first in the message, so it is folded onto the high half.
  const __m256i low = _mm512_castsi512_si256(z0);
  const __m256i y = _mm256_ternarylogic_epi64(_mm256_clmulepi64_epi128(low, k256, 0x00),
                                              _mm256_clmulepi64_epi128(low, k256, 0x11),
                                              _mm512_extracti64x4_epi64(z0, 1), 0x96);
  const __m128i x = _mm_xor_si128(Fold(_mm256_castsi256_si128(y), FoldConstants(kFold128)),
                                  _mm256_extracti128_si256(y, 1));
  return FinishFold(x, p, n);
}

}  // namespace quillmark
