// Building the extension module from a class's methods, and its failure paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "plugin/Debugging.h"
#include "plugin/Definitions.h"
#include "plugin/ExtensionModule.h"
#include "plugin/Log.h"
#include "plugin/PluginState.h"

namespace quillmark {
namespace {

// Checks BuildExtensionModule by handing it small method tables and an allocator that counts its
// requests, then comparing the returned module, the log entries and the blocks still allocated.
// The log, the allocator's counters and rbversion are shared by the whole process, so the fixture
// resets them before a test. Tests that depend on another host version set rbversion before they
// build, because the expected flag words change with it.
std::vector<std::string> gEntries;
void Collect(const char* entry) {
  gEntries.push_back(entry);
}

// An allocator that fails its n-th request and tracks every live block.
struct CountingAllocator {
  static inline int failAt = 0;  // 1-based; 0 never fails
  // Counts since the last Reset, and includes the request that fails.
  static inline int requests = 0;
  static inline std::set<void*> live;
  // The count goes up before the comparison, so it is at least 1 here and a failAt of 0 cannot
  // match. Only that one request fails and later ones succeed again, so a builder that carried on
  // after the failure would be seen to keep blocks or return a module.
  static void* Zeroed(size_t count, size_t size) {
    if (++requests == failAt) return nullptr;
    void* block = std::calloc(count, size);
    live.insert(block);
    return block;
  }
  // Null is accepted, as std::free does. A second release of a block, or of a foreign pointer,
  // erases nothing from live and fails the test.
  static void Release(void* block) {
    if (block == nullptr) return;
    EXPECT_EQ(live.erase(block), 1u) << "released a block it did not hand out";
    std::free(block);
  }
  // Frees whatever the last build left behind, so a module obtained before this call must not be
  // used after it.
  static void Reset(int fail) {
    failAt = fail;
    requests = 0;
    for (void* block : live) std::free(block);
    live.clear();
  }
  static ModuleAllocator Get() { return {&Zeroed, &Release}; }
};

// The tests only compare the addresses of these two functions, so the bodies can stay empty.
void Function() {}
void Setter() {}
REALproc F() {
  return &Function;
}
REALproc S() {
  return &Setter;
}

// Its address shows that attributes are passed on by pointer: both entries built from "Width" must
// point at this very array.
REALattribute kAttribute[1] = {{"Deprecated", "Other"}};

class ModuleTest : public ::testing::Test {
 protected:
  // The version is set here because an earlier test may have left a different one.
  void SetUp() override {
    rbversion = 2015.0;
    gEntries.clear();
    SetLogSink(&Collect);
    CountingAllocator::Reset(0);
  }
  void TearDown() override {
    SetLogSink(nullptr);
    CountingAllocator::Reset(0);
  }
  // Fields not set here are zero. The method array is borrowed, and the count is separate from it
  // so that a test can pass a real array with a count of 0.
  REALclassDefinition Class(REALmethodDefinition* methods, size_t count) {
    REALclassDefinition c{};
    c.name = "Picture";
    c.methods = methods;
    c.methodCount = count;
    return c;
  }
};

// Four rows give four entries: "Plain" one, "Width" two, "Height" one for its setter alone, and
// "Nothing" none.
TEST_F(ModuleTest, SetterEntryComesBeforeItsFunction) {
  REALmethodDefinition methods[] = {
      {F(), nullptr, "Plain(a as integer) as double", 0x40000, 0, nullptr},
      {F(), S(), "Width as integer", 0x40000, 1, kAttribute},
      {nullptr, S(), "Height as integer", 0x0, 0, nullptr},
      {nullptr, nullptr, "Nothing", 0x0, 0, nullptr},
  };
  REALproperty property[1] = {};
  // 0x26 already has a bit of 0xF0 (0x20), so the build leaves it as it is.
  property[0].flags = 0x26;
  REALmoduleDefinition* m =
      BuildExtensionModule(Class(methods, 4), "Part", property, 1, 12, CountingAllocator::Get());
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "PicturePartExtensionZRV");
  EXPECT_EQ(m->version, 12u);
  EXPECT_EQ(m->mFlags, 4u);
  EXPECT_EQ(m->properties, property);
  EXPECT_EQ(m->propertyCount, 1u);
  EXPECT_EQ(property[0].flags, 0x26u);
  struct Entry {
    REALproc function;
    const char* declaration;
    uint32_t flags;
    size_t attributeCount;
  };
  // A setter's entry takes the new value as a last parameter and has no return type, while the
  // function's entry keeps it. At version 2015.0 the flags 0x40000 come out as 0x14, and 0x0 as
  // 0x10.
  const Entry expected[] = {
      {F(), "Plain(extends ref as Picture, a as integer) as double", 0x14, 0},
      {S(), "Width(extends ref as Picture, assigns value as integer)", 0x14, 1},
      {F(), "Width(extends ref as Picture) as integer", 0x14, 1},
      {S(), "Height(extends ref as Picture, assigns value as integer)", 0x10, 0},
  };
  ASSERT_EQ(m->methodCount, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m->methods[i].function, expected[i].function);
    EXPECT_EQ(m->methods[i].setterFunction, nullptr);
    EXPECT_STREQ(m->methods[i].declaration, expected[i].declaration);
    EXPECT_EQ(m->methods[i].mFlags, expected[i].flags);
    EXPECT_EQ(m->methods[i].attributeCount, expected[i].attributeCount);
    EXPECT_EQ(m->methods[i].attributes, expected[i].attributeCount ? kAttribute : nullptr);
  }
  EXPECT_TRUE(gEntries.empty());
  // Everything handed over stays allocated: the module, its name, its array, each declaration.
  EXPECT_EQ(CountingAllocator::live.size(), 1u + 1u + 1u + m->methodCount);
}

