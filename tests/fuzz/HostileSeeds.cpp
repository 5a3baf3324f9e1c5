// Writes the hostile files of the tests into a folder, as seeds of the image fuzzer's corpus:
// they are made, not stored.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/HostileFiles.h"

using namespace hostilefiles;

// Builds each seed in memory, then writes them one by one into the folder given as the sole
// argument. Returns 2 on wrong usage and 1 at the first file that fails, leaving those already
// written in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string gif = NoiseGif(64, 64);
  // The explicit lengths matter: these bytes contain NULs, so without the 4 this string would stop
  // after two bytes, and "\0\1" would come out empty.
  const std::string row("\4\1\0\0", 4);
  const std::vector<std::pair<const char*, std::string>> files = {
      {"bomb-1bit.png", BlackPng(16384, 16384)},
      {"bomb-8192.png", BlackPng(8192, 8192)},
      {"bomb.webp", LosslessWebP(16383, 16383)},
      {"bomb-8192.webp", LosslessWebP(8192, 8192)},
      {"animated.webp", AnimatedWebP()},
      {"bomb-rle.bmp", RleBmp(16384, 16384, false, std::string("\0\1", 2))},
      {"rle8.bmp", RleBmp(4, 3, false, row + row + row + std::string("\0\1", 2))},
      {"rle4-short.bmp", RleBmp(4, 3, true, row + std::string("\0\1", 2))},
      {"bomb.gif", GifOfSize(65535, 16384, std::string("\2\x4c\x01", 3))},
      {"noise.gif", gif},
      {"short.gif", GifKeepingSubBlocks(gif, 3)},
      {"scans.jpg", ManyScansJpeg(32, 32)},
      {"trailing.png", PngWithTrailingData(3)},
  };
  for (const auto& [name, bytes] : files) {
    // The folder must already exist, as fopen creates none; a file of the same name is
    // overwritten.
    const std::string path = std::string(argv[1]) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may reach the disk, and fail, only there.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
