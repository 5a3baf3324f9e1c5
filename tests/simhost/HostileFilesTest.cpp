// Files made to hurt the decoders: refused by their header under a pixel limit, refused where
// their data stops short of the last pixel, and one message, not a crash, where memory runs out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "simhost/ImageCodecs.h"
#include "simhost/SimHost.h"
#include "support/HostileFiles.h"

using namespace simhost;
using namespace hostilefiles;
using testing::HasSubstr;

namespace {

// Hands damaged, oversized and unusual image files to the decoders and checks for the exact
// refusal, or for the right size and pixels. The files are put together in strings and converted
// here to the bytes DecodeImage takes; Decoded turns either outcome into one string, so a table
// can list what is expected. Close relatives of the cut files are decoded as well, which pins down
// where refusal begins. Running out of memory is tried in a forked child, because the cap put on
// its address space would otherwise stay on the test process.
std::vector<unsigned char> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// What decoding gives: "ok W×H" or the message.
std::string Decoded(const std::string& file, int64_t limit = 0) {
  std::vector<unsigned char> bytes = Bytes(file);
  try {
    // The name passed here starts the message of a refusal, which is why the expected texts begin
    // with "in: ".
    RgbaImage image = DecodeImage(bytes, "in", limit);
    return "ok " + std::to_string(image.width) + "x" + std::to_string(image.height);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Noise compresses badly, so the encoded data is long enough to be cut in its middle. The
// generator starts from a fixed seed, so the picture is the same in each run.
std::string WebPOfNoise(int width, int height, int quality) {
  gdImagePtr image = gdImageCreateTrueColor(width, height);
  uint32_t s = 99;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      s = s * 1664525u + 1013904223u;
      // The upper 24 bits of the state become the colour, as the low bits of such a generator
      // repeat after short periods. The alpha bits stay 0, which is opaque in libgd.
      image->tpixels[y][x] = int(s >> 8) & 0xffffff;
    }
  int size = 0;
  void* data = gdImageWebpPtrEx(image, &size, quality);
  gdImageDestroy(image);
  // The encoder's buffer belongs to libgd: it is copied here and then given back with gdFree.
  std::string webp(static_cast<const char*>(data), size_t(size));
  gdFree(data);
  return webp;
}

TEST(HostileFiles, BombsAreRefusedByTheirHeaderAboveThePixelLimit) {
  struct Case {
    const char* name;
    std::string file;
    int64_t width, height;
  } cases[] = {
      {"1-bit PNG", BlackPng(16384, 16384), 16384, 16384},
      {"lossless WebP", LosslessWebP(16383, 16383), 16383, 16383},
      {"RLE8 BMP", RleBmp(16384, 16384, false, std::string("\0\1", 2)), 16384, 16384},
      {"GIF", GifOfSize(65535, 16384, std::string("\2\x4c\x01", 3)), 65535, 16384},
      {"JPEG", ManyScansJpeg(16, 16), 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The JPEG is small: a limit below it is what refuses it.
    const int64_t limit = c.width == 16 ? 255 : kDefaultPixelLimit;
    std::vector<unsigned char> bytes = Bytes(c.file);
    try {
      DecodeImage(bytes, "in", limit);
      ADD_FAILURE() << "decoded";
    } catch (const PixelLimitError& e) {
      // The exception carries the size and the limit as numbers besides the text, and both forms
      // have to agree with the file's header.
      EXPECT_EQ(e.width, c.width);
      EXPECT_EQ(e.height, c.height);
      EXPECT_EQ(e.limit, limit);
      EXPECT_THAT(e.what(), HasSubstr("in: too large: " + std::to_string(c.width) + " × " +
                                      std::to_string(c.height) + " is above the limit of " +
                                      std::to_string(limit) + " pixels"));
    }
  }
  // At the limit a picture is decoded.
  EXPECT_EQ(Decoded(LosslessWebP(64, 32), 64 * 32), "ok 64x32");
  EXPECT_EQ(Decoded(BlackPng(64, 32), 64 * 32), "ok 64x32");
}

TEST(HostileFiles, DataThatStopsShortOfTheLastPixelIsRefused) {
  const std::string gif = NoiseGif(64, 64);
  // Makes sure that the cuts below fall well inside the data. A GIF sub-block takes at most 256
  // bytes with its length byte, so 700 bytes reach about the third one, far from the end of
  // fifteen or more.
  ASSERT_GE(GifSubBlocks(gif), 15);
  const std::string webp = WebPOfNoise(32, 32, 80);
  // The length is passed because the codes contain zero bytes, at which a string made from the
  // bare literal would end.
  const std::string row(std::string("\4\1\0\0", 4));  // four pixels of index 1, end of row
  // The last two cases are refused for the kind of file they are, not for where their data ends.
  struct Case {
    const char* name;
    std::string file;
    const char* why;
  } cases[] = {
      {"GIF cut inside its image data", gif.substr(0, GifImageData(gif) + 700),
       "in: corrupt GIF file (it ends early)"},
      {"GIF of whole blocks, 3 of its sub-blocks", GifKeepingSubBlocks(gif, 3),
       "in: corrupt GIF file (it ends early)"},
      {"GIF of whole blocks, all but its last sub-block",
       GifKeepingSubBlocks(gif, GifSubBlocks(gif) - 1), "in: corrupt GIF file (it ends early)"},
      {"RLE8 BMP ending at once", RleBmp(4, 3, false, std::string("\0\1", 2)),
       "in: corrupt BMP file (it ends early)"},
      {"RLE8 BMP ending after a row", RleBmp(4, 3, false, row + std::string("\0\1", 2)),
       "in: corrupt BMP file (it ends early)"},
      {"RLE8 BMP cut after two rows", RleBmp(4, 3, false, row + row),
       "in: corrupt BMP file (it ends early)"},
      {"RLE8 BMP cut inside a literal run", RleBmp(4, 3, false, row + row + "\0\4\1"),
       "in: corrupt BMP file (it ends early)"},
      {"RLE4 BMP ending after a row", RleBmp(4, 3, true, row + std::string("\0\1", 2)),
       "in: corrupt BMP file (it ends early)"},
      {"lossy WebP cut short", webp.substr(0, webp.size() - 40),
       "in: corrupt WebP file (it ends early)"},
      {"lossy WebP cut in its header", webp.substr(0, 24), "in: corrupt WebP file (it ends early)"},
      {"animated WebP", AnimatedWebP(), "in: not supported: animated WebP"},
      {"progressive JPEG of 127 scans", ManyScansJpeg(16, 16),
       "in: not supported: a progressive JPEG of more than 100 scans"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.file), c.why) << c.name;
}

// The counterpart of the test above. An RLE bitmap counts as whole once its codes reach the last
// row: the end code may be absent, may come after two of the last row's four pixels, or a delta
// may jump past the picture. With one row of three written and then the end code, the same picture
// is refused above.
TEST(HostileFiles, WholeDataIsDecoded) {
  const std::string gif = NoiseGif(64, 64);
  const std::string row(std::string("\4\1\0\0", 4));
  const std::string end("\0\1", 2);
  const std::string row4(std::string("\4\x11\0\0", 4));  // two indices a byte
  struct Case {
    const char* name;
    std::string file;
    int64_t width, height;
    // Index 1 is expected as grey 1 in the 8-bit bitmaps and as grey 17 in the 4-bit one, so the
    // value to list depends on the depth as well as on the index.
    uint8_t grey;  // of the first pixel
  } cases[] = {
      {"GIF of every sub-block", GifKeepingSubBlocks(gif, GifSubBlocks(gif)), 64, 64, 0},
      {"RLE8 BMP of three rows", RleBmp(4, 3, false, row + row + row + end), 4, 3, 1},
      {"RLE8 BMP without its end code", RleBmp(4, 3, false, row + row + row), 4, 3, 1},
      {"RLE8 BMP ending on its last row", RleBmp(4, 3, false, row + row + "\2\1" + end), 4, 3, 1},
      {"RLE8 BMP of a delta past its last row",
       RleBmp(4, 3, false, row + std::string("\0\2\0\5", 4)), 4, 3, 1},
      {"RLE8 BMP of a literal run", RleBmp(4, 3, false, row + row + "\0\4\1\1\1\1" + end), 4, 3, 1},
      {"RLE8 BMP of long rows", RleBmp(600, 2, false, RunRows(600, 2, 9)), 600, 2, 9},
      {"RLE4 BMP of three rows", RleBmp(4, 3, true, row4 + row4 + row4 + end), 4, 3, 17},
      {"lossless WebP of one colour", LosslessWebP(300, 200), 300, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = Bytes(c.file);
    try {
      RgbaImage image = DecodeImage(bytes, "in");
      EXPECT_EQ(image.width, c.width);
      EXPECT_EQ(image.height, c.height);
      // BMP rows run from the bottom: the first row of the codes is the last of the picture.
      const uint8_t* p = image.Row(image.height - 1);
      // Compared for bitmaps alone, known by the "B" their files start with; the 0 listed for the
      // GIF and WebP cases is not looked at.
      if (c.file[0] == 'B') EXPECT_EQ(p[0], c.grey);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Runs `body` in a child process whose address space is capped; what it returns, or how the
// child ended.
std::string UnderMemoryLimit(uint64_t bytes, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  // Empties the stdio buffers before the fork, so the child does not inherit pending output that
  // could be written twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    rlimit limit{bytes, bytes};
    // Applies to the child alone and counts its whole address space, including what the program
    // had mapped before the fork.
    setrlimit(RLIMIT_AS, &limit);
    std::string text = body();
    ssize_t written = write(fds[1], text.data(), text.size());
    // Leaves without exit handlers or static destructors, which belong to the test process this
    // child is a copy of.
    _exit(written == ssize_t(text.size()) ? 0 : 1);
  }
  // The parent has to close its copy of the writing end: as long as one is open, the read loop
  // below gets no end of file and would wait forever.
  close(fds[1]);
  std::string text;
  char buffer[512];
  // Reads to the end before waiting for the child. The other way round, a child blocked on a full
  // pipe and a parent waiting for its exit would hold each other up.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A crash becomes a text too, so it shows up as a mismatch with the expected message instead of
  // taking the test run down.
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return text;
}

TEST(HostileFiles, MemoryThatRunsOutIsOneMessage) {
  if (QUILLMARK_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the cap";
  if (*QUILLMARK_EMULATOR) GTEST_SKIP() << "qemu-user maps its guest within the same cap";
  if (sizeof(void*) < 8) GTEST_SKIP() << "these sizes are beyond a 32-bit host";
  const uint64_t kGiB = uint64_t{1} << 30;
  struct Case {
    const char* name;
    std::string file;
    // At four bytes a pixel 16384 × 16384 needs 1 GiB, more than the cap of 768 MiB. For 16384 ×
    // 8192 one copy takes 512 MiB; two would fill the 1 GiB cap exactly and leave nothing for the
    // program itself.
    uint64_t cap;
    const char* why;
  } cases[] = {
      // libgd's palette (256 MiB) fits, the picture's 1 GiB does not.
      {"RLE8 BMP", RleBmp(16384, 16384, false, RunRows(16384, 16384, 7)), 3 * kGiB / 4,
       "in: not enough memory to decode 16384 × 16384"},
      {"1-bit PNG", BlackPng(16384, 16384), 3 * kGiB / 4,
       "in: not enough memory to decode 16384 × 16384"},
      {"lossless WebP", LosslessWebP(16383, 16383), 3 * kGiB / 4,
       "in: not enough memory to decode 16383 × 16383"},
      // The decoded 512 MiB fit; the host's picture of as many does not.
      {"RLE8 BMP into the host", RleBmp(16384, 8192, false, RunRows(16384, 8192, 7)), kGiB,
       "in: not enough memory to decode 16384 × 8192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process id keeps test runs that share the temporary folder from overwriting each other's
    // file.
    const std::string path = testing::TempDir() + "qm_hostile_" + std::to_string(getpid());
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.file.data(), 1, c.file.size(), f);
      std::fclose(f);
    }
    std::string got = UnderMemoryLimit(c.cap, [&] {
      try {
        SimHost host;
        Handle picture = host.LoadPicture(path);
        host.Release(picture);
        return std::string("loaded");
      } catch (const std::exception& e) {
        std::string what = e.what();
        // Expects the message to start with the path and puts "in" in its place, so the table can
        // hold texts that do not depend on the temporary folder.
        return what.replace(0, path.size(), "in");
      }
    });
    std::remove(path.c_str());
    EXPECT_EQ(got, c.why);
  }
}

}  // namespace
