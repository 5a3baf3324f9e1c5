// AVX-512 table: sixteen pixels per step; blue bytes gathered by VPERMB, the hash folded in
// 512-bit lanes.
#include "operations/kernels/VectorRows.h"
#include "operations/kernels/x86/Avx512Intrinsics.h"
#include "operations/kernels/x86/Crc32Fold.h"
#include "operations/kernels/x86/LumaCounts.h"
#include "operations/kernels/x86/X86Kernels.h"

namespace quillmark {

namespace {
// Byte `offset` of pixel 2q + odd of each 16-byte lane into the low byte of its qword q.
constexpr Control16 MakePixelByteToQword(int offset, int odd) {
  Control16 c{};
  for (int i = 0; i < 16; ++i) c.bytes[i] = -128;
  for (int q = 0; q < 2; ++q) c.bytes[8 * q] = static_cast<int8_t>(4 * (2 * q + odd) + offset);
  return c;
}
template <int Offset, int Odd>
constexpr Control16 kPixelByteToQword = MakePixelByteToQword(Offset, Odd);

// Lane masks as vectors (all ones or zero per lane), as the row template expects them.
struct Avx512Vector {
  using I = __m512i;
  using D = __m512d;
  static constexpr int kPixels = 16;

  // Two 32-byte loads: as fast as one aligned 64-byte load from memory, and a 64-byte load
  // that crosses a cache line costs a third more there.
  static I Load(const uint8_t* p) {
    return _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), 1);
  }
  // One 64-byte load, for the grey runs: greying a picture in the caches, 1024 x 1024, in
  // modes 2 and 3 takes a ninth less time so, and no more from memory.
  static I LoadWide(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static void Store(uint8_t* p, I v) { _mm512_storeu_si512(p, v); }
  // p aligned to sizeof(I); Fence orders these stores before any later one.
  static void Stream(uint8_t* p, I v) { _mm512_stream_si512(reinterpret_cast<I*>(p), v); }
  static void Fence() { _mm_sfence(); }
  static constexpr bool kVariableShifts = true;
  static I Permute32(I table, I index) { return _mm512_permutexvar_epi32(index, table); }
  // Byte index % 64 of the 32-byte bitmap, repeated; only each lane's low byte is used.
  static I Lookup32(const Bitmap256& map, I index) {
    const __m256i table = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&map));
    return _mm512_permutexvar_epi8(index, _mm512_broadcast_i64x4(table));
  }
  static I Srlv32(I a, I counts) { return _mm512_srlv_epi32(a, counts); }
  // The same 16-byte control in every lane.
  static I Control(const Control16& c) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.bytes)));
  }
  static I Zero() { return _mm512_setzero_si512(); }
  static I Set1(int32_t v) { return _mm512_set1_epi32(v); }
  static I And(I a, I b) { return _mm512_and_si512(a, b); }
  static I Or(I a, I b) { return _mm512_or_si512(a, b); }
  static I Xor(I a, I b) { return _mm512_xor_si512(a, b); }
  static I Add32(I a, I b) { return _mm512_add_epi32(a, b); }
  static I Sub32(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I Sub64(I a, I b) { return _mm512_sub_epi64(a, b); }
  static I Srl32(I a, int n) { return _mm512_srli_epi32(a, static_cast<unsigned>(n)); }
  static I Srl16(I a, int n) { return _mm512_srli_epi16(a, static_cast<unsigned>(n)); }
  static I Shuffle(I a, I control) { return _mm512_shuffle_epi8(a, control); }
  static I MaddUbs(I unsignedBytes, I signedBytes) {
    return _mm512_maddubs_epi16(unsignedBytes, signedBytes);
  }
  static I Madd16(I a, I b) { return _mm512_madd_epi16(a, b); }
  static I MulHiU16(I a, I b) { return _mm512_mulhi_epu16(a, b); }
  static I SubsU8(I a, I b) { return _mm512_subs_epu8(a, b); }
  static I Abs32(I a) { return _mm512_abs_epi32(a); }
  static I CmpGt32(I a, I b) { return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b)); }
  static I Mul32(I a, I b) { return _mm512_mullo_epi32(a, b); }
  static I CmpEq32(I a, I b) { return _mm512_movm_epi32(_mm512_cmpeq_epi32_mask(a, b)); }
  // ~a & b
  static I AndNot(I a, I b) { return _mm512_andnot_si512(a, b); }
  static bool Any(I mask) { return _mm512_test_epi32_mask(mask, mask) != 0; }
  // FarLanes of the row template in whole numbers (LumaCounts.h), in mask registers: the
  // lanes whose |m| lies above the edge, and whether a pair of two different colours has |m|
  // on the tie, for the double formula. Pairs of equal colours have m = 0, a tie at threshold
  // 0 only; they are left out.
  template <int Mode>
  static WholeLumaEdges LumaBandEdges(int64_t threshold) {
    return WholeLumaEdgesOf<Mode>(threshold);
  }
  static constexpr bool kLumaZeroApart = true;
  template <int Group, int Mode, class Zero, class Fine>
  static __mmask16 LumaFarLanes(I pa, I pb, I above, I tie, I colour, Zero zero, bool& exact,
                                Fine) {
    const I even = _mm512_set1_epi32(0x00FF00FF);
    const I evenDiff = _mm512_sub_epi16(And(pa, even), And(pb, even));
    const I oddDiff = _mm512_sub_epi16(Srl16(pa, 8), Srl16(pb, 8));
    const I m = Abs32(Add32(Madd16(evenDiff, Set1(kEvenLumaWeights<Group, Mode>)),
                            Madd16(oddDiff, Set1(kOddLumaWeights<Group, Mode>))));
    __mmask16 ties;
    if (zero) [[unlikely]] {
      const __mmask16 differ = _mm512_test_epi32_mask(_mm512_xor_si512(pa, pb), colour);
      ties = _mm512_mask_cmpeq_epi32_mask(differ, m, tie);
    } else {
      ties = _mm512_cmpeq_epi32_mask(m, tie);
    }
    exact = ties != 0;
    return _mm512_cmpgt_epi32_mask(m, above);
  }
  // counts plus one where x > limit, by a compare into a mask register.
  static I CountGreater32(I counts, I x, I limit) {
    return CountLanes(counts, _mm512_cmpgt_epi32_mask(x, limit));
  }
  static I CountLanes(I counts, __mmask16 lanes) {
    return _mm512_mask_sub_epi32(counts, lanes, counts, _mm512_set1_epi32(-1));
  }
  static int64_t Sum32(I v) { return static_cast<uint32_t>(_mm512_reduce_add_epi32(v)); }
  static int64_t Sum64(I v) { return _mm512_reduce_add_epi64(v); }

  using F = __m512;
  static F Set1F(float v) { return _mm512_set1_ps(v); }
  static F ToFloat(I v) { return _mm512_cvtepi32_ps(v); }
  static F MulF(F a, F b) { return _mm512_mul_ps(a, b); }
  static I TruncateF(F v) { return _mm512_cvttps_epi32(v); }
  static bool AnyBoth(I a, I b) { return _mm512_test_epi32_mask(a, b) != 0; }
  // Lane masks as bits, for the grey runs.
  using Mask = __mmask16;
  static constexpr Mask kAllLanes = 0xFFFF;
  static Mask EqualMask(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  // a - b in the lanes of m, a elsewhere.
  static I SubMasked(I a, Mask m, I b) { return _mm512_mask_sub_epi32(a, m, a, b); }

  static D Set1D(double v) { return _mm512_set1_pd(v); }
  // The even and the odd lanes (values below 2^31): conversions within 64-bit lanes run at a
  // fifth more pixels a cycle than those from a half register. Truncate puts them back.
  static D FirstToDouble(I v) {
    return _mm512_cvtepi64_pd(_mm512_and_si512(v, _mm512_set1_epi64(0xFFFFFFFF)));
  }
  static D SecondToDouble(I v) { return _mm512_cvtepi64_pd(_mm512_srli_epi64(v, 32)); }
  // The same from the pixels: byte `offset` of the even and of the odd pixels, each moved into
  // a 64-bit lane by one shuffle.
  template <int Offset>
  static void ChannelDoubles(I px, D& first, D& second) {
    first = _mm512_cvtepi64_pd(Shuffle(px, Control(kPixelByteToQword<Offset, 0>)));
    second = _mm512_cvtepi64_pd(Shuffle(px, Control(kPixelByteToQword<Offset, 1>)));
  }
  static D MulD(D a, D b) { return _mm512_mul_pd(a, b); }
  static D AddD(D a, D b) { return _mm512_add_pd(a, b); }
  static D SubD(D a, D b) { return _mm512_sub_pd(a, b); }
  static I CmpGtD(D a, D b) { return _mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, _CMP_GT_OQ)); }
  static I CountGreaterD(I counts, D x, D limit) {
    return _mm512_mask_sub_epi64(counts, _mm512_cmp_pd_mask(x, limit, _CMP_GT_OQ), counts,
                                 _mm512_set1_epi64(-1));
  }
  // The state the runs below need (LumaCounts.h).
  using ExactLumaState = SubnormalLumaState;
  // The row template's runs of steps by the double formula, in units of 2^-kExactShift: how
  // many pairs count. Only for runs: subnormal operands in steps between others without them
  // cost tens of cycles (Zen 5), so single steps convert the bytes (ChannelDoubles).
  template <int Group, int Mode>
  static int64_t ExactLumaRun(ExactLumaState& state, const uint8_t* a, const uint8_t* b, int64_t i,
                              int64_t end, D threshold) {
    constexpr int r = kRedOffset[Group], g = kGreenOffset[Group], bl = kBlueOffset[Group];
    state.Enter();
    const D wr = Set1D(kByteWeight<Mode, 0, r>), wg = Set1D(kByteWeight<Mode, 1, g>),
            wb = Set1D(kByteWeight<Mode, 2, bl>);
    const I mr = _mm512_set1_epi64(int64_t{0xFF} << (8 * r)),
            mg = _mm512_set1_epi64(int64_t{0xFF} << (8 * g)),
            mb = _mm512_set1_epi64(int64_t{0xFF} << (8 * bl));
    const D limit = MulD(threshold, Set1D(kExactSquareUnit));
    // The even pixels in the low halves of the lanes, the odd ones moved there.
    const auto sum = [&](I px) {
      const auto term = [&](I m, D w) { return MulD(_mm512_castsi512_pd(And(px, m)), w); };
      return AddD(AddD(term(mr, wr), term(mg, wg)), term(mb, wb));
    };
    int64_t count = 0;
    for (; i < end; i += kPixels) {
      // Bound by arithmetic: one load each, not two halves joined on a shuffle port (a
      // fifteenth less time from memory, a ninth in the caches).
      const I pa = LoadWide(a + 4 * i), pb = LoadWide(b + 4 * i);
      const D d1 = SubD(sum(pa), sum(pb));
      const D d2 = SubD(sum(_mm512_srli_epi64(pa, 32)), sum(_mm512_srli_epi64(pb, 32)));
      const __mmask8 first = _mm512_cmp_pd_mask(MulD(d1, d1), limit, _CMP_GT_OQ);
      const __mmask8 second = _mm512_cmp_pd_mask(MulD(d2, d2), limit, _CMP_GT_OQ);
      count += __builtin_popcount(_cvtmask16_u32(_mm512_kunpackb(second, first)));
    }
    return count;
  }

  // Levels of 0 to 255 from FirstToDouble's and SecondToDouble's lanes.
  static I Truncate(D first, D second) {
    return _mm512_or_si512(_mm512_cvttpd_epi64(first),
                           _mm512_slli_epi64(_mm512_cvttpd_epi64(second), 32));
  }
};

