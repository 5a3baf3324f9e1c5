// Which tables a CPU's reported features allow, for CPUs this machine is not: the choice is a
// function of the report, so each combination is tried on every build.
#include <gtest/gtest.h>

#include "operations/kernels/arm/ArmTableChoice.h"
#include "operations/kernels/x86/X86Features.h"

namespace quillmark::testing {
namespace {

// A CPU with everything the widest table uses, and a system that saves every register it has.
constexpr X86Features FullX86() {
  X86Features cpu;
  cpu.ssse3 = cpu.sse41 = cpu.pclmul = cpu.popcnt = true;
  cpu.avx = cpu.avx2 = cpu.bmi2 = cpu.vpclmulqdq = true;
  cpu.avx512f = cpu.avx512bw = cpu.avx512dq = cpu.avx512vl = cpu.avx512vbmi = true;
  cpu.osxsave = true;
  cpu.xcr0 = 0xE7;  // x87, SSE, AVX, opmask, ZMM0-15 upper halves, ZMM16-31
  return cpu;
}

// The full report with one change.
template <typename Change>
X86Features FullX86With(Change change) {
  X86Features cpu = FullX86();
  change(cpu);
  return cpu;
}

TEST(X86TableChoiceTest, EachTableAsksForItsExtensionsAndSavedState) {
  struct Case {
    const char* cpu;
    X86Features features;
    X86TablesRun expected;  // sse41, avx2, avx2Vpclmul, avx512
  };
  const Case cases[] = {
      {"everything", FullX86(), {true, true, true, true}},
      {"nothing", X86Features{}, {false, false, false, false}},
      {"no SSSE3", FullX86With([](X86Features& c) { c.ssse3 = false; }), {}},
      {"no SSE4.1", FullX86With([](X86Features& c) { c.sse41 = false; }), {}},
      {"no PCLMULQDQ", FullX86With([](X86Features& c) { c.pclmul = false; }), {}},
      {"no AVX", FullX86With([](X86Features& c) { c.avx = false; }), {true}},
      {"no AVX2", FullX86With([](X86Features& c) { c.avx2 = false; }), {true}},
      {"no BMI2", FullX86With([](X86Features& c) { c.bmi2 = false; }), {true}},
      // The system has not enabled XGETBV, or saves no 256-bit registers: AVX2 faults.
      {"AVX2 without OSXSAVE", FullX86With([](X86Features& c) { c.osxsave = false; }), {true}},
      {"AVX2, XCR0 SSE only", FullX86With([](X86Features& c) { c.xcr0 = 0x03; }), {true}},
      {"AVX2, XCR0 AVX without SSE", FullX86With([](X86Features& c) { c.xcr0 = 0x05; }), {true}},
      {"no VPCLMULQDQ", FullX86With([](X86Features& c) { c.vpclmulqdq = false; }), {true, true}},
      // AVX-512 with the system saving only the 256-bit state, or part of the 512-bit state.
      {"AVX-512, XCR0 YMM only",
       FullX86With([](X86Features& c) { c.xcr0 = 0x07; }),
       {true, true, true}},
      {"AVX-512, XCR0 without opmask",
       FullX86With([](X86Features& c) { c.xcr0 = 0xC7; }),
       {true, true, true}},
      {"AVX-512, XCR0 without ZMM0-15 upper halves",
       FullX86With([](X86Features& c) { c.xcr0 = 0xA7; }),
       {true, true, true}},
      {"AVX-512, XCR0 without ZMM16-31",
       FullX86With([](X86Features& c) { c.xcr0 = 0x67; }),
       {true, true, true}},
      {"AVX-512 without POPCNT",
       FullX86With([](X86Features& c) { c.popcnt = false; }),
       {true, true, true}},
      {"no AVX-512 F", FullX86With([](X86Features& c) { c.avx512f = false; }), {true, true, true}},
      {"no AVX-512 BW",
       FullX86With([](X86Features& c) { c.avx512bw = false; }),
       {true, true, true}},
      {"no AVX-512 DQ",
       FullX86With([](X86Features& c) { c.avx512dq = false; }),
       {true, true, true}},
      {"no AVX-512 VL",
       FullX86With([](X86Features& c) { c.avx512vl = false; }),
       {true, true, true}},
      {"no AVX-512 VBMI",
       FullX86With([](X86Features& c) { c.avx512vbmi = false; }),
       {true, true, true}},
      // The avx512 table takes its hash rows from the VPCLMULQDQ one.
      {"AVX-512 without VPCLMULQDQ",
       FullX86With([](X86Features& c) { c.vpclmulqdq = false; }),
       {true, true}},
      // Bits above the ones asked for change nothing.
      {"XCR0 with AMX and more",
       FullX86With([](X86Features& c) { c.xcr0 = 0x602E7; }),
       {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu);
    const X86TablesRun runs = X86TablesFor(c.features);
    EXPECT_EQ(runs.sse41, c.expected.sse41);
    EXPECT_EQ(runs.avx2, c.expected.avx2);
    EXPECT_EQ(runs.avx2Vpclmul, c.expected.avx2Vpclmul);
    EXPECT_EQ(runs.avx512, c.expected.avx512);
  }
}

TEST(ArmTableChoiceTest, EachTableAsksForItsExtensions) {
  struct Case {
    platform::ArmFeatures features;  // neon, crc32, pmull
    ArmTablesRun expected;           // neon, neonCrc32, neonPmull
    bool neon32;
  };
  const Case cases[] = {
      {{false, false, false}, {false, false, false}, false},
      {{true, false, false}, {true, false, false}, true},
      {{true, true, false}, {true, true, false}, true},
      {{true, false, true}, {true, false, false}, true},  // PMULL without CRC32
      {{true, true, true}, {true, true, true}, true},
      // No table without Advanced SIMD, whatever else the CPU has.
      {{false, true, false}, {false, false, false}, false},
      {{false, false, true}, {false, false, false}, false},
      {{false, true, true}, {false, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "neon " << c.features.neon << ", crc32 "
                                      << c.features.crc32 << ", pmull " << c.features.pmull);
    const ArmTablesRun runs = ArmTablesFor(c.features);
    EXPECT_EQ(runs.neon, c.expected.neon);
    EXPECT_EQ(runs.neonCrc32, c.expected.neonCrc32);
    EXPECT_EQ(runs.neonPmull, c.expected.neonPmull);
    EXPECT_EQ(Neon32TableRunsOn(c.features), c.neon32);
  }
}

}  // namespace
}  // namespace quillmark::testing
