// The 128-bit fold and reduction shared by the x86 CRC files.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "operations/kernels/Crc32FoldConstants.h"
#include "operations/kernels/RowKernels.h"

namespace quillmark {
namespace {  // each file compiles its own copy with its own instruction set

inline __m128i FoldConstants(const uint64_t (&k)[2]) {
  return _mm_set_epi64x(static_cast<int64_t>(k[1]), static_cast<int64_t>(k[0]));
}

inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The CRC register of the 128 bits in x: 128 -> 96 -> 64 bits, then Barrett.
inline uint32_t Reduce(__m128i x) {
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k96 = _mm_set_epi64x(0, static_cast<int64_t>(kReduce96));
  const __m128i k64 = _mm_set_epi64x(0, static_cast<int64_t>(kReduce64));
  const __m128i mu = _mm_set_epi64x(0, static_cast<int64_t>(kBarrettMu));
  const __m128i poly = _mm_set_epi64x(0, static_cast<int64_t>(kPolynomial));
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k96, 0x00), _mm_srli_si128(x, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00), _mm_srli_si128(x, 4));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), mu, 0x00);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x holds the folded message so far; folds in the remaining whole blocks, reduces, and runs the
// last n % 16 bytes through the table.
inline uint32_t FinishFold(__m128i x, const uint8_t* p, size_t n) {
  const __m128i k = FoldConstants(kFold128);
  for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(Fold(x, k), Load128(p));
  return Crc32Bytes(Reduce(x), p, static_cast<int64_t>(n));
}

// Four 128-bit lanes while 64 bytes remain, then one.
inline uint32_t Crc32Fold128(uint32_t crc, const uint8_t* p, size_t n) {
  if (n < 16) return Crc32Bytes(crc, p, static_cast<int64_t>(n));
  const __m128i first = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  if (n < 64) return FinishFold(first, p + 16, n - 16);
  __m128i x0 = first, x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = FoldConstants(kFold512);
  for (; n >= 64; n -= 64, p += 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), Load128(p));
    x1 = _mm_xor_si128(Fold(x1, k512), Load128(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), Load128(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), Load128(p + 48));
  }
  const __m128i k128 = FoldConstants(kFold128);
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  return FinishFold(x, p, n);
}

}  // namespace
}  // namespace quillmark