constexpr int64_t kHashChunk = 2048;

// Byte `offset` of each of 32 pixels in two registers, in the low 32 bytes.
struct BlueIndex {
  uint8_t bytes[64];
};
constexpr BlueIndex MakeBlueIndex(int offset) {
  BlueIndex index{};
  for (int i = 0; i < 64; ++i) index.bytes[i] = static_cast<uint8_t>((4 * i + offset) & 127);
  return index;
}
template <int Group>
constexpr BlueIndex kBlueIndex = MakeBlueIndex(kBlueOffset[Group]);

struct Avx512Rows : VectorRows<Avx512Vector> {
  using V = Avx512Vector;

  // The blue bytes of width pixels into out, 64 pixels per step.
  template <int Group>
  static void GatherBlue(const uint8_t* row, int64_t width, uint8_t* out) {
    const __m512i index = _mm512_loadu_si512(kBlueIndex<Group>.bytes);
    int64_t i = 0;
    for (; i + 64 <= width; i += 64) {
      const uint8_t* p = row + 4 * i;
      const __m512i low = _mm512_permutex2var_epi8(V::Load(p), index, V::Load(p + 64));
      const __m512i high = _mm512_permutex2var_epi8(V::Load(p + 128), index, V::Load(p + 192));
      V::Store(out + i, _mm512_inserti64x4(low, _mm512_castsi512_si256(high), 1));
    }
    for (; i < width; ++i) out[i] = row[4 * i + kBlueOffset[Group]];
  }
  static uint32_t Crc32(uint32_t crc, const uint8_t* data, int64_t n) {
    return n > 0 ? Crc32FoldAvx512(crc, data, static_cast<size_t>(n)) : crc;
  }

