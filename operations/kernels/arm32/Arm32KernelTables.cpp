// The 32-bit ARM table, with its CPU check from what the system reports: NEON is optional on
// ARMv7.
#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/arm32/Arm32Kernels.h"
#include "platform/Platform.h"

namespace quillmark {

namespace {
// _neon files: NEON (with its 32 double registers) and VFPv3.
bool RunsNeon() {
  return platform::SystemArmFeatures().neon;
}

constexpr FamilyKernelTable kTables[] = {
    {"neon", &RunsNeon, &Neon32KernelTable},
};
}  // namespace

std::span<const FamilyKernelTable> FamilyKernelTables() {
  return kTables;
}

}  // namespace quillmark