// Flags without any of 0xF0 get 0x40 before the flag rule runs; the property table too.
TEST_F(ModuleTest, DefaultScopeBitAndFlagRule) {
  // At this version 0x40000 leaves no 0x4 behind: "A" ends as 0x10, where the test above gets
  // 0x14.
  rbversion = 2010.028;
  REALmethodDefinition methods[] = {{F(), nullptr, "A", 0x40000, 0, nullptr},
                                    {F(), nullptr, "B", 0x80, 0, nullptr}};
  REALproperty properties[2] = {};
  properties[0].flags = 0x40000;
  properties[1].flags = 0x26;
  REALmoduleDefinition* m =
      BuildExtensionModule(Class(methods, 2), "Q", properties, 2, 9, CountingAllocator::Get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->methods[0].mFlags, 0x10u);
  // 0x80 is already one of the 0xF0 bits, so no default is added and it survives next to 0x10.
  EXPECT_EQ(m->methods[1].mFlags, 0x90u);
  // The caller's own property array is edited in place: 0x40000 goes and the default 0x40 stays.
  EXPECT_EQ(properties[0].flags, 0x40u);
  EXPECT_EQ(properties[1].flags, 0x26u);
}

TEST_F(ModuleTest, PluginTableGivesTheFiveExtensionMethods) {
  rbversion = 2013.0;
  REALmoduleDefinition* m = BuildExtensionModule(
      pictureClass, "Quillmark", DebuggingSharedProperties, 1, 11, CountingAllocator::Get());
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "PictureQuillmarkExtensionZRV");
  const char* declarations[] = {
      "HashZRV(extends ref as Picture) as UInt32",
      "GrayScaleZRV(extends ref as Picture, mode as integer) as picture",
      "GrayScale2ZRV(extends ref as Picture, mode as integer) as boolean",
      "CompareZRV(extends ref as Picture, other as picture, threshold as integer) as double",
      "CompareBrightnessZRV(extends ref as Picture, other as picture, mode as integer, "
      "threshold as integer) as double",
  };
  ASSERT_EQ(m->methodCount, 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(m->methods[i].declaration, declarations[i]);
    EXPECT_EQ(m->methods[i].function, pictureMethods[i].function);
    EXPECT_EQ(m->methods[i].mFlags, 0x14u);
  }
  EXPECT_EQ(m->properties, DebuggingSharedProperties);
  // The build works on the plug-in's shared table itself, so its flags must come through
  // unchanged.
  EXPECT_EQ(DebuggingSharedProperties[0].flags, 0x26u);
}

TEST_F(ModuleTest, NoMethodsNoModule) {
  REALmethodDefinition empty[] = {{nullptr, nullptr, "Nothing", 0, 0, nullptr}};
  EXPECT_EQ(BuildExtensionModule(Class(nullptr, 0), "Q", nullptr, 0, 9, CountingAllocator::Get()),
            nullptr);
  // A count of 0 is enough to stop the build, even with a real array behind it.
  EXPECT_EQ(BuildExtensionModule(Class(empty, 0), "Q", nullptr, 0, 9, CountingAllocator::Get()),
            nullptr);
  EXPECT_TRUE(gEntries.empty());
  // Methods that have neither function nor setter leave an empty array.
  EXPECT_EQ(BuildExtensionModule(Class(empty, 1), "Q", nullptr, 0, 9, CountingAllocator::Get()),
            nullptr);
  // An array that ends up empty is reported with the same words as one that could not be
  // allocated.
  EXPECT_EQ(gEntries,
            std::vector<std::string>{"ZRV Debug: Warning: Failed to allocate memory for method "
                                     "definitions."});
  EXPECT_TRUE(CountingAllocator::live.empty());
}

// Every allocation in turn fails: nothing is returned, nothing stays allocated, and only the
// two allocation failures are logged, debugging off or not.
TEST_F(ModuleTest, EveryAllocationFailureRegistersNothing) {
  REALmethodDefinition methods[] = {{F(), nullptr, "A as integer", 0, 0, nullptr},
                                    {F(), S(), "B as integer", 0, 0, nullptr}};
  // module, array, three declarations, name
  constexpr int kAllocations = 6;
  // Indexed by the number of the failing request. Entries 3 to 6 are null, which means that the
  // failure is silent.
  const char* warnings[kAllocations + 1] = {
      nullptr,
      "ZRV Debug: Warning: Failed to allocate memory for module definition.",
      "ZRV Debug: Warning: Failed to allocate memory for method definitions.",
  };
  // Runs one round past the last allocation. In round 7 no request fails, and six live blocks then
  // prove that kAllocations is exact.
  for (int fail = 1; fail <= kAllocations + 1; ++fail) {
    SCOPED_TRACE(fail);
    CountingAllocator::Reset(fail);
    gEntries.clear();
    REALmoduleDefinition* m =
        BuildExtensionModule(Class(methods, 2), "Q", nullptr, 0, 9, CountingAllocator::Get());
    if (fail > kAllocations) {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(CountingAllocator::live.size(), static_cast<size_t>(kAllocations));
      EXPECT_TRUE(gEntries.empty());
      // warnings ends at index 6, so round 7 must not reach the lookup below.
      continue;
    }
    EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(CountingAllocator::live.empty()) << "a failed build kept memory";
    if (warnings[fail] != nullptr) {
      EXPECT_EQ(gEntries, std::vector<std::string>{warnings[fail]});
    } else {
      EXPECT_TRUE(gEntries.empty());
    }
  }
  // Shows that the warnings above were logged while debugging was off.
  EXPECT_EQ(getDebugging(), 0);
}

}  // namespace
}  // namespace quillmark
