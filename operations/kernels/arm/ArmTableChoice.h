// Which ARM tables run, as a function of the features the system reports alone. Inline, so
// that every build's tests can try it.
#pragma once

#include "platform/Platform.h"

namespace quillmark {

// The arm64 tables, each one asking for every extension its files use (see the suffix flags
// in cmake/Plugin.cmake).
struct ArmTablesRun {
  bool neon = false;
  bool neonCrc32 = false;
  bool neonPmull = false;
};
constexpr ArmTablesRun ArmTablesFor(const platform::ArmFeatures& cpu) {
  ArmTablesRun runs;
  // _neon files: Advanced SIMD.
  runs.neon = cpu.neon;
  // _crc files: the CRC32 instructions.
  runs.neonCrc32 = runs.neon && cpu.crc32;
  // _pmull files: PMULL and the CRC32 instructions.
  runs.neonPmull = runs.neonCrc32 && cpu.pmull;
  return runs;
}

// The 32-bit ARM table: NEON (with its 32 double registers) and VFPv3; CRC32 and PMULL are not
// used there.
constexpr bool Neon32TableRunsOn(const platform::ArmFeatures& cpu) {
  return cpu.neon;
}

}  // namespace quillmark