  // Blue bytes are packed into a stack buffer, then folded.
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    alignas(64) uint8_t blue[kHashChunk];
    while (width > 0) {
      const int64_t n = width < kHashChunk ? width : kHashChunk;
      GatherBlue<Group>(row, n, blue);
      crc = Crc32FoldAvx512(crc, blue, static_cast<size_t>(n));
      row += 4 * n;
      width -= n;
    }
    return crc;
  }
};

// Only the kernels that the wider steps make faster: the comparisons, the luma greys in
// place, which are bound by arithmetic, and the hash. X86KernelTables.cpp fills the
// entries left nil from the AVX2 table.
constexpr KernelTable MakeAvx512Entries() {
  KernelTable table{};
  table.name = "avx512";
  [&]<int... G>(std::integer_sequence<int, G...>) {
    ((table.countColourDiff[G] = &Avx512Rows::CountColourDiff<G>), ...);
    ((table.countBrightnessDiff[G][0] = &Avx512Rows::CountBrightnessDiff<G, 0>), ...);
    ((table.countBrightnessDiff[G][1] = &Avx512Rows::CountBrightnessDiff<G, 1>), ...);
    ((table.countBrightnessDiff[G][2] = &Avx512Rows::CountBrightnessDiff<G, 2>), ...);
    ((table.countBrightnessDiff[G][3] = &Avx512Rows::CountBrightnessDiff<G, 3>), ...);
    ((table.greyInPlace[G][2] = &GreyInPlaceRow<Avx512Rows, G, 2>), ...);
    ((table.greyInPlace[G][3] = &GreyInPlaceRow<Avx512Rows, G, 3>), ...);
    [&]<int... D>(std::integer_sequence<int, D...>) {
      ((table.greyCopy[G][D][2] = &Avx512Rows::GreyCopyRow<G, D, 2>), ...);
      ((table.greyCopy[G][D][3] = &Avx512Rows::GreyCopyRow<G, D, 3>), ...);
      ((table.greyCopyCached[G][D][2] = &Avx512Rows::GreyRow<G, D, 2>), ...);
      ((table.greyCopyCached[G][D][3] = &Avx512Rows::GreyRow<G, D, 3>), ...);
    }
    (std::make_integer_sequence<int, kLayoutGroups>{});
    ((table.hashRow[G] = &Avx512Rows::HashRow<G>), ...);
    ((table.gatherBlue[G] = &Avx512Rows::GatherBlue<G>), ...);
  }
  (std::make_integer_sequence<int, kLayoutGroups>{});
  table.crc32 = &Avx512Rows::Crc32;
  return table;
}
constexpr KernelTable kAvx512Entries = MakeAvx512Entries();
}  // namespace

const KernelTable& Avx512KernelEntries() {
  return kAvx512Entries;
}

}  // namespace quillmark
