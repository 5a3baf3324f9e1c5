// The x86 tables; Kernels.cpp hands them out only when the CPU runs them.
#pragma once

#include "operations/kernels/Kernels.h"

namespace quillmark {

// Needs SSSE3, SSE4.1 and PCLMULQDQ.
const KernelTable& Sse41KernelTable();
// Needs AVX2 and PCLMULQDQ; the hash folds 256-bit lanes when the CPU has VPCLMULQDQ.
const KernelTable& Avx2KernelTable(bool vpclmulqdq);

}  // namespace quillmark
