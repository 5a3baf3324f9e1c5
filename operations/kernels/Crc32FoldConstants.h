// Constants of CRC-32 folding by carry-less multiplication, for every CPU family. The register
// holds the message reflected: bit 0 of a 16-byte block is its highest-degree coefficient.
#pragma once

#include <cstdint>

namespace quillmark {
namespace {

// x^e mod P as 33-bit reflected values: a block folded forward over D bits is multiplied by
// x^(D+32) (its low qword) and x^(D-32) (its high qword).
constexpr uint64_t kFold128[2] = {0x1751997d0, 0x0ccaa009e};   // D = 128
constexpr uint64_t kFold256[2] = {0x0f1da05aa, 0x15a546366};   // D = 256
constexpr uint64_t kFold512[2] = {0x154442bd4, 0x1c6e41596};   // D = 512
constexpr uint64_t kFold1024[2] = {0x1e88ef372, 0x14a7fe880};  // D = 1024
constexpr uint64_t kFold2048[2] = {0x11542778a, 0x1322d1430};  // D = 2048
constexpr uint64_t kReduce96 = 0x0ccaa009e;                    // x^96 mod P
constexpr uint64_t kReduce64 = 0x163cd6124;                    // x^64 mod P
constexpr uint64_t kBarrettMu = 0x1f7011641;                   // floor(x^64 / P)
constexpr uint64_t kPolynomial = 0x1db710641;                  // P itself

}  // namespace
}  // namespace quillmark
