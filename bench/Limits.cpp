// The limits' wide loops: AVX2 where the CPU has it on x86-64, Advanced SIMD on arm64, 64-bit
// words otherwise.
#include "bench/Limits.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "operations/kernels/x86/X86Features.h"
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <cstring>

namespace bench {
namespace {

#if defined(__x86_64__)
// The test runs once, on the first call, and the static keeps the answer. The CPU flags alone are
// not enough: the system must also save the wide registers on a context switch, which
// SavesYmmState checks.
bool HaveAvx2() {
  static const bool have = [] {
    const quillmark::X86Features cpu = quillmark::ReadX86Features();
    return cpu.avx && cpu.avx2 && quillmark::SavesYmmState(cpu);
  }();
  return have;
}

// Adds the row to the caller's two vector sums, which carry on from row to row, and returns only
// what did not fill a 64-byte block. Two sums let the adds overlap instead of each waiting for the
// last. The target attribute compiles this function for AVX2 by itself, so it may be reached only
// after HaveAvx2 has said yes.
__attribute__((target("avx2"))) uint64_t SumAvx2(const uint8_t* p, int64_t n, __m256i& s0,
                                                 __m256i& s1) {
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    s0 = _mm256_add_epi64(s0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    s1 = _mm256_add_epi64(s1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
  }
  uint64_t tail = 0;
  // What is left goes by words, then by bytes. A row of 100 bytes takes one block of 64, four
  // words up to byte 96 and four single bytes.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    tail += w;
  }
  for (; i < n; ++i) tail += p[i];
  return tail;
}

__attribute__((target("avx2"))) uint64_t Fold(__m256i s) {
  // The aligned store faults on an address that is not a multiple of 32, hence the alignas.
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx2"))) uint64_t ReadAvx2(const Rows& a) {
  __m256i s0 = _mm256_setzero_si256(), s1 = _mm256_setzero_si256();
  uint64_t tail = 0;
  for (uint8_t* row : a.rows) tail += SumAvx2(row, a.rowLength, s0, s1);
  return Fold(_mm256_add_epi64(s0, s1)) + tail;
}

// Both pictures are walked by a's row count and row length, so b must have at least as many rows,
// each at least as long.
__attribute__((target("avx2"))) uint64_t ReadTwoAvx2(const Rows& a, const Rows& b) {
  __m256i s0 = _mm256_setzero_si256(), s1 = _mm256_setzero_si256();
  __m256i t0 = _mm256_setzero_si256(), t1 = _mm256_setzero_si256();
  uint64_t tail = 0;
  for (size_t y = 0; y < a.rows.size(); ++y) {
    const uint8_t* p = a.rows[y];
    const uint8_t* q = b.rows[y];
    int64_t i = 0;
    for (; i + 64 <= a.rowLength; i += 64) {
      s0 = _mm256_add_epi64(s0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
      s1 = _mm256_add_epi64(s1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
      t0 = _mm256_add_epi64(t0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i)));
      t1 = _mm256_add_epi64(t1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i + 32)));
    }
    // The tail is added byte by byte here but by words in SumAvx2, so the sums of two code paths
    // agree only when rows are whole 64-byte blocks.
    for (; i < a.rowLength; ++i) tail += p[i] + q[i];
  }
  return Fold(_mm256_add_epi64(_mm256_add_epi64(s0, s1), _mm256_add_epi64(t0, t1))) + tail;
}

__attribute__((target("avx2"))) void InPlaceAvx2(const Rows& a) {
  // In little-endian order each 32-bit lane is the bytes FF 00 00 00, so the OR sets byte 0 of a
  // four-byte pixel and keeps the other three.
  const __m256i opaque = _mm256_set1_epi32(0xFF);
  for (uint8_t* p : a.rows) {
    int64_t i = 0;
    for (; i + 32 <= a.rowLength; i += 32) {
      __m256i* v = reinterpret_cast<__m256i*>(p + i);
      _mm256_storeu_si256(v, _mm256_or_si256(_mm256_loadu_si256(v), opaque));
    }
    // Steps by pixel, not by byte: a row of 40 bytes takes one vector, then p[32] and p[36]. The
    // row length must be a multiple of 4.
    for (; i < a.rowLength; i += 4) p[i] = 0xFF;
  }
}

#elif defined(__aarch64__)
// Every arm64 CPU has Advanced SIMD.
uint64_t SumNeon(const uint8_t* p, int64_t n, uint64x2_t (&s)[4]) {
  // Four 16-byte vectors make the same 64-byte block as the AVX2 loop, each with a running sum of
  // its own.
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (int k = 0; k < 4; ++k) {
      s[k] = vaddq_u64(s[k], vld1q_u64(reinterpret_cast<const uint64_t*>(p + i + 16 * k)));
    }
  }
  uint64_t tail = 0;
  for (; i < n; ++i) tail += p[i];
  return tail;
}

uint64_t Fold(const uint64x2_t (&s)[4]) {
  return vaddvq_u64(vaddq_u64(vaddq_u64(s[0], s[1]), vaddq_u64(s[2], s[3])));
}

uint64_t ReadNeon(const Rows& a) {
  uint64x2_t s[4] = {vdupq_n_u64(0), vdupq_n_u64(0), vdupq_n_u64(0), vdupq_n_u64(0)};
  uint64_t tail = 0;
  for (uint8_t* row : a.rows) tail += SumNeon(row, a.rowLength, s);
  return Fold(s) + tail;
}

