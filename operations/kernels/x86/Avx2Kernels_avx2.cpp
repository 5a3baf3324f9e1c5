// AVX2 tables: eight pixels per step; the hash folds by PCLMULQDQ or by VPCLMULQDQ.
#include <immintrin.h>

#include "operations/kernels/VectorRows.h"
#include "operations/kernels/x86/Crc32Fold.h"
#include "operations/kernels/x86/LumaCounts.h"
#include "operations/kernels/x86/X86Kernels.h"

namespace quillmark {

namespace {
// Byte `from` of each 64-bit lane to byte `to` of it, every other byte zero.
constexpr Control16 MakeQwordByteMove(int from, int to) {
  Control16 c{};
  for (int i = 0; i < 16; ++i) c.bytes[i] = -128;
  for (int q = 0; q < 2; ++q) c.bytes[8 * q + to] = static_cast<int8_t>(8 * q + from);
  return c;
}
template <int From, int To>
constexpr Control16 kQwordByteMove = MakeQwordByteMove(From, To);

struct Avx2Vector {
  using I = __m256i;
  using D = __m256d;
  static constexpr int kPixels = 8;

  static I Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const I*>(p)); }
  static void Store(uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<I*>(p), v); }
  // p aligned to sizeof(I); Fence orders these stores before any later one.
  static void Stream(uint8_t* p, I v) { _mm256_stream_si256(reinterpret_cast<I*>(p), v); }
  static void Fence() { _mm_sfence(); }
  static constexpr bool kVariableShifts = true;
  static I Permute32(I table, I index) { return _mm256_permutevar8x32_epi32(table, index); }
  static I Srlv32(I a, I counts) { return _mm256_srlv_epi32(a, counts); }
  // The same 16-byte control in both lanes.
  static I Control(const Control16& c) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.bytes)));
  }
  static I Zero() { return _mm256_setzero_si256(); }
  static I Set1(int32_t v) { return _mm256_set1_epi32(v); }
  static I And(I a, I b) { return _mm256_and_si256(a, b); }
  static I Or(I a, I b) { return _mm256_or_si256(a, b); }
  static I Xor(I a, I b) { return _mm256_xor_si256(a, b); }
  static I Add32(I a, I b) { return _mm256_add_epi32(a, b); }
  static I Sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I Sub64(I a, I b) { return _mm256_sub_epi64(a, b); }
  static I Srl32(I a, int n) { return _mm256_srli_epi32(a, n); }
  static I Srl16(I a, int n) { return _mm256_srli_epi16(a, n); }
  static I Shuffle(I a, I control) { return _mm256_shuffle_epi8(a, control); }
  static I MaddUbs(I unsignedBytes, I signedBytes) {
    return _mm256_maddubs_epi16(unsignedBytes, signedBytes);
  }
  static I Madd16(I a, I b) { return _mm256_madd_epi16(a, b); }
  static I MulHiU16(I a, I b) { return _mm256_mulhi_epu16(a, b); }
  static I SubsU8(I a, I b) { return _mm256_subs_epu8(a, b); }
  static I SubsU16(I a, I b) { return _mm256_subs_epu16(a, b); }
  static I MinU16(I a, I b) { return _mm256_min_epu16(a, b); }
  // The bytes of ifSet where mask's byte has its top bit set, else those of ifClear.
  static I BlendBytes(I mask, I ifSet, I ifClear) {
    return _mm256_blendv_epi8(ifClear, ifSet, mask);
  }
  // |a - b| per byte by the larger less the smaller: three simple operations, where the two
  // saturating subtractions issue at half the rate (Zen 5).
  static I AbsDiffU8(I a, I b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
  }
  static I Abs32(I a) { return _mm256_abs_epi32(a); }
  static I CmpGt32(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
  static I Mul32(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static I CmpEq32(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
  // ~a & b
  static I AndNot(I a, I b) { return _mm256_andnot_si256(a, b); }
  static bool Any(I mask) { return !_mm256_testz_si256(mask, mask); }
  // FarLanes of the row template in whole numbers (LumaCounts.h): the lanes whose |m| lies
  // above the edge, and whether a pair of two different colours has |m| on the tie, for the
  // double formula. Pairs of equal colours have m = 0, a tie at threshold 0 only; they are
  // left out.
  template <int Mode>
  static WholeLumaEdges LumaBandEdges(int64_t threshold) {
    return WholeLumaEdgesOf<Mode>(threshold);
  }
  static constexpr bool kLumaZeroApart = true;
  template <int Group, int Mode, class Zero, class Fine>
  static I LumaFarLanes(I pa, I pb, I above, I tie, I colour, Zero zero, bool& exact, Fine) {
    const I even = Set1(0x00FF00FF);
    const I evenDiff = _mm256_sub_epi16(And(pa, even), And(pb, even));
    const I oddDiff = _mm256_sub_epi16(Srl16(pa, 8), Srl16(pb, 8));
    const I m = Abs32(Add32(Madd16(evenDiff, Set1(kEvenLumaWeights<Group, Mode>)),
                            Madd16(oddDiff, Set1(kOddLumaWeights<Group, Mode>))));
    const I ties = CmpEq32(m, tie);
    if (zero) [[unlikely]] {
      exact = Any(AndNot(CmpEq32(And(pa, colour), And(pb, colour)), ties));
    } else {
      exact = Any(ties);
    }
    return CmpGt32(m, above);
  }
  static int64_t Sum32(I v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
  }
  static int64_t Sum64(I v) {
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    int64_t sum;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&sum), _mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
    return sum;
  }

  using F = __m256;
  static F Set1F(float v) { return _mm256_set1_ps(v); }
  static F ToFloat(I v) { return _mm256_cvtepi32_ps(v); }
  static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  static I TruncateF(F v) { return _mm256_cvttps_epi32(v); }
  // The luma greys by level words (VectorRows.h).
  static constexpr bool kLevelWords = true;
  static bool AnyBoth(I a, I b) { return !_mm256_testz_si256(a, b); }
  // No bit of b clear in a.
  static bool NoneOutside(I a, I b) { return _mm256_testc_si256(a, b); }

  static D Set1D(double v) { return _mm256_set1_pd(v); }
  static D FirstToDouble(I v) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)); }
  static D SecondToDouble(I v) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)); }
  static D MulD(D a, D b) { return _mm256_mul_pd(a, b); }
  static D AddD(D a, D b) { return _mm256_add_pd(a, b); }
  static D SubD(D a, D b) { return _mm256_sub_pd(a, b); }
  static I CmpGtD(D a, D b) { return _mm256_castpd_si256(_mm256_cmp_pd(a, b, _CMP_GT_OQ)); }
  static I Truncate(D first, D second) {
    return _mm256_set_m128i(_mm256_cvttpd_epi32(second), _mm256_cvttpd_epi32(first));
  }

  // The state the runs below need (LumaCounts.h).
  using ExactLumaState = SubnormalLumaState;
  // The row template's runs of steps by the double formula, in units of 2^-kExactShift: how
  // many pairs count, in a 64-bit counter per lane; the even and the odd pixels of each lane
  // apart. Only for runs: single steps between others convert the bytes.
  template <int Group, int Mode>
  [[gnu::noinline]] static int64_t ExactLumaRun(ExactLumaState& state, const uint8_t* a,
                                                const uint8_t* b, int64_t i, int64_t end,
                                                D threshold) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    state.Enter();
    const D limit = MulD(threshold, Set1D(kExactSquareUnit));
    // Channel `Channel` at byte `Offset` of the even pixel (Odd = 0) or the odd one, by one
    // operation: masked where it sits below the exponent bits (bytes 0 to 5 of the lane),
    // else moved to the even pixel's place.
    const auto term = [&]<int Channel, int Offset, int Odd>(I px) {
      constexpr int at = 4 * Odd + Offset;
      if constexpr (at <= 5) {
        const I mask = _mm256_set1_epi64x(int64_t{0xFF} << (8 * at));
        return MulD(_mm256_castsi256_pd(And(px, mask)), Set1D(kByteWeight<Mode, Channel, at>));
      } else {
        return MulD(_mm256_castsi256_pd(Shuffle(px, Control(kQwordByteMove<at, Offset>))),
                    Set1D(kByteWeight<Mode, Channel, Offset>));
      }
    };
    const auto sum = [&]<int Odd>(I px) {
      return AddD(
          AddD(term.template operator()<0, r, Odd>(px), term.template operator()<1, g, Odd>(px)),
          term.template operator()<2, bl, Odd>(px));
    };
    I counts = Zero();
    for (; i < end; i += kPixels) {
      const I pa = Load(a + 4 * i), pb = Load(b + 4 * i);
      const D d1 = SubD(sum.template operator()<0>(pa), sum.template operator()<0>(pb));
      const D d2 = SubD(sum.template operator()<1>(pa), sum.template operator()<1>(pb));
      counts = Sub64(Sub64(counts, CmpGtD(MulD(d1, d1), limit)), CmpGtD(MulD(d2, d2), limit));
    }
    return Sum64(counts);
  }
};

