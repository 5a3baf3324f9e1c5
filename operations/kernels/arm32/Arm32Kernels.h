// The 32-bit ARM table; Arm32KernelTables.cpp hands it out only when the CPU has NEON.
#pragma once

#include "operations/kernels/Kernels.h"

namespace quillmark {

// NEON for the pixel loops, the VFP unit for the doubles; the hash row by row by 8-bit products.
const KernelTable& Neon32KernelTable();

}  // namespace quillmark
