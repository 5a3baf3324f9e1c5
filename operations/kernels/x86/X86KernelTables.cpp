// The x86 tables (64- and 32-bit), best first, each with the CPU check for every extension its
// files are built with (see the suffix flags in cmake/Plugin.cmake).
#include <cpuid.h>

#include <cstdint>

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

// The avx512 table: 64-bit only (32-bit builds leave its files out).
#if defined(__x86_64__)
// True when the operating system saves the mask registers and all 32 512-bit registers
// (XCR0 bits 5-7) besides the SSE and AVX state (bits 1-2).
bool SavesZmmState() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0) return false;
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  constexpr uint32_t kZmmState = 0xE6;
  return (low & kZmmState) == kZmmState;
}

// _avx512 files: AVX-512 F, BW, DQ, VL, VBMI, POPCNT and everything _vpclmul files use.
bool RunsAvx512() {
  return RunsAvx2Vpclmul() && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi") && SavesZmmState();
}

// Each entry of `own` that is set, else that of `base`. Built here, with no wider instructions
// than the rest of the plug-in, since it runs at load on every CPU.
KernelTable Overlay(const KernelTable& own, const KernelTable& base) {
  KernelTable table = base;
  table.name = own.name;
  auto take = [](auto& entry, auto ownEntry) {
    if (ownEntry != nullptr) entry = ownEntry;
  };
  for (int g = 0; g < kLayoutGroups; ++g) {
    take(table.hashRow[g], own.hashRow[g]);
    take(table.countColourDiff[g], own.countColourDiff[g]);
    take(table.gatherBlue[g], own.gatherBlue[g]);
    for (int m = 0; m < kModes; ++m) {
      take(table.greyInPlace[g][m], own.greyInPlace[g][m]);
      take(table.countBrightnessDiff[g][m], own.countBrightnessDiff[g][m]);
      for (int d = 0; d < kLayoutGroups; ++d) {
        take(table.greyCopy[g][d][m], own.greyCopy[g][d][m]);
        take(table.greyCopyCached[g][d][m], own.greyCopyCached[g][d][m]);
      }
    }
  }
  take(table.crc32, own.crc32);
  return table;
}

const KernelTable kAvx512Table = Overlay(Avx512KernelEntries(), Avx2VpclmulKernelTable());
const KernelTable& Avx512KernelTable() {
  return kAvx512Table;
}
#endif

constexpr FamilyKernelTable kTables[] = {
#if defined(__x86_64__)
    {"avx512", &RunsAvx512, &Avx512KernelTable},
#endif
    {"avx2-vpclmul", &RunsAvx2Vpclmul, &Avx2VpclmulKernelTable},
    {"avx2", &RunsAvx2, &Avx2KernelTable},
    {"sse41", &RunsSse41, &Sse41KernelTable},
};
}  // namespace

std::span<const FamilyKernelTable> FamilyKernelTables() {
  return kTables;
}

}  // namespace quillmark