constexpr int64_t kHashChunk = 2048;
using FoldFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

// The blue bytes of width pixels into out, 32 pixels per step.
template <int Group>
void GatherBlueBytes(const uint8_t* row, int64_t width, uint8_t* out) {
  using V = Avx2Vector;
  constexpr int offset = kBlueOffset[Group];
  const __m256i g0 = V::Control(MakeGather(offset, 0)), g1 = V::Control(MakeGather(offset, 1));
  const __m256i g2 = V::Control(MakeGather(offset, 2)), g3 = V::Control(MakeGather(offset, 3));
  // Lane 0 holds pixels 0-3, 8-11, 16-19, 24-27 by dword, lane 1 the four after each.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int64_t i = 0;
  for (; i + 32 <= width; i += 32) {
    const uint8_t* p = row + 4 * i;
    const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(V::Load(p), g0),
                                                      _mm256_shuffle_epi8(V::Load(p + 32), g1)),
                                      _mm256_or_si256(_mm256_shuffle_epi8(V::Load(p + 64), g2),
                                                      _mm256_shuffle_epi8(V::Load(p + 96), g3)));
    V::Store(out + i, _mm256_permutevar8x32_epi32(v, order));
  }
  for (; i < width; ++i) out[i] = row[4 * i + offset];
}

