// 32-bit ARM with NEON: the row template over NeonVector, the luma modes by loops of their
// own; ARMv7 has no CRC instructions, so the hash runs row by row by 8-bit products.
#include "operations/kernels/arm/Crc32BytePlanes.h"
#include "operations/kernels/arm/NeonPlaneRows.h"
#include "operations/kernels/arm/NeonVector.h"
#include "operations/kernels/arm32/Arm32Kernels.h"
#include "operations/kernels/arm32/Neon32LumaRows.h"

namespace quillmark {

namespace {
struct Neon32Rows : Neon32LumaRows<NeonPlaneRows<VectorRows<NeonVector>>> {
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    return Crc32PlaneBytes<kBlueOffset[Group]>(crc, row, width);
  }
};

constexpr KernelTable kNeon32Table = MakeKernelTable<Neon32Rows>("neon");
}  // namespace

const KernelTable& Neon32KernelTable() {
  return kNeon32Table;
}

}  // namespace quillmark
