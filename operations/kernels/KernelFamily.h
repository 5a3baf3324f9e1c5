// What a CPU family's kernel folder offers: its tables, best first. The portable table is not
// among them; it is always there.
#pragma once

#include <span>

#include "operations/kernels/Kernels.h"

namespace quillmark {

struct FamilyKernelTable {
  const char* name;
  // True when this CPU (and its operating system) runs every instruction the table's files are
  // built with.
  bool (*runsHere)();
  const KernelTable& (*table)();
};

// The tables of the CPU family this build is for; empty where the build has none.
std::span<const FamilyKernelTable> FamilyKernelTables();

}  // namespace quillmark
