// Picks the kernel table once: the widest one this CPU runs, or the one QUILLMARK_KERNELS names.
#include "operations/kernels/Kernels.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include "operations/kernels/x86/X86Kernels.h"
#define QUILLMARK_X86_KERNELS 1
#else
#define QUILLMARK_X86_KERNELS 0
#endif

namespace quillmark {

namespace {
#if QUILLMARK_X86_KERNELS
struct CpuFeatures {
  bool sse41;  // with SSSE3 and PCLMULQDQ
  bool avx2;   // with everything sse41 needs
  bool vpclmulqdq;
};

CpuFeatures DetectCpu() {
  __builtin_cpu_init();
  CpuFeatures f{};
  f.sse41 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
            __builtin_cpu_supports("pclmul");
  f.avx2 = f.sse41 && __builtin_cpu_supports("avx2");
  f.vpclmulqdq = f.avx2 && __builtin_cpu_supports("vpclmulqdq");
  return f;
}

const CpuFeatures& Cpu() {
  static const CpuFeatures features = DetectCpu();
  return features;
}
#endif

const KernelTable* BestTable() {
#if QUILLMARK_X86_KERNELS
  if (Cpu().avx2) return &Avx2KernelTable(Cpu().vpclmulqdq);
  if (Cpu().sse41) return &Sse41KernelTable();
#endif
  return &ScalarKernels();
}

// A name that is unknown, or that this CPU cannot run, falls back to the best table.
const KernelTable* ChooseTable() {
  const char* forced = std::getenv("QUILLMARK_KERNELS");
  if (forced != nullptr && forced[0] != '\0') {
    if (const KernelTable* table = KernelsNamed(forced)) return table;
  }
  return BestTable();
}
}  // namespace

const KernelTable* KernelsNamed(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, "scalar") == 0) return &ScalarKernels();
#if QUILLMARK_X86_KERNELS
  if (std::strcmp(name, "sse41") == 0 && Cpu().sse41) return &Sse41KernelTable();
  if (std::strcmp(name, "avx2") == 0 && Cpu().avx2) return &Avx2KernelTable(Cpu().vpclmulqdq);
#endif
  return nullptr;
}

const KernelTable& Kernels() {
  static const KernelTable* const table = ChooseTable();
  return *table;
}

}  // namespace quillmark
