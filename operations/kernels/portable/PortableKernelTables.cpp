// CPUs without a kernel folder of their own run the portable table only.
#include "operations/kernels/KernelFamily.h"

namespace quillmark {

std::span<const FamilyKernelTable> FamilyKernelTables() {
  return {};
}

}  // namespace quillmark
