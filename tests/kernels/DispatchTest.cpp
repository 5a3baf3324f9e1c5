// Which table Kernels() hands out, by CPU and by QUILLMARK_KERNELS.
#include <cstdlib>
#include <cstring>

#include "tests/kernels/KernelTestSupport.h"

namespace quillmark::testing {
namespace {

// The widest table this CPU runs.
const KernelTable* Widest() {
  const KernelTable* widest = nullptr;
  for (const char* name : kTableNames) {
    if (const KernelTable* t = KernelsNamed(name)) widest = t;
  }
  return widest;
}

TEST(KernelsNamedTest, KnownNamesOnly) {
  ASSERT_NE(KernelsNamed("scalar"), nullptr);
  EXPECT_EQ(KernelsNamed("scalar"), &ScalarKernels());
  for (const char* name : kTableNames) {
    if (const KernelTable* t = KernelsNamed(name)) EXPECT_STREQ(t->name, name);
  }
  for (const char* unknown : {"", "SCALAR", "avx512", "neon", "sse4"}) {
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
        for (int d = 0; d < kLayoutGroups; ++d) EXPECT_NE(t->greyCopy[g][d][m], nullptr);
      }
    }
  }
}

#if defined(__x86_64__)
TEST(KernelsNamedTest, VectorTablesOnX86WithTheirInstructions) {
  __builtin_cpu_init();
  const bool sse41 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") &&
                     __builtin_cpu_supports("pclmul");
  EXPECT_EQ(KernelsNamed("sse41") != nullptr, sse41);
  EXPECT_EQ(KernelsNamed("avx2") != nullptr, sse41 && __builtin_cpu_supports("avx2"));
}
#endif

// Kernels() chooses once per process, so each choice runs in a fresh child process.
void ExpectChosen(const char* forced, const KernelTable* expected) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        if (forced != nullptr) {
          setenv("QUILLMARK_KERNELS", forced, 1);
        } else {
          unsetenv("QUILLMARK_KERNELS");
        }
        const KernelTable& first = Kernels();
        setenv("QUILLMARK_KERNELS", "scalar", 1);  // read once: later changes do nothing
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
