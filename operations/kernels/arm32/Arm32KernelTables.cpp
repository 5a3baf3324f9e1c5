// The 32-bit ARM table, run when the system reports NEON: it is optional on ARMv7.
#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/arm/ArmTableChoice.h"
#include "operations/kernels/arm32/Arm32Kernels.h"
#include "platform/Platform.h"

namespace quillmark {

namespace {
bool RunsNeon() {
  return Neon32TableRunsOn(platform::SystemArmFeatures());
}

constexpr FamilyKernelTable kTables[] = {
    {"neon", &RunsNeon, &Neon32KernelTable},
};
}  // namespace

std::span<const FamilyKernelTable> FamilyKernelTables() {
  return kTables;
}

}  // namespace quillmark
