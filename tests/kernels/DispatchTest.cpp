// Which table Kernels() hands out, by CPU and by QUILLMARK_KERNELS.
#include <cstdlib>
#include <cstring>
#include <span>
#if defined(__aarch64__) || defined(__arm__)
#include <sys/auxv.h>

#include "platform/posix/ArmHwcap.h"
#endif
#if defined(__x86_64__) || defined(__i386__)
#include "operations/kernels/x86/X86Features.h"
#endif

#include "tests/kernels/KernelTestSupport.h"
#include "tests/support/Environment.h"

namespace quillmark::testing {
namespace {

// The best table this CPU runs.
const KernelTable* Widest() {
  for (const FamilyKernelTable& entry : FamilyKernelTables()) {
    if (entry.runsHere()) return &entry.table();
  }
  return &ScalarKernels();
}

TEST(KernelsNamedTest, KnownNamesOnly) {
  EXPECT_EQ(KernelsNamed("scalar"), &ScalarKernels());
  for (const FamilyKernelTable& entry : FamilyKernelTables()) {
    SCOPED_TRACE(entry.name);
    EXPECT_STREQ(entry.table().name, entry.name);
    EXPECT_EQ(KernelsNamed(entry.name), entry.runsHere() ? &entry.table() : nullptr);
  }
  for (const char* unknown :
       {"", "SCALAR", "AVX512", "avx512 ", "sse4", "avx2 ", "avx2-", "NEON", "neon-"}) {
    EXPECT_EQ(KernelsNamed(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(KernelsNamed(nullptr), nullptr);
}

TEST(KernelsNamedTest, EveryEntryFilled) {
  for (const KernelTable* t : RunnableTables()) {
    SCOPED_TRACE(t->name);
    for (int g = 0; g < kLayoutGroups; ++g) {
      EXPECT_NE(t->hashRow[g], nullptr);
      EXPECT_NE(t->countColourDiff[g], nullptr);
      for (int m = 0; m < kModes; ++m) {
        EXPECT_NE(t->greyInPlace[g][m], nullptr);
        EXPECT_NE(t->countBrightnessDiff[g][m], nullptr);
        for (int d = 0; d < kLayoutGroups; ++d) {
          EXPECT_NE(t->greyCopy[g][d][m], nullptr);
          EXPECT_NE(t->greyCopyCached[g][d][m], nullptr);
        }
      }
    }
  }
}

// The compiler runtime's CPU model is not there on every x86 target (macOS), so the test reads
// it only where it is.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__APPLE__)
// Each table asks for every extension its files are built with; 32-bit builds have no avx512.
TEST(KernelsNamedTest, X86TablesBestFirstWithTheirInstructions) {
  __builtin_cpu_init();
  const bool sse41 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") &&
                     __builtin_cpu_supports("pclmul");
  const bool avx2 = sse41 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi2");
  const bool vpclmul = avx2 && __builtin_cpu_supports("vpclmulqdq");
  // GCC reports AVX-512 only when the operating system saves its registers.
  const bool avx512 = vpclmul && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  struct Expected {
    const char* name;
    bool runs;
  };
  const Expected all[] = {
      {"avx512", avx512}, {"avx2-vpclmul", vpclmul}, {"avx2", avx2}, {"sse41", sse41}};
  std::span<const Expected> expected(all);
  if (sizeof(void*) == 4) expected = expected.subspan(1);
  const std::span<const FamilyKernelTable> tables = FamilyKernelTables();
  ASSERT_EQ(tables.size(), expected.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_STREQ(tables[i].name, expected[i].name);
    EXPECT_EQ(tables[i].runsHere(), expected[i].runs) << expected[i].name;
  }
  // The two AVX2 tables differ in their hash rows only.
  const KernelTable& wide = tables[tables.size() - 3].table();
  const KernelTable& narrow = tables[tables.size() - 2].table();
  for (int g = 0; g < kLayoutGroups; ++g) {
    EXPECT_NE(wide.hashRow[g], narrow.hashRow[g]);
    EXPECT_EQ(wide.countColourDiff[g], narrow.countColourDiff[g]);
  }
}

// The report as CPUID and XGETBV give it, against the compiler runtime's own reading, which
// counts AVX and AVX-512 features only where the system saves their registers.
TEST(KernelsNamedTest, X86FeaturesAsTheCompilerRuntimeReadsThem) {
  __builtin_cpu_init();
  const X86Features cpu = ReadX86Features();
  const bool ymm = SavesYmmState(cpu), zmm = SavesZmmState(cpu);
  const struct {
    const char* name;
    bool read;
    bool runtime;
  } features[] = {
      {"ssse3", cpu.ssse3, __builtin_cpu_supports("ssse3") != 0},
      {"sse4.1", cpu.sse41, __builtin_cpu_supports("sse4.1") != 0},
      {"pclmul", cpu.pclmul, __builtin_cpu_supports("pclmul") != 0},
      {"popcnt", cpu.popcnt, __builtin_cpu_supports("popcnt") != 0},
      {"bmi2", cpu.bmi2, __builtin_cpu_supports("bmi2") != 0},
      {"avx", cpu.avx && ymm, __builtin_cpu_supports("avx") != 0},
      {"avx2", cpu.avx2 && ymm, __builtin_cpu_supports("avx2") != 0},
      {"vpclmulqdq", cpu.vpclmulqdq && ymm, __builtin_cpu_supports("vpclmulqdq") != 0},
      {"avx512f", cpu.avx512f && zmm, __builtin_cpu_supports("avx512f") != 0},
      {"avx512bw", cpu.avx512bw && zmm, __builtin_cpu_supports("avx512bw") != 0},
      {"avx512dq", cpu.avx512dq && zmm, __builtin_cpu_supports("avx512dq") != 0},
      {"avx512vl", cpu.avx512vl && zmm, __builtin_cpu_supports("avx512vl") != 0},
      {"avx512vbmi", cpu.avx512vbmi && zmm, __builtin_cpu_supports("avx512vbmi") != 0},
  };
  for (const auto& f : features) EXPECT_EQ(f.read, f.runtime) << f.name;
  if (cpu.osxsave) EXPECT_EQ(cpu.xcr0 & 0x3, 0x3u) << "x87 and SSE state are always saved";
}
#endif

#if defined(__aarch64__)
// Each table asks for every extension its files are built with; the three differ in their hash
// rows only.
TEST(KernelsNamedTest, ArmTablesBestFirstWithTheirInstructions) {
  const unsigned long hwcap = getauxval(AT_HWCAP);
  const bool neon = (hwcap & HWCAP_ASIMD) != 0;
  const bool crc32 = neon && (hwcap & HWCAP_CRC32) != 0;
  const bool pmull = crc32 && (hwcap & HWCAP_PMULL) != 0;
  const std::span<const FamilyKernelTable> tables = FamilyKernelTables();
  ASSERT_EQ(tables.size(), 3u);
  const struct {
    const char* name;
    bool runs;
  } expected[] = {{"neon-pmull", pmull}, {"neon-crc32", crc32}, {"neon", neon}};
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_STREQ(tables[i].name, expected[i].name);
    EXPECT_EQ(tables[i].runsHere(), expected[i].runs) << expected[i].name;
  }
  const KernelTable& plain = tables[2].table();
  for (int g = 0; g < kLayoutGroups; ++g) {
    EXPECT_NE(tables[0].table().hashRow[g], tables[1].table().hashRow[g]);
    EXPECT_NE(tables[1].table().hashRow[g], plain.hashRow[g]);
  }
  EXPECT_TRUE(SamePixelKernels(tables[0].table(), plain));
  EXPECT_TRUE(SamePixelKernels(tables[1].table(), plain));
  EXPECT_FALSE(SamePixelKernels(plain, ScalarKernels()));
}
#endif

#if defined(__aarch64__) || defined(__arm__)
// The features read from Linux's capability bits, for words qemu's CPU models never report
// (each one has every extension the tables use, or, on 32-bit ARM, NEON or not).
TEST(KernelsNamedTest, ArmFeaturesFromEachHwcapWord) {
  struct Case {
    unsigned long hwcap;
    platform::ArmFeatures expected;  // neon, crc32, pmull
  };
#if defined(__aarch64__)
  const Case cases[] = {
      {0, {false, false, false}},
      {HWCAP_ASIMD, {true, false, false}},
      {HWCAP_ASIMD | HWCAP_CRC32, {true, true, false}},
      {HWCAP_ASIMD | HWCAP_PMULL, {true, false, true}},
      {HWCAP_CRC32 | HWCAP_PMULL, {false, true, true}},
      {HWCAP_FP | HWCAP_AES | HWCAP_SHA1 | HWCAP_SHA2, {false, false, false}},
      {~0ul, {true, true, true}},
  };
#else
  const unsigned long vfp = HWCAP_ARM_VFPv3 | HWCAP_ARM_VFPD32;
  const Case cases[] = {
      {0, {false, false, false}},
      {HWCAP_ARM_NEON | vfp, {true, false, false}},
      {HWCAP_ARM_NEON | HWCAP_ARM_VFPv3, {false, false, false}},  // 16 double registers
      {HWCAP_ARM_NEON | HWCAP_ARM_VFPD32, {false, false, false}},
      {vfp, {false, false, false}},
      {~0ul, {true, false, false}},
  };
#endif
  for (const Case& c : cases) {
    const platform::ArmFeatures got = platform::ArmFeaturesFromHwcap(c.hwcap);
    EXPECT_EQ(got.neon, c.expected.neon) << std::hex << c.hwcap;
    EXPECT_EQ(got.crc32, c.expected.crc32) << std::hex << c.hwcap;
    EXPECT_EQ(got.pmull, c.expected.pmull) << std::hex << c.hwcap;
  }
}
#endif

#if defined(__arm__)
// NEON is optional on ARMv7: the one table asks for it.
TEST(KernelsNamedTest, Arm32TableWhenTheCpuHasNeon) {
  constexpr unsigned long bits = HWCAP_ARM_NEON | HWCAP_ARM_VFPv3 | HWCAP_ARM_VFPD32;
  const std::span<const FamilyKernelTable> tables = FamilyKernelTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_STREQ(tables[0].name, "neon");
  EXPECT_EQ(tables[0].runsHere(), (getauxval(AT_HWCAP) & bits) == bits);
}
#endif

// Kernels() chooses once per process, so each choice runs in a fresh child process.
void ExpectChosen(const char* forced, const KernelTable* expected) {
  // Fork without exec: a program under a user-mode emulator cannot exec itself.
  ::testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(
      {
        if (forced != nullptr) {
          testsupport::SetEnvironment("QUILLMARK_KERNELS", forced);
        } else {
          testsupport::ClearEnvironment("QUILLMARK_KERNELS");
        }
        const KernelTable& first = Kernels();
        testsupport::SetEnvironment("QUILLMARK_KERNELS",
                                    "scalar");  // read once: later changes do nothing
        std::exit(&first == expected && &Kernels() == &first ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "QUILLMARK_KERNELS=" << (forced ? forced : "(unset)") << ", expected " << expected->name;
}

TEST(KernelsTest, WidestTableByDefault) {
  ExpectChosen(nullptr, Widest());
  ExpectChosen("", Widest());
}

TEST(KernelsTest, ForcedByEnvironment) {
  for (const char* name : kTableNames) {
    const KernelTable* named = KernelsNamed(name);
    // A table this CPU cannot run falls back to the widest one.
    ExpectChosen(name, named != nullptr ? named : Widest());
  }
  ExpectChosen("no-such-table", Widest());
}

}  // namespace
}  // namespace quillmark::testing
