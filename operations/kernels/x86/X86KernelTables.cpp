// The x86-64 tables, best first, each with the CPU check for every extension its files are
// built with (see the suffix flags in cmake/Plugin.cmake).
#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/x86/X86Kernels.h"

namespace quillmark {

namespace {
// _sse41 files: SSE4.1, SSSE3, PCLMULQDQ.
bool RunsSse41() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") &&
         __builtin_cpu_supports("pclmul");
}

// _avx2 files: AVX2, BMI2 and everything _sse41 files use. GCC reports AVX and AVX2 only when
// the operating system saves the 256-bit registers.
bool RunsAvx2() {
  return RunsSse41() && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("bmi2");
}

// _vpclmul files: VPCLMULQDQ and everything _avx2 files use.
bool RunsAvx2Vpclmul() {
  return RunsAvx2() && __builtin_cpu_supports("vpclmulqdq");
}

constexpr FamilyKernelTable kTables[] = {
    {"avx2-vpclmul", &RunsAvx2Vpclmul, &Avx2VpclmulKernelTable},
    {"avx2", &RunsAvx2, &Avx2KernelTable},
    {"sse41", &RunsSse41, &Sse41KernelTable},
};
}  // namespace

std::span<const FamilyKernelTable> FamilyKernelTables() {
  return kTables;
}

}  // namespace quillmark
