// 32-bit ARM with NEON: the row template over NeonVector, the luma modes by loops of their
// own, the blue bytes gathered by deinterleaving loads; ARMv7 has no CRC instructions, so the
// register runs by tables, over the gathered bytes eight at a time.
#include "operations/kernels/arm/BlueBytes.h"
#include "operations/kernels/arm/NeonPlaneRows.h"
#include "operations/kernels/arm/NeonVector.h"
#include "operations/kernels/arm32/Arm32Kernels.h"
#include "operations/kernels/arm32/Crc32Slices.h"
#include "operations/kernels/arm32/Neon32LumaRows.h"

namespace quillmark {

namespace {
struct Neon32Rows : Neon32LumaRows<NeonPlaneRows<VectorRows<NeonVector>>> {
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    return ScalarRows::HashRow<Group>(crc, row, width);
  }
  template <int Group>
  static void GatherBlue(const uint8_t* row, int64_t width, uint8_t* out) {
    GatherBytes<kBlueOffset[Group]>(row, width, out);
  }
  static uint32_t Crc32(uint32_t crc, const uint8_t* data, int64_t n) {
    return Crc32Sliced(crc, data, n);
  }
};

constexpr KernelTable kNeon32Table = MakeKernelTable<Neon32Rows>("neon");
}  // namespace

const KernelTable& Neon32KernelTable() {
  return kNeon32Table;
}

}  // namespace quillmark
