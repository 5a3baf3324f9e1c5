// Advanced SIMD tables: the row template over NeonVector, the blue bytes gathered by
// deinterleaving loads, with one of three hashes.
#include <utility>

#include "operations/kernels/arm/ArmKernels.h"
#include "operations/kernels/arm/BlueBytes.h"
#include "operations/kernels/arm/NeonPlaneRows.h"
#include "operations/kernels/arm/NeonVector.h"

namespace quillmark {

namespace {
struct NeonRows : NeonPlaneRows<VectorRows<NeonVector>> {
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    return ScalarRows::HashRow<Group>(crc, row, width);
  }
  template <int Group>
  static void GatherBlue(const uint8_t* row, int64_t width, uint8_t* out) {
    GatherBytes<kBlueOffset[Group]>(row, width, out);
  }
  static uint32_t Crc32(uint32_t crc, const uint8_t* data, int64_t n) {
    return ScalarRows::Crc32(crc, data, n);
  }
};

constexpr KernelTable kNeonTable = MakeKernelTable<NeonRows>("neon");

template <template <int> class Hash>
constexpr KernelTable WithHash(KernelTable table, const char* name) {
  table.name = name;
  [&]<int... G>(std::integer_sequence<int, G...>) {
    ((table.hashRow[G] = Hash<G>::Row), ...);
  }
  (std::make_integer_sequence<int, kLayoutGroups>{});
  table.crc32 = Hash<0>::Bytes;
  return table;
}
template <int Group>
struct Crc32Hash {
  static constexpr auto Row = &HashRowCrc32<Group>;
  static constexpr auto Bytes = &Crc32Instructions;
};
template <int Group>
struct PmullHash {
  static constexpr auto Row = &HashRowPmull<Group>;
  static constexpr auto Bytes = &Crc32Pmull;
};
constexpr KernelTable kNeonCrc32Table = WithHash<Crc32Hash>(kNeonTable, "neon-crc32");
constexpr KernelTable kNeonPmullTable = WithHash<PmullHash>(kNeonTable, "neon-pmull");
}  // namespace

const KernelTable& NeonKernelTable() {
  return kNeonTable;
}
const KernelTable& NeonCrc32KernelTable() {
  return kNeonCrc32Table;
}
const KernelTable& NeonPmullKernelTable() {
  return kNeonPmullTable;
}

}  // namespace quillmark
