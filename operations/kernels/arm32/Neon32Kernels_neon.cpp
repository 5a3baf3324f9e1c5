// 32-bit ARM with NEON: the row template over NeonVector; ARMv7 has no CRC instructions, so the
// hash is the portable one.
#include "operations/kernels/arm/NeonVector.h"
#include "operations/kernels/arm32/Arm32Kernels.h"

namespace quillmark {

namespace {
struct Neon32Rows : VectorRows<NeonVector> {
  template <int Group>
  static uint32_t HashRow(uint32_t crc, const uint8_t* row, int64_t width) {
    return ScalarRows::HashRow<Group>(crc, row, width);
  }
};

constexpr KernelTable kNeon32Table = MakeKernelTable<Neon32Rows>("neon");
}  // namespace

const KernelTable& Neon32KernelTable() {
  return kNeon32Table;
}

}  // namespace quillmark
