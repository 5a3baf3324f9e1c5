// The arm64 tables, best first, each with the CPU check for every extension its files are built
// with (see the suffix flags in cmake/Plugin.cmake), from what the system reports.
#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/arm/ArmKernels.h"
#include "platform/Platform.h"

namespace quillmark {

namespace {
// _neon files: Advanced SIMD.
bool RunsNeon() {
  return platform::SystemArmFeatures().neon;
}
// _crc files: the CRC32 instructions.
bool RunsNeonCrc32() {
  const platform::ArmFeatures cpu = platform::SystemArmFeatures();
  return cpu.neon && cpu.crc32;
}
// _pmull files: PMULL and the CRC32 instructions.
bool RunsNeonPmull() {
  const platform::ArmFeatures cpu = platform::SystemArmFeatures();
  return cpu.neon && cpu.crc32 && cpu.pmull;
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
