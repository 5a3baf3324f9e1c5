// The x86 tables (64- and 32-bit), best first, each run when X86TablesFor says this CPU's
// report allows it.
#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/x86/X86Features.h"
#include "operations/kernels/x86/X86Kernels.h"

namespace quillmark {

namespace {
bool RunsSse41() {
  return X86TablesFor(ReadX86Features()).sse41;
}
bool RunsAvx2() {
  return X86TablesFor(ReadX86Features()).avx2;
}
bool RunsAvx2Vpclmul() {
  return X86TablesFor(ReadX86Features()).avx2Vpclmul;
}

// The avx512 table: 64-bit only (32-bit builds leave its files out).
#if defined(__x86_64__)
bool RunsAvx512() {
  return X86TablesFor(ReadX86Features()).avx512;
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
