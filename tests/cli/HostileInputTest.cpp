// Files made to hurt the tool: each is one line and exit status 2 at the default pixel limit,
// within a 1 GiB address space too, and the files worked on at once share the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ToolRunner.h"
#include "support/HostileFiles.h"

namespace quillmark::test {
namespace {

using namespace hostilefiles;

constexpr uint64_t kGiB = uint64_t{1} << 30;

bool CanCapMemory() {
  return !QUILLMARK_SANITIZED && !*QUILLMARK_EMULATOR && sizeof(void*) == 8;
}

TEST(HostileInput, EveryBombIsOneLineAtTheDefaultLimit) {
  ScratchFolder folder;
  const std::string above = " is above the limit of 67108864 pixels (--max-pixels raises it)";
  const std::string gif = NoiseGif(64, 64);
  struct Case {
    const char* name;
    std::string file;
    std::string why;
  } cases[] = {
      {"rle.bmp", RleBmp(16384, 16384, false, std::string("\0\1", 2)),
       "too large: 16384 × 16384" + above},
      {"bits.png", BlackPng(16384, 16384), "too large: 16384 × 16384" + above},
      {"wide.png", BlackPng(23170, 23170), "too large: 23170 × 23170" + above},
      {"tiny.webp", LosslessWebP(16383, 16383), "too large: 16383 × 16383" + above},
      {"wide.gif", GifOfSize(65535, 16384, std::string("\2\x4c\x01", 3)),
       "too large: 65535 × 16384" + above},
      {"scans.jpg", ManyScansJpeg(64, 64), "corrupt JPEG file (more than 100 progressive scans)"},
      {"short.gif", GifKeepingSubBlocks(gif, 3), "corrupt GIF file (it ends early)"},
      {"ends.bmp", RleBmp(64, 64, false, RunRows(64, 1, 3)), "corrupt BMP file (it ends early)"},
      {"moving.webp", AnimatedWebP(), "not supported: animated WebP"},
  };
  for (const Case& c : cases) {
    const std::string path = folder / c.name;
    WriteFile(path, c.file);
    for (uint64_t cap : {uint64_t{0}, kGiB}) {
      if (cap > 0 && !CanCapMemory()) continue;
      SCOPED_TRACE(std::string(c.name) + (cap ? " under 1 GiB" : ""));
      ToolResult r = RunTool({"hash", path}, {.addressSpace = cap});
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quillmark: " + path + ": " + c.why + "\n");
    }
  }
  // Image data after the last row is not inflated: 16 MiB more of it changes nothing.
  WriteFile(folder / "sound.png", BlackPng(100, 100, 8));
  WriteFile(folder / "trailing.png", PngWithTrailingData(256));
  ToolResult sound = RunTool({"hash", folder / "sound.png"});
  ToolResult trailing = RunTool({"hash", folder / "trailing.png"});
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_EQ(trailing.status, 0) << trailing.err;
  EXPECT_EQ(trailing.out, sound.out);
}

TEST(HostileInput, MaxPixelsSetsTheLimit) {
  ScratchFolder folder;
  WriteFile(folder / "a.png", BlackPng(10, 11, 8));
  struct Case {
    std::string option;
    int status;
    std::string err;
  } cases[] = {
      {"110", 0, ""},
      {"10x11", 0, ""},
      {"11X10", 0, ""},
      {"109", 2, ": too large: 10 × 11 is above the limit of 109 pixels (--max-pixels raises it)"},
      {"10x10", 2,
       ": too large: 10 × 11 is above the limit of 100 pixels (--max-pixels raises it)"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunTool({"--max-pixels", c.option, "hash", folder / "a.png"});
    EXPECT_EQ(r.status, c.status) << c.option << ": " << r.err;
    EXPECT_EQ(r.err, c.err.empty() ? "" : "quillmark: " + (folder / "a.png") + c.err + "\n");
  }
  // Up to the host's own limit; a bomb above a raised limit is still refused by its header.
  ToolResult raised = RunTool({"--max-pixels", "4096x4096", "hash", folder / "a.png"});
  EXPECT_EQ(raised.status, 0) << raised.err;
  for (std::string bad : {"0", "-5", "x", "10x", "x10", "10x0", "2000000000", "65536x65536"}) {
    ToolResult r = RunTool({"--max-pixels", bad, "hash", folder / "a.png"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.errLines().size(), 1u) << bad << ": " << r.err;
    EXPECT_NE(r.err.find("--max-pixels"), std::string::npos) << r.err;
  }
}

// Eight pictures of 4096 × 4096 at a limit of as many pixels: one at a time fits in the address
// space, eight at once (a GiB) would not.
TEST(HostileInput, JobsShareThePixelLimit) {
  if (!CanCapMemory()) GTEST_SKIP() << "no address-space cap here";
  ScratchFolder folder;
  const std::string picture = BlackPng(4096, 4096, 8);
  std::vector<std::string> arguments = {"--jobs", "8", "--max-pixels", "4096x4096", "hash"};
  for (int i = 0; i < 8; ++i) {
    WriteFile(folder / (std::to_string(i) + ".png"), picture);
    arguments.push_back(folder / (std::to_string(i) + ".png"));
  }
  ToolResult r =
      RunTool(arguments, {.addressSpace = 640 << 20, .environment = {"MALLOC_ARENA_MAX=2"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8) << r.out;
}

}  // namespace
}  // namespace quillmark::test
