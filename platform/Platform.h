// What differs by operating system. Each folder beside this header (posix/, apple/, ...)
// implements all of it once; CMake builds the folder of the target, and no other file of the
// plug-in tests an operating-system macro.
#pragma once

#include <cstddef>

#include "host/CoreGraphics.h"

namespace quillmark::platform {

// Writes one debug-log entry (no newline) to the system's log.
void WriteSystemLog(const char* entry);

// Writes text to standard error in one write, so that entries of several threads never mix;
// does nothing where the process has no standard error.
void WriteStandardError(const char* text, size_t length);

// The system's CoreGraphics bitmap-context queries; nil for each one the running system lacks
// (all of them outside Apple systems, unless the host process defines them).
BitmapContextFunctions SystemBitmapContextFunctions();

// The optional ARM instruction sets the kernel tables use, as the system reports them for this
// CPU; all false on other CPUs.
struct ArmFeatures {
  bool neon;   // Advanced SIMD (on 32-bit ARM with VFPv3 and 32 double registers)
  bool crc32;  // the CRC32 instructions
  bool pmull;  // 64-bit carry-less multiplication
};
ArmFeatures SystemArmFeatures();

}  // namespace quillmark::platform
