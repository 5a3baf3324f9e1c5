// What the shipped library shows to the loader: one exported function, no C++ runtime needed.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ExportsTest, ExportsOnlyREALPluginMain) {
  std::vector<std::string> names;
  for (const std::string& line :
       Lines(Output(std::string("nm -D --defined-only '") + QUILLMARK_PLUGIN_PATH + "'"))) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (name.empty()) continue;
    EXPECT_EQ(type, "T") << line;
    names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"REALPluginMain"});
}

TEST(ExportsTest, NeedsNothingButTheCLibrary) {
  if (QUILLMARK_SANITIZED) GTEST_SKIP() << "sanitizer runtimes are linked in";
  const std::regex allowed(R"(libc\.so\.\d+|libm\.so\.\d+|ld-linux[-\w.]*\.so\.\d+)");
  const std::regex needed(R"(\(NEEDED\).*\[(.*)\])");
  int count = 0;
  for (const std::string& line :
       Lines(Output(std::string("readelf -d '") + QUILLMARK_PLUGIN_PATH + "'"))) {
    std::smatch match;
    if (!std::regex_search(line, match, needed)) continue;
    ++count;
    EXPECT_TRUE(std::regex_match(match[1].str(), allowed)) << "needs " << match[1];
  }
  EXPECT_GE(count, 1) << "readelf listed no dependency at all";
}

}  // namespace
