// The CRC-32 register (reflected 0xEDB88320, no pre- or post-inversion) run over n bytes by
// carry-less multiplication; same results as the byte table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmark {

// Four 128-bit lanes with PCLMULQDQ (needs SSE4.1 and PCLMULQDQ).
uint32_t Crc32FoldPclmul(uint32_t crc, const uint8_t* data, size_t n);
// Four 256-bit lanes with VPCLMULQDQ (needs AVX2 and VPCLMULQDQ).
uint32_t Crc32FoldVpclmul(uint32_t crc, const uint8_t* data, size_t n);
// Four 512-bit lanes with VPCLMULQDQ (needs AVX-512F and VPCLMULQDQ).
uint32_t Crc32FoldAvx512(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace quillmark