uint64_t ReadTwoNeon(const Rows& a, const Rows& b) {
  uint64x2_t s[4] = {vdupq_n_u64(0), vdupq_n_u64(0), vdupq_n_u64(0), vdupq_n_u64(0)};
  uint64_t tail = 0;
  for (size_t y = 0; y < a.rows.size(); ++y) {
    tail += SumNeon(a.rows[y], a.rowLength, s);
    tail += SumNeon(b.rows[y], b.rowLength, s);
  }
  return Fold(s) + tail;
}

void InPlaceNeon(const Rows& a) {
  const uint32x4_t opaque = vdupq_n_u32(0xFF);
  for (uint8_t* p : a.rows) {
    int64_t i = 0;
    for (; i + 16 <= a.rowLength; i += 16) {
      uint32_t* v = reinterpret_cast<uint32_t*>(p + i);
      vst1q_u32(v, vorrq_u32(vld1q_u32(v), opaque));
    }
    for (; i < a.rowLength; i += 4) p[i] = 0xFF;
  }
}
#endif

uint64_t ReadScalar(const uint8_t* p, int64_t n) {
  // Unsigned sums wrap without harm; memcpy reads a word from an address of any alignment.
  uint64_t s = 0;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    s += w;
  }
  for (; i < n; ++i) s += p[i];
  return s;
}

}  // namespace

uint64_t LimitRead(const Rows& a) {
#if defined(__aarch64__)
  return ReadNeon(a);
#else
  if (HaveAvx2()) return ReadAvx2(a);
#endif
  uint64_t s = 0;
  for (uint8_t* row : a.rows) s += ReadScalar(row, a.rowLength);
  return s;
}

void LimitInPlace(const Rows& a) {
#if defined(__aarch64__)
  return InPlaceNeon(a);
#else
  if (HaveAvx2()) return InPlaceAvx2(a);
#endif
  for (uint8_t* p : a.rows)
    for (int64_t i = 0; i < a.rowLength; i += 4) p[i] = 0xFF;
}

uint64_t LimitReadTwo(const Rows& a, const Rows& b) {
#if defined(__aarch64__)
  return ReadTwoNeon(a, b);
#else
  if (HaveAvx2()) return ReadTwoAvx2(a, b);
#endif
  uint64_t s = 0;
  for (size_t y = 0; y < a.rows.size(); ++y)
    s += ReadScalar(a.rows[y], a.rowLength) + ReadScalar(b.rows[y], b.rowLength);
  return s;
}

void LimitCopy(const Rows& a, const Rows& b) {
  for (size_t y = 0; y < a.rows.size(); ++y) std::memcpy(b.rows[y], a.rows[y], a.rowLength);
}

void LimitStreamCopy(const Rows& a, const Rows& b) {
  // The copy limit is timed with the very loop that Restore uses for large pictures.
  StreamRows(a, b);
}

void LimitStreamWrite(const Rows& to) {
  for (uint8_t* q : to.rows) {
    const int64_t n = to.rowLength;
    int64_t i = 0;
    // The x86 streaming store needs a 16-byte aligned address, so single bytes go first: an
    // address ending in hex 6 takes ten of them.
    for (; i < n && (reinterpret_cast<uintptr_t>(q + i) & 15) != 0; ++i) q[i] = 0xFF;
#if defined(__x86_64__)
    const __m128i ones = _mm_set1_epi32(-1);
    for (; i + 16 <= n; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(q + i), ones);
#elif defined(__aarch64__)
    const uint8x16_t ones = vdupq_n_u8(0xFF);
    for (; i + 32 <= n; i += 32)
      asm volatile("stnp %q0, %q1, [%2]" : : "w"(ones), "w"(ones), "r"(q + i) : "memory");
#endif
    for (; i < n; ++i) q[i] = 0xFF;
  }
#if defined(__x86_64__)
  // Streaming stores are weakly ordered; the fence puts them before any store that follows the
  // call.
  _mm_sfence();
#elif defined(__aarch64__)
  asm volatile("dmb ishst" : : : "memory");
#endif
}

void Restore(const Rows& from, const Rows& to, bool inCache) {
  if (!inCache) return StreamRows(from, to);
  for (size_t y = 0; y < from.rows.size(); ++y)
    std::memcpy(to.rows[y], from.rows[y], size_t(from.rowLength));
}

void StreamRows(const Rows& from, const Rows& to) {
  for (size_t y = 0; y < from.rows.size(); ++y) {
    const uint8_t* p = from.rows[y];
    uint8_t* q = to.rows[y];
    const int64_t n = from.rowLength;
    int64_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(q + i) & 15) != 0; ++i) q[i] = p[i];
#if defined(__x86_64__)
    // Only the destination was brought to alignment, so the source is loaded unaligned.
    for (; i + 16 <= n; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(q + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
#elif defined(__aarch64__)
    for (; i + 32 <= n; i += 32) {
      const uint8x16_t x = vld1q_u8(p + i), y = vld1q_u8(p + i + 16);
      asm volatile("stnp %q0, %q1, [%2]" : : "w"(x), "w"(y), "r"(q + i) : "memory");
    }
#endif
    // Finishes the row: at most 15 bytes on x86-64 and 31 on arm64, where a block is 32.
    for (; i < n; ++i) q[i] = p[i];
  }
#if defined(__x86_64__)
  _mm_sfence();
#elif defined(__aarch64__)
  asm volatile("dmb ishst" : : : "memory");
#endif
}

const char* LimitIsa() {
#if defined(__aarch64__)
  return "neon";
#else
  // Asks the same question as the loops, so the name reported is that of the code that ran.
  return HaveAvx2() ? "avx2" : "scalar";
#endif
}

}  // namespace bench
