// SSE4.1 table: four pixels per step, PCLMULQDQ for the hash.
#include <immintrin.h>

#include "operations/kernels/VectorRows.h"
#include "operations/kernels/x86/Crc32Fold.h"
#include "operations/kernels/x86/X86Kernels.h"

namespace quillmark {

namespace {
struct Sse41Vector {
  using I = __m128i;
  using D = __m128d;
  static constexpr int kPixels = 4;

  static I Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const I*>(p)); }
  static void Store(uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<I*>(p), v); }
  // p aligned to sizeof(I); Fence orders these stores before any later one.
  static void Stream(uint8_t* p, I v) { _mm_stream_si128(reinterpret_cast<I*>(p), v); }
  static void Fence() { _mm_sfence(); }
  // Shift counts that differ per 32-bit lane arrive with AVX2.
  static constexpr bool kVariableShifts = false;
  static I Control(const Control16& c) { return Load(reinterpret_cast<const uint8_t*>(c.bytes)); }
  static I Zero() { return _mm_setzero_si128(); }
  static I Set1(int32_t v) { return _mm_set1_epi32(v); }
  static I And(I a, I b) { return _mm_and_si128(a, b); }
  static I Or(I a, I b) { return _mm_or_si128(a, b); }
  static I Xor(I a, I b) { return _mm_xor_si128(a, b); }
  static I Add32(I a, I b) { return _mm_add_epi32(a, b); }
  static I Sub32(I a, I b) { return _mm_sub_epi32(a, b); }
  // Subtracting a compare mask adds one to a counter where the test held, as a true lane reads as
  // -1.
  static I Sub64(I a, I b) { return _mm_sub_epi64(a, b); }
  static I Srl32(I a, int n) { return _mm_srli_epi32(a, n); }
  static I Srl16(I a, int n) { return _mm_srli_epi16(a, n); }
  static I Shuffle(I a, I control) { return _mm_shuffle_epi8(a, control); }
  // The operand order matters: pixels are read as unsigned bytes, weights as signed ones, and the
  // pair sums saturate at 16 bits.
  static I MaddUbs(I unsignedBytes, I signedBytes) {
    return _mm_maddubs_epi16(unsignedBytes, signedBytes);
  }
  static I Madd16(I a, I b) { return _mm_madd_epi16(a, b); }
  static I MulHiU16(I a, I b) { return _mm_mulhi_epu16(a, b); }
  static I SubsU8(I a, I b) { return _mm_subs_epu8(a, b); }
  static I SubsU16(I a, I b) { return _mm_subs_epu16(a, b); }
  static I MinU16(I a, I b) { return _mm_min_epu16(a, b); }
  static I Abs32(I a) { return _mm_abs_epi32(a); }
  static I CmpGt32(I a, I b) { return _mm_cmpgt_epi32(a, b); }
  static I Mul32(I a, I b) { return _mm_mullo_epi32(a, b); }
  static I CmpEq32(I a, I b) { return _mm_cmpeq_epi32(a, b); }
  // ~a & b
  static I AndNot(I a, I b) { return _mm_andnot_si128(a, b); }
  static bool Any(I mask) { return !_mm_testz_si128(mask, mask); }
  // Swaps the halves and adds, then swaps neighbours and adds: lanes 1, 2, 3, 4 become 4, 6, 4, 6
  // and then 10. The total is taken modulo 2^32; VectorRows stops a block at 2^24 per lane, so its
  // sums reach at most 2^26.
  static int64_t Sum32(I v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  }
  static int64_t Sum64(I v) {
    int64_t sum;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&sum), _mm_add_epi64(v, _mm_unpackhi_epi64(v, v)));
    return sum;
  }

  using F = __m128;
  static F Set1F(float v) { return _mm_set1_ps(v); }
  static F ToFloat(I v) { return _mm_cvtepi32_ps(v); }
  static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  static I TruncateF(F v) { return _mm_cvttps_epi32(v); }
  // The luma greys by level words (VectorRows.h).
  static constexpr bool kLevelWords = true;
  // The bytes of ifSet where mask's byte has its top bit set, else those of ifClear.
  static I BlendBytes(I mask, I ifSet, I ifClear) { return _mm_blendv_epi8(ifClear, ifSet, mask); }
  static bool AnyBoth(I a, I b) { return !_mm_testz_si128(a, b); }
  // No bit of b clear in a.
  static bool NoneOutside(I a, I b) { return _mm_testc_si128(a, b); }

  static D Set1D(double v) { return _mm_set1_pd(v); }
  static D FirstToDouble(I v) { return _mm_cvtepi32_pd(v); }
  // The conversion reads the low two lanes, so 0xEE first brings lanes 2 and 3 down.
  static D SecondToDouble(I v) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE)); }
  static D MulD(D a, D b) { return _mm_mul_pd(a, b); }
  static D AddD(D a, D b) { return _mm_add_pd(a, b); }
  static D SubD(D a, D b) { return _mm_sub_pd(a, b); }
  static I CmpGtD(D a, D b) { return _mm_castpd_si128(_mm_cmpgt_pd(a, b)); }
  // Each conversion leaves its two integers in the low half, so joining the low halves restores
  // pixel order.
  static I Truncate(D first, D second) {
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(first), _mm_cvttpd_epi32(second));
  }
};

