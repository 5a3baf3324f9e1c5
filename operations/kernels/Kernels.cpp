// Picks the kernel table once: the widest one this CPU runs, or the one QUILLMARK_KERNELS names.
#include "operations/kernels/Kernels.h"

#include <cstdlib>
#include <cstring>

namespace quillmark {

namespace {
const KernelTable* BestTable() {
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
  return nullptr;
}

const KernelTable& Kernels() {
  static const KernelTable* const table = ChooseTable();
  return *table;
}

}  // namespace quillmark
