// The 32-bit ARM table, with its CPU check from the kernel's hardware capability bits: NEON is
// optional on ARMv7.
#include <sys/auxv.h>

#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/arm32/Arm32Kernels.h"

namespace quillmark {

namespace {
// _neon files: NEON (with its 32 double registers) and VFPv3.
bool RunsNeon() {
  constexpr unsigned long bits = HWCAP_ARM_NEON | HWCAP_ARM_VFPv3 | HWCAP_ARM_VFPD32;
  return (getauxval(AT_HWCAP) & bits) == bits;
}

constexpr FamilyKernelTable kTables[] = {
    {"neon", &RunsNeon, &Neon32KernelTable},
};
}  // namespace

std::span<const FamilyKernelTable> FamilyKernelTables() {
  return kTables;
}

}  // namespace quillmark
