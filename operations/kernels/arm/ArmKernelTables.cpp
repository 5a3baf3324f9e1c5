// The arm64 tables, best first, each run when ArmTablesFor says the features the system reports
// allow it (see the suffix flags in cmake/Plugin.cmake).
#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/arm/ArmKernels.h"
#include "operations/kernels/arm/ArmTableChoice.h"
#include "platform/Platform.h"

namespace quillmark {

namespace {
bool RunsNeon() {
  return ArmTablesFor(platform::SystemArmFeatures()).neon;
}
bool RunsNeonCrc32() {
  return ArmTablesFor(platform::SystemArmFeatures()).neonCrc32;
}
bool RunsNeonPmull() {
  return ArmTablesFor(platform::SystemArmFeatures()).neonPmull;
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
