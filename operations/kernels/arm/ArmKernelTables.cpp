// The arm64 tables, best first, each with the CPU check for every extension its files are built
// with (see the suffix flags in cmake/Plugin.cmake), from the kernel's hardware capability bits.
#include <sys/auxv.h>

#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/arm/ArmKernels.h"

namespace quillmark {

namespace {
bool Has(unsigned long bits) {
  return (getauxval(AT_HWCAP) & bits) == bits;
}

// _neon files: Advanced SIMD.
bool RunsNeon() {
  return Has(HWCAP_ASIMD);
}
// _crc files: the CRC32 instructions.
bool RunsNeonCrc32() {
  return Has(HWCAP_ASIMD | HWCAP_CRC32);
}
// _pmull files: PMULL and the CRC32 instructions.
bool RunsNeonPmull() {
  return Has(HWCAP_ASIMD | HWCAP_CRC32 | HWCAP_PMULL);
}

constexpr FamilyKernelTable kTables[] = {
    {"neon-pmull", &RunsNeonPmull, &NeonPmullKernelTable},
    {"neon-crc32", &RunsNeonCrc32, &NeonCrc32KernelTable},
    {"neon", &RunsNeon, &NeonKernelTable},
};
}  // namespace

std::span<const FamilyKernelTable> FamilyKernelTables() {
  return kTables;
}

}  // namespace quillmark
