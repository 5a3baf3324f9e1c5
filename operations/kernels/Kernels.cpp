// Picks the kernel table once: the best one of the CPU family's list that this CPU runs, or the
// one QUILLMARK_KERNELS names.
#include "operations/kernels/Kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "operations/kernels/KernelFamily.h"

namespace quillmark {

namespace {
const KernelTable* BestTable() {
  for (const FamilyKernelTable& entry : FamilyKernelTables()) {
    if (entry.runsHere()) return &entry.table();
  }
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
  for (const FamilyKernelTable& entry : FamilyKernelTables()) {
    if (std::strcmp(name, entry.name) == 0) return entry.runsHere() ? &entry.table() : nullptr;
  }
  return nullptr;
}

// Chosen on first use; threads that race there choose the same table, so any of them may store it.
const KernelTable& Kernels() {
  static std::atomic<const KernelTable*> chosen{nullptr};
  const KernelTable* table = chosen.load(std::memory_order_acquire);
  if (table == nullptr) {
    table = ChooseTable();
    chosen.store(table, std::memory_order_release);
  }
  return *table;
}

}  // namespace quillmark
