// The flag rule that adapts definition flag words to the running host.
#include <gtest/gtest.h>

#include <cstdio>

#include "plugin/FixFlags.h"
#include "plugin/PluginState.h"

namespace quillmark {
namespace {

struct FlagCase {
  uint32_t flags;
  double host;
  uint32_t expected;
};

TEST(FlagsTest, FixFlagByHostVersion) {
  const FlagCase cases[] = {
      // The tables' 0x40000 becomes 0x4 from 2010.029 on (inclusive), 0 below.
      {0x40000, 2010.029, 0x4},
      {0x40000, 2010.028, 0x0},
      {0x40000, 2010.03, 0x4},
      {0x40000, 0.0, 0x0},
      {0x40000, 2025.01, 0x4},
      // 0x308 is rewritten to 0x4 below 2020.02 only.
      {0x308, 2020.01, 0x4},
      {0x308, 2020.02, 0x308},
      {0x30C, 2020.01, 0x4},
      {0x1308, 2019.0, 0x1004},
      // 0x708 (and any word with 0x400) is never touched by the first step.
      {0x708, 2019.0, 0x708},
      {0x708, 2025.0, 0x708},
      {0x408, 2019.0, 0x408},
      // Both steps on one word: the first sets 0x4, the second keeps it.
      {0x40308, 2010.028, 0x4},
      {0x40308, 2021.0, 0x30C},
      // Words without these bits pass unchanged.
      {0x26, 2010.0, 0x26},
      {0x14, 2013.0, 0x14},
      {0x40010, 2013.0, 0x14},
      {0x0, 2013.0, 0x0},
      {0xFFFFFFFF, 2025.0, 0xFFFBFFFF},
  };
  for (const FlagCase& c : cases) {
    char trace[64];
    std::snprintf(trace, sizeof trace, "0x%x on %.3f", c.flags, c.host);
    SCOPED_TRACE(trace);
    EXPECT_EQ(FixFlag(c.flags, c.host), c.expected);
  }
}

TEST(FlagsTest, FixFlagsCoversEveryRecordOfBothKinds) {
  rbversion = 2015.0;
  REALmethodDefinition methods[3] = {};
  methods[0].mFlags = 0x40000;
  methods[1].mFlags = 0x308;
  methods[2].mFlags = 0x40010;
  FixFlags(methods, 3);
  EXPECT_EQ(methods[0].mFlags, 0x4u);
  EXPECT_EQ(methods[1].mFlags, 0x4u);
  EXPECT_EQ(methods[2].mFlags, 0x14u);

  REALproperty properties[2] = {};
  properties[0].flags = 0x40000;
  properties[1].flags = 0x26;
  FixFlags(properties, 2);
  EXPECT_EQ(properties[0].flags, 0x4u);
  EXPECT_EQ(properties[1].flags, 0x26u);
}

TEST(FlagsTest, FixFlagsIgnoresNilAndEmptyLists) {
  rbversion = 2015.0;
  REALmethodDefinition method{};
  method.mFlags = 0x40000;
  REALproperty property{};
  property.flags = 0x40000;
  for (int64_t count : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    SCOPED_TRACE(count);
    FixFlags(&method, count);
    FixFlags(&property, count);
    EXPECT_EQ(method.mFlags, 0x40000u);
    EXPECT_EQ(property.flags, 0x40000u);
  }
  FixFlags(static_cast<REALmethodDefinition*>(nullptr), 5);
  FixFlags(static_cast<REALproperty*>(nullptr), 5);
  // Only the first count records change.
  REALmethodDefinition two[2] = {};
  two[0].mFlags = two[1].mFlags = 0x40000;
  FixFlags(two, 1);
  EXPECT_EQ(two[0].mFlags, 0x4u);
  EXPECT_EQ(two[1].mFlags, 0x40000u);
}

}  // namespace
}  // namespace quillmark
