// The portable table: the reference every other table is tested against.
#include "operations/kernels/RowKernels.h"

namespace quillmark {

namespace {
constexpr Crc32Table MakeCrc32Table() {
  Crc32Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table.entries[i] = c;
  }
  return table;
}

constexpr KernelTable kScalarTable = MakeKernelTable<ScalarRows>("scalar");
}  // namespace

extern constexpr Crc32Table kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table.entries[1] == 0x77073096u && kCrc32Table.entries[255] == 0x2D02EF8Du);

const KernelTable& ScalarKernels() {
  return kScalarTable;
}

}  // namespace quillmark
