// What the shipped library shows to the loader, read from the built file for the target this
// test runs on: its machine, one exported function, no library beyond libc, libm and the
// loader, no symbol version newer than glibc 2.17, and a size within 256 KiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// readelf reads the ELF files of every target, whatever machine it runs on.
std::vector<std::string> ReadElf(const std::string& options) {
  return Lines(Output("readelf -W " + options + " '" + QUILLMARK_PLUGIN_PATH + "'"));
}

// The ELF class and machine fields of a file's header.
std::string MachineOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  char header[20] = {};
  in.read(header, sizeof header);
  if (!in || std::memcmp(header, "\177ELF", 4) != 0) return "not ELF";
  const bool little = header[5] == 1;
  const unsigned machine = little ? uint8_t(header[18]) | uint8_t(header[19]) << 8
                                  : uint8_t(header[18]) << 8 | uint8_t(header[19]);
  return std::string(header[4] == 2 ? "ELF64" : "ELF32") + " machine " + std::to_string(machine);
}

TEST(ExportsTest, BuiltForTheMachineThatRunsTheTests) {
  // Under an emulator /proc/self/exe is this test program, built for the target.
  EXPECT_EQ(MachineOf(QUILLMARK_PLUGIN_PATH), MachineOf("/proc/self/exe"));
}

TEST(ExportsTest, ExportsOnlyREALPluginMain) {
  // "  28: 000000000000bd10   446 FUNC    GLOBAL DEFAULT   12 REALPluginMain"
  const std::regex symbol(R"(^\s*\d+:\s+\S+\s+\d+\s+(\w+)\s+(\w+)\s+\w+\s+(\w+)\s+(\S+))");
  std::vector<std::string> names;
  for (const std::string& line : ReadElf("--dyn-syms")) {
    std::smatch m;
    if (!std::regex_search(line, m, symbol) || m[3] == "UND") continue;
    if (m[2] != "GLOBAL" && m[2] != "WEAK" && m[2] != "UNIQUE") continue;
    EXPECT_EQ(m[1], "FUNC") << line;
    names.push_back(m[4]);
  }
  EXPECT_EQ(names, std::vector<std::string>{"REALPluginMain"});
}

TEST(ExportsTest, NeedsNothingButTheCLibrary) {
  if (QUILLMARK_SANITIZED) GTEST_SKIP() << "sanitizer runtimes are linked in";
  const std::regex allowed(R"(libc\.so\.\d+|libm\.so\.\d+|ld-linux[-\w.]*\.so\.\d+)");
  const std::regex needed(R"(\(NEEDED\).*\[(.*)\])");
  int count = 0;
  for (const std::string& line : ReadElf("--dynamic")) {
    std::smatch match;
    if (!std::regex_search(line, match, needed)) continue;
    ++count;
    EXPECT_TRUE(std::regex_match(match[1].str(), allowed)) << "needs " << match[1];
  }
  EXPECT_GE(count, 1) << "readelf listed no dependency at all";
}

// Loads on glibc 2.17 (RHEL 7, Ubuntu 14.04 and everything later): every version the library
// needs is a GLIBC_ one up to 2.17, none of the C++ runtime's or libgcc's.
TEST(ExportsTest, NeedsNoSymbolVersionAfterGlibc217) {
  if (QUILLMARK_SANITIZED) GTEST_SKIP() << "sanitizer runtimes are linked in";
  const std::regex name(R"(Name: (\S+))");
  const std::regex glibc(R"(GLIBC_(\d+)\.(\d+)(?:\.\d+)?)");
  bool inNeeds = false;
  int count = 0;
  for (const std::string& line : ReadElf("--version-info")) {
    if (line.find("Version needs section") != std::string::npos) inNeeds = true;
    if (line.find("Version definition section") != std::string::npos) inNeeds = false;
    std::smatch m, v;
    if (!inNeeds || !std::regex_search(line, m, name)) continue;
    ++count;
    const std::string version = m[1];
    ASSERT_TRUE(std::regex_match(version, v, glibc)) << "needs " << version;
    const int major = std::stoi(v[1]), minor = std::stoi(v[2]);
    EXPECT_TRUE(major < 2 || (major == 2 && minor <= 17)) << "needs " << version;
  }
  EXPECT_GE(count, 1) << "readelf listed no symbol version at all";
}

TEST(ExportsTest, AtMost256000Bytes) {
  if (QUILLMARK_SANITIZED) GTEST_SKIP() << "instrumented code is larger";
  EXPECT_LE(std::filesystem::file_size(QUILLMARK_PLUGIN_PATH), 256000u);
}

}  // namespace
