// The x86 tables; X86KernelTables.cpp hands them out only when the CPU runs them.
#pragma once

#include "operations/kernels/Kernels.h"

namespace quillmark {

// Needs SSSE3, SSE4.1 and PCLMULQDQ.
const KernelTable& Sse41KernelTable();
// Needs AVX2, BMI2 and what the SSE4.1 table needs; the hash folds 128-bit lanes.
const KernelTable& Avx2KernelTable();
// The AVX2 table with the hash folding 256-bit lanes: needs VPCLMULQDQ too.
const KernelTable& Avx2VpclmulKernelTable();
// The kernels of the AVX-512 table that are its own, sixteen pixels per step; the other
// entries are nil (X86KernelTables.cpp takes them from the table above). Needs AVX-512 F, BW,
// DQ, VL and VBMI, what the table above needs, and an operating system that saves the 512-bit
// and mask registers.
const KernelTable& Avx512KernelEntries();

}  // namespace quillmark
