// What an x86 CPU and its operating system report by CPUID and XGETBV, and which tables that
// allows: the choice is a function of the report alone.
#pragma once

#include <cstdint>

namespace quillmark {

// The CPUID bits the tables' files are built with, and the operating system's saved state.
struct X86Features {
  bool ssse3 = false;
  bool sse41 = false;
  bool pclmul = false;
  bool popcnt = false;
  bool avx = false;
  bool avx2 = false;
  bool bmi2 = false;
  bool vpclmulqdq = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512dq = false;
  bool avx512vl = false;
  bool avx512vbmi = false;
  bool osxsave = false;  // XGETBV is there and the system manages XCR0
  uint32_t xcr0 = 0;     // XCR0's low word; 0 without OSXSAVE
};

// This CPU's report (built for x86 only).
X86Features ReadX86Features();

// True when the system saves the SSE and 256-bit AVX registers (XCR0 bits 1-2).
constexpr bool SavesYmmState(const X86Features& cpu) {
  constexpr uint32_t kYmmState = 0x06;
  return cpu.osxsave && (cpu.xcr0 & kYmmState) == kYmmState;
}
// True when it also saves the mask registers and all 32 512-bit registers (bits 5-7).
constexpr bool SavesZmmState(const X86Features& cpu) {
  constexpr uint32_t kZmmState = 0xE6;
  return cpu.osxsave && (cpu.xcr0 & kZmmState) == kZmmState;
}

// The tables a CPU with this report runs, each one asking for every extension its files use
// (see the suffix flags in cmake/Plugin.cmake). Inline, so that every build's tests can try it.
struct X86TablesRun {
  bool sse41 = false;
  bool avx2 = false;
  bool avx2Vpclmul = false;
  bool avx512 = false;
};
constexpr X86TablesRun X86TablesFor(const X86Features& cpu) {
  X86TablesRun runs;
  // _sse41 files: SSE4.1, SSSE3, PCLMULQDQ.
  runs.sse41 = cpu.sse41 && cpu.ssse3 && cpu.pclmul;
  // _avx2 files: AVX, AVX2, BMI2 and the 256-bit registers saved, besides the above.
  runs.avx2 = runs.sse41 && cpu.avx && cpu.avx2 && cpu.bmi2 && SavesYmmState(cpu);
  // _vpclmul files: VPCLMULQDQ besides the above.
  runs.avx2Vpclmul = runs.avx2 && cpu.vpclmulqdq;
  // _avx512 files: AVX-512 F, BW, DQ, VL, VBMI, POPCNT and the 512-bit and mask registers saved.
  runs.avx512 = runs.avx2Vpclmul && cpu.popcnt && cpu.avx512f && cpu.avx512bw && cpu.avx512dq &&
                cpu.avx512vl && cpu.avx512vbmi && SavesZmmState(cpu);
  return runs;
}

}  // namespace quillmark
