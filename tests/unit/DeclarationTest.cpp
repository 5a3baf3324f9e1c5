// Rewriting class method declarations into extension-method declarations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/ExtensionDeclaration.h"

namespace quillmark {
namespace {

using Rewrite = void (*)(const char*, const char*, char*, size_t);

// Runs a rewrite into a heap buffer of exactly kDeclarationBufferSize bytes followed by guard
// bytes, and checks that nothing was written past the buffer.
std::string Rewritten(Rewrite rewrite, const char* declaration) {
  constexpr size_t kGuard = 64;
  std::vector<char> memory(kDeclarationBufferSize + kGuard, '\x5A');
  rewrite(declaration, "Picture", memory.data(), kDeclarationBufferSize);
  for (size_t i = kDeclarationBufferSize; i < memory.size(); ++i) {
    EXPECT_EQ(memory[i], '\x5A') << "written past the buffer at " << i;
  }
  EXPECT_EQ(memory[kDeclarationBufferSize - 1], '\0');
  std::string result(memory.data());
  // Zero-filled: everything after the text is NUL.
  for (size_t i = result.size(); i < kDeclarationBufferSize; ++i) {
    EXPECT_EQ(memory[i], '\0') << "stray byte at " << i;
  }
  return result;
}

struct Case {
  const char* declaration;
  const char* extension;
  const char* setter;
};

TEST(DeclarationTest, RewritesEveryForm) {
  const Case cases[] = {
      // The plug-in's own five methods.
      {"HashZRV as UInt32", "HashZRV(extends ref as Picture) as UInt32",
       "HashZRV(extends ref as Picture, assigns value as UInt32)"},
      {"GrayScaleZRV(mode as integer) as picture",
       "GrayScaleZRV(extends ref as Picture, mode as integer) as picture",
       "GrayScaleZRV(extends ref as Picture, mode as integer, assigns value as picture)"},
      {"CompareBrightnessZRV(other as picture, mode as integer, threshold as integer) as double",
       "CompareBrightnessZRV(extends ref as Picture, other as picture, mode as integer, "
       "threshold as integer) as double",
       "CompareBrightnessZRV(extends ref as Picture, other as picture, mode as integer, "
       "threshold as integer, assigns value as double)"},
      // Neither space nor parenthesis.
      {"Refresh", "Refresh(extends ref as Picture)",
       "Refresh(extends ref as Picture, assigns value)"},
      // Empty parameter lists get no dangling comma.
      {"Name()", "Name(extends ref as Picture)", "Name(extends ref as Picture, assigns value)"},
      {"Name() as X", "Name(extends ref as Picture) as X",
       "Name(extends ref as Picture, assigns value as X)"},
      {"Name(  ) as X", "Name(extends ref as Picture) as X",
       "Name(extends ref as Picture, assigns value as X)"},
      {"Width as integer", "Width(extends ref as Picture) as integer",
       "Width(extends ref as Picture, assigns value as integer)"},
      // A space before the parenthesis counts as the space form.
      {"Name (a as integer)", "Name(extends ref as Picture) (a as integer)",
       "Name(extends ref as Picture, assigns value (a as integer))"},
      // Empty and nil declarations.
      {"", "(extends ref as Picture)", "(extends ref as Picture, assigns value)"},
      {nullptr, "(extends ref as Picture)", "(extends ref as Picture, assigns value)"},
      // An unclosed list has no ")", so the setter falls back to the first space.
      {"Name(a as integer", "Name(extends ref as Picture, a as integer",
       "Name(extends(assigns value ref as Picture, a as integer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration ? c.declaration : "(nil)");
    EXPECT_EQ(Rewritten(&ExtensionDeclaration, c.declaration), c.extension);
    EXPECT_EQ(Rewritten(&SetterDeclaration, c.declaration), c.setter);
  }
}

// Long declarations are cut to 999 characters of what the rewrite would give.
TEST(DeclarationTest, LongDeclarationsAreCutInsideTheBuffer) {
  const std::string ref = "(extends ref as Picture";
  struct Long {
    std::string declaration;
    std::string full;  // the rewrite without a bound
  };
  std::vector<Long> cases;
  for (size_t length : {970u, 975u, 976u, 977u, 998u, 999u, 1000u, 1001u, 4000u, 100000u}) {
    std::string name(length, 'n');
    cases.push_back({name, name + ref + ")"});
    cases.push_back({name + " as integer", name + ref + ") as integer"});
    cases.push_back({"F(" + name + ") as double", "F" + ref + ", " + name + ") as double"});
    cases.push_back({"F as " + name, "F" + ref + ") as " + name});
  }
  for (const Long& c : cases) {
    SCOPED_TRACE(c.declaration.substr(0, 20) + "... of " + std::to_string(c.declaration.size()));
    std::string result = Rewritten(&ExtensionDeclaration, c.declaration.c_str());
    EXPECT_EQ(result, c.full.substr(0, kDeclarationBufferSize - 1));
    std::string setter = Rewritten(&SetterDeclaration, c.declaration.c_str());
    EXPECT_LE(setter.size(), kDeclarationBufferSize - 1);
  }
}

// Odd texts: parentheses and spaces in every position, at every length near the bound.
TEST(DeclarationTest, OddDeclarationsStayInsideTheBuffer) {
  const std::string pieces[] = {"(", ")", " ", "()", ") (", "(((", ")))", "\t", "a"};
  for (const std::string& piece : pieces) {
    for (size_t repeat : {1u, 2u, 50u, 333u, 334u, 500u, 1000u}) {
      std::string declaration;
      for (size_t i = 0; i < repeat; ++i) declaration += piece;
      SCOPED_TRACE("\"" + piece + "\" x " + std::to_string(repeat));
      std::string result = Rewritten(&ExtensionDeclaration, declaration.c_str());
      if (declaration.size() < 900) {
        EXPECT_NE(result.find("(extends ref as Picture"), std::string::npos);
      }
      Rewritten(&SetterDeclaration, declaration.c_str());
    }
  }
}

// Small buffers are bounded the same way; a zero-sized one is never touched.
TEST(DeclarationTest, HonoursAnyBufferSize) {
  const std::string full = "HashZRV(extends ref as Picture) as UInt32";
  for (size_t size = 1; size <= full.size() + 2; ++size) {
    SCOPED_TRACE(size);
    std::vector<char> memory(size + 8, '\x5A');
    ExtensionDeclaration("HashZRV as UInt32", "Picture", memory.data(), size);
    EXPECT_EQ(std::string(memory.data()), full.substr(0, size - 1));
    for (size_t i = size; i < memory.size(); ++i) ASSERT_EQ(memory[i], '\x5A');
  }
  char untouched = 'x';
  ExtensionDeclaration("HashZRV as UInt32", "Picture", &untouched, 0);
  SetterDeclaration("HashZRV as UInt32", "Picture", &untouched, 0);
  EXPECT_EQ(untouched, 'x');
}

}  // namespace
}  // namespace quillmark