// Blue bytes are packed into a stack buffer, then folded by Fold.
template <int Group, FoldFn Fold>
uint32_t HashRowWith(uint32_t crc, const uint8_t* row, int64_t width) {
  alignas(32) uint8_t blue[kHashChunk];
  while (width > 0) {
    const int64_t n = width < kHashChunk ? width : kHashChunk;
    GatherBlueBytes<Group>(row, n, blue);
    crc = Fold(crc, blue, static_cast<size_t>(n));
    row += 4 * n;
    width -= n;
  }
  return crc;
}

// Hashes with the 256-bit fold; the fold lives in a file of its own, built with VPCLMULQDQ.
struct Avx2VpclmulRows : VectorRows<Avx2Vector> {
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    return HashRowWith<Group, &Crc32FoldVpclmul>(crc, row, width);
  }
  template <int Group>
  static void GatherBlue(const uint8_t* row, int64_t width, uint8_t* out) {
    GatherBlueBytes<Group>(row, width, out);
  }
  static uint32_t Crc32(uint32_t crc, const uint8_t* data, int64_t n) {
    return n > 0 ? Crc32FoldVpclmul(crc, data, static_cast<size_t>(n)) : crc;
  }
};

struct Avx2Rows : VectorRows<Avx2Vector> {
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    return HashRowWith<Group, &Crc32FoldPclmul>(crc, row, width);
  }
  template <int Group>
  static void GatherBlue(const uint8_t* row, int64_t width, uint8_t* out) {
    GatherBlueBytes<Group>(row, width, out);
  }
  static uint32_t Crc32(uint32_t crc, const uint8_t* data, int64_t n) {
    return n > 0 ? Crc32FoldPclmul(crc, data, static_cast<size_t>(n)) : crc;
  }
};

constexpr KernelTable kAvx2VpclmulTable = MakeKernelTable<Avx2VpclmulRows>("avx2-vpclmul");
constexpr KernelTable kAvx2Table = MakeKernelTable<Avx2Rows>("avx2");
}  // namespace

const KernelTable& Avx2KernelTable() {
  return kAvx2Table;
}

const KernelTable& Avx2VpclmulKernelTable() {
  return kAvx2VpclmulTable;
}

}  // namespace quillmark
