// The arm64 tables and the hash kernels they share out of the files built for the CRC extensions;
// ArmKernelTables.cpp hands a table out only when the CPU runs it.
#pragma once

#include <cstdint>

#include "operations/kernels/Kernels.h"

namespace quillmark {

// Advanced SIMD; the hash row by row by 8-bit products.
const KernelTable& NeonKernelTable();
// With the hash by the CRC32 instructions.
const KernelTable& NeonCrc32KernelTable();
// With the hash folded by PMULL, short rows and the rest by the CRC32 instructions.
const KernelTable& NeonPmullKernelTable();

// The hash rows of the two CRC variants, one per layout group, and each variant's register
// over n packed bytes.
template <int Group>
uint32_t HashRowCrc32(uint32_t crc, const uint8_t* row, int64_t width);
template <int Group>
uint32_t HashRowPmull(uint32_t crc, const uint8_t* row, int64_t width);
uint32_t Crc32Instructions(uint32_t crc, const uint8_t* data, int64_t n);
uint32_t Crc32Pmull(uint32_t crc, const uint8_t* data, int64_t n);

}  // namespace quillmark