// Blue bytes per chunk, one per pixel. As a multiple of 16 it keeps full chunks in the vector loop
// of GatherBlue; a scalar tail can arise just in the last chunk.
constexpr int64_t kHashChunk = 2048;

// Takes the grey and count loops from VectorRows and adds the hashing, which needs the 128-bit
// gather and fold.
struct Sse41Rows : VectorRows<Sse41Vector> {
  // The blue bytes of width pixels into out, 16 pixels per step.
  template <int Group>
  static void GatherBlue(const uint8_t* row, int64_t width, uint8_t* out) {
    using V = Sse41Vector;
    constexpr int offset = kBlueOffset[Group];
    // Control k fills dword k and zeroes the rest, so the four results can be merged with or. At
    // offset 0, g1 puts source bytes 0, 4, 8 and 12 into bytes 4 to 7.
    const __m128i g0 = V::Control(MakeGather(offset, 0)), g1 = V::Control(MakeGather(offset, 1));
    const __m128i g2 = V::Control(MakeGather(offset, 2)), g3 = V::Control(MakeGather(offset, 3));
    int64_t i = 0;
    // A step reads 64 row bytes and writes 16, both within width pixels.
    for (; i + 16 <= width; i += 16) {
      const uint8_t* p = row + 4 * i;
      const __m128i v = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(V::Load(p), g0), _mm_shuffle_epi8(V::Load(p + 16), g1)),
          _mm_or_si128(_mm_shuffle_epi8(V::Load(p + 32), g2),
                       _mm_shuffle_epi8(V::Load(p + 48), g3)));
      V::Store(out + i, v);
    }
    for (; i < width; ++i) out[i] = row[4 * i + offset];
  }
  static uint32_t Crc32(uint32_t crc, const uint8_t* data, int64_t n) {
    // A negative n would turn into a huge size_t, so anything not above zero returns the register
    // unchanged.
    return n > 0 ? Crc32FoldPclmul(crc, data, static_cast<size_t>(n)) : crc;
  }

  // Blue bytes are packed into a stack buffer, then folded.
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    alignas(16) uint8_t blue[kHashChunk];
    while (width > 0) {
      const int64_t n = width < kHashChunk ? width : kHashChunk;
      GatherBlue<Group>(row, n, blue);
      // The register has no inversion at either end, so passing it from chunk to chunk gives the
      // same result as one run. A width of 5000 is hashed as 2048, 2048 and 904 bytes.
      crc = Crc32FoldPclmul(crc, blue, static_cast<size_t>(n));
      row += 4 * n;
      width -= n;
    }
    return crc;
  }
};

constexpr KernelTable kSse41Table = MakeKernelTable<Sse41Rows>("sse41");
}  // namespace

// The reference stays valid for the whole run, as the table is a constant with static storage.
const KernelTable& Sse41KernelTable() {
  return kSse41Table;
}

}  // namespace quillmark
