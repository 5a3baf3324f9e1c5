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

// The cap covers a process's whole address space. AddressSanitizer reserves far more than 1 GiB
// for itself, and an emulator's own mappings would count too, so capped runs are left out there
// and on 32-bit builds.
bool CanCapMemory() {
  return !QUILLMARK_SANITIZED && !*QUILLMARK_EMULATOR && sizeof(void*) == 8;
}

TEST(HostileInput, EveryBombIsOneLineAtTheDefaultLimit) {
  ScratchFolder folder;
  // 67108864 is 8192 × 8192. The first case, 16384 × 16384, is four times that, and the message
  // gives width before height.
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
      {"scans.jpg", ManyScansJpeg(64, 64),
       "not supported: a progressive JPEG of more than 100 scans"},
      {"short.gif", GifKeepingSubBlocks(gif, 3), "corrupt GIF file (it ends early)"},
      {"ends.bmp", RleBmp(64, 64, false, RunRows(64, 1, 3)), "corrupt BMP file (it ends early)"},
      {"moving.webp", AnimatedWebP(), "not supported: animated WebP"},
  };
  for (const Case& c : cases) {
    const std::string path = folder / c.name;
    WriteFile(path, c.file);
    // A cap of 0 means none. The second run leaves no room to unpack first and refuse later: 16384
    // × 16384 pixels at four bytes each are already 1 GiB.
    for (uint64_t cap : {uint64_t{0}, kGiB}) {
      if (cap > 0 && !CanCapMemory()) continue;
      SCOPED_TRACE(std::string(c.name) + (cap ? " under 1 GiB" : ""));
      ToolResult r = RunTool({"hash", path}, {.addressSpace = cap});
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quillmark: " + path + ": " + c.why + "\n");
    }
  }
  // A picture within the limit whose copy libgd cannot encode in the address space.
  if (CanCapMemory()) {
    // 8192 × 8192 is exactly the limit, and only more than the limit is refused, so this picture
    // gets as far as being encoded. The error therefore names the output file and not the input.
    WriteFile(folder / "large.png", BlackPng(8192, 8192));
    const std::string out = folder / "large.bmp";
    ToolResult r = RunTool({"gray", folder / "large.png", out}, {.addressSpace = kGiB});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "quillmark: " + out + ": cannot write: not enough memory to encode 8192 × 8192\n");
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
  // The picture has 10 × 11 = 110 pixels, so a limit of 110 still passes and 109 does not. A limit
  // written as two factors counts as their product: 11X10 allows a picture 10 wide, and 10x10 is
  // reported as 100.
  for (const Case& c : cases) {
    ToolResult r = RunTool({"--max-pixels", c.option, "hash", folder / "a.png"});
    EXPECT_EQ(r.status, c.status) << c.option << ": " << r.err;
    EXPECT_EQ(r.err, c.err.empty() ? "" : "quillmark: " + (folder / "a.png") + c.err + "\n");
  }
  // Up to the host's own limit; a bomb above a raised limit is still refused by its header.
  ToolResult raised = RunTool({"--max-pixels", "4096x4096", "hash", folder / "a.png"});
  EXPECT_EQ(raised.status, 0) << raised.err;
  // The picture has only 110 pixels, so the error has to be about the option itself. 65536x65536
  // is 2^32, which would wrap to 0 in 32 bits, and must be refused like the other values.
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
  // 640 << 20 is 640 MiB. glibc gives threads malloc arenas of their own, each reserving address
  // space, so without MALLOC_ARENA_MAX=2 eight jobs could come near the cap on reservations alone.
  ToolResult r =
      RunTool(arguments, {.addressSpace = 640 << 20, .environment = {"MALLOC_ARENA_MAX=2"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8) << r.out;
}

// The fixed seed gives the same pixels on each run, and the uint32_t arithmetic may wrap, as
// unsigned types do. The colours come from the upper bytes because the lowest bits of such a
// generator repeat after short periods. Noise hardly compresses, which keeps the encoded files
// above the size cap used below.
std::vector<Pixel> NoisePixels(int count) {
  std::vector<Pixel> pixels(static_cast<size_t>(count));
  uint32_t s = 7;
  for (Pixel& p : pixels) {
    s = s * 1664525u + 1013904223u;
    p = {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), 255};
  }
  return pixels;
}

TEST(HostileInput, FailedWritesAreReportedWithTheirReason) {
  ScratchFolder folder;
  const std::string in = folder / "in.png";
  WritePng(in, 64, 64, NoisePixels(64 * 64));
  const std::string full = "quillmark: cannot write standard output: No space left on device\n";
  const std::vector<std::vector<std::string>> commands = {
      {"hash", in}, {"--json", "hash", in},    {"hash", in, in}, {"compare", in, in},
      {"info"},     {"demo", folder / "demo"},
  };
  for (const auto& command : commands) {
    ToolResult r = RunTool(command, {.standardOutput = "/dev/full"});
    EXPECT_EQ(r.status, 2) << command[0] << ": " << r.err;
    EXPECT_EQ(r.err, full) << command[0];
  }

  // Taken after the commands above, so whatever the demo left in its folder counts as already
  // there.
  auto before = Snapshot(folder.path());
  for (const char* name : {"grey.png", "grey.jpg", "grey.webp", "grey.bmp", "grey.gif"}) {
    const std::string out = folder / name;
    // Writing past a file size limit raises SIGXFSZ, which ends a process by default. Exit status
    // 2 with this message needs the write to fail with EFBIG instead.
    ToolResult r = RunTool({"gray", in, out}, {.fileSize = 1024});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, "quillmark: " + out + ": cannot write: File too large\n");
  }
  // A pair alike everywhere: the difference picture is A's faded noise.
  ToolResult diff = RunTool({"compare", in, in, "--diff", folder / "diff.png"}, {.fileSize = 1024});
  EXPECT_EQ(diff.status, 2);
  EXPECT_EQ(diff.err, "quillmark: " + (folder / "diff.png") + ": cannot write: File too large\n");
  // Neither the outputs nor their temporary files are left.
  EXPECT_EQ(Snapshot(folder.path()), before);

  // Each line holds 13 characters besides the path: ten of hash, two spaces and a line break. Nine
  // lines make at least 117, over the cap of 100 bytes.
  ToolResult lines = RunTool({"hash", in, in, in, in, in, in, in, in},
                             {.fileSize = 100, .standardOutput = folder / "hashes.txt"});
  EXPECT_EQ(lines.status, 2);
  EXPECT_EQ(lines.err, "quillmark: cannot write standard output: File too large\n");
}

TEST(HostileInput, LineBreaksInNamesAreEscapedOnStderr) {
  ScratchFolder folder;
  const std::string bad = folder / "two\nlines.png";
  WriteFile(bad, "not a picture");
  ToolResult r = RunTool({"hash", bad});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quillmark: " + folder.path() +
                       "/two\\nlines.png: not a PNG, JPEG, GIF, BMP or WebP file\n");
  // Both arguments are bad here, one no picture and one never written, yet the command gives a
  // single line. An unescaped line break in the name it reports would make it two.
  ToolResult missing = RunTool({"compare", bad, folder / "back\\slash\n.png"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.errLines().size(), 1u) << missing.err;
}

}  // namespace
}  // namespace quillmark::test
