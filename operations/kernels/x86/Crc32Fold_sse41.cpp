// CRC-32 folding with 128-bit PCLMULQDQ.
#include "operations/kernels/x86/Crc32Fold.h"
#include "operations/kernels/x86/Crc32FoldCommon.h"

namespace quillmark {

uint32_t Crc32FoldPclmul(uint32_t crc, const uint8_t* data, size_t n) {
  return Crc32Fold128(crc, data, n);
}

}  // namespace quillmark
