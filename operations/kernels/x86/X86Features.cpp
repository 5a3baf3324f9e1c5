// CPUID and XGETBV read directly (cpuid.h is macros and inline functions only), so that no
// compiler runtime's CPU model is needed; built with no extension flags, as it runs on every CPU.
#include "operations/kernels/x86/X86Features.h"

#include <cpuid.h>

namespace quillmark {

namespace {
constexpr bool Bit(unsigned word, int bit) {
  return ((word >> bit) & 1u) != 0;
}
}  // namespace

X86Features ReadX86Features() {
  X86Features cpu;
  // Zero when the CPU has no CPUID instruction (a 32-bit CPU before the Pentium).
  const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf < 1) return cpu;
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  cpu.pclmul = Bit(ecx, 1);
  cpu.ssse3 = Bit(ecx, 9);
  cpu.sse41 = Bit(ecx, 19);
  cpu.popcnt = Bit(ecx, 23);
  cpu.osxsave = Bit(ecx, 27);
  cpu.avx = Bit(ecx, 28);
  if (cpu.osxsave) {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    cpu.xcr0 = low;
  }
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    cpu.avx2 = Bit(ebx, 5);
    cpu.bmi2 = Bit(ebx, 8);
    cpu.avx512f = Bit(ebx, 16);
    cpu.avx512dq = Bit(ebx, 17);
    cpu.avx512bw = Bit(ebx, 30);
    cpu.avx512vl = Bit(ebx, 31);
    cpu.avx512vbmi = Bit(ecx, 1);
    cpu.vpclmulqdq = Bit(ecx, 10);
  }
  return cpu;
}

}  // namespace quillmark
