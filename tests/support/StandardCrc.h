// The standard CRC-32 (zlib's, PNG's), bit by bit: a reference that shares nothing with the
// plug-in's tables or with zlib.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

inline uint32_t StandardCrc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace testsupport
