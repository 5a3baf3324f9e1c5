// Advanced SIMD tables: the row template over NeonVector, with one of three hashes: row by row
// by 8-bit products, or over blue bytes gathered by deinterleaving loads by the CRC32
// instructions or PMULL.
#include <utility>

#include "operations/kernels/arm/ArmKernels.h"
#include "operations/kernels/arm/BlueBytes.h"
#include "operations/kernels/arm/Crc32BytePlanes.h"
#include "operations/kernels/arm/NeonPlaneRows.h"
#include "operations/kernels/arm/NeonVector.h"

namespace quillmark {

namespace {
struct NeonRows : NeonPlaneRows<VectorRows<NeonVector>> {
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    return Crc32PlaneBytes<kBlueOffset[Group]>(crc, row, width);
  }
};

constexpr KernelTable kNeonTable = MakeKernelTable<NeonRows>("neon");

template <template <int> class Hash>
constexpr KernelTable WithHash(KernelTable table, const char* name) {
  table.name = name;
  [&]<int... G>(std::integer_sequence<int, G...>) {
    ((table.hashRow[G] = Hash<G>::Row), ...);
    ((table.gatherBlue[G] = &GatherBytes<kBlueOffset[G]>), ...);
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
