// New pictures hold their fill in every pixel of every row, whatever the row length: rows
// below and above the length from which they are filled around the caches, at row addresses of
// many alignments, in bitmaps and GD images (whose rows the sanitized run sees freed).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "simhost/SimHost.h"

using namespace simhost;

namespace {

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};

struct Shape {
  int64_t width, height;
};
// Rows of 4 KiB are the first to be streamed (1400 pixels of 3 bytes are streamed too); odd
// widths and paddings leave unaligned rows and tails.
constexpr Shape kShapes[] = {{1023, 3}, {1024, 4}, {1025, 3}, {1031, 5}, {1400, 3}, {3, 7}};

void ExpectFilled(const SimHost& host, Handle picture, Rgba fill, const std::string& what) {
  const PictureInfo info = host.Info(picture);
  for (int64_t y = 0; y < info.height; ++y)
    for (int64_t x = 0; x < info.width; ++x)
      if (host.GetPixel(picture, x, y) != fill) {
        ADD_FAILURE() << what << ": pixel " << x << ", " << y << " is not the fill";
        return;
      }
}

TEST(PictureFill, BitmapsOfEveryRowLength) {
  SimHost host;
  struct Layout {
    uint32_t alphaInfo, bitsPerPixel;
    int64_t padding;
  } layouts[] = {{2, 32, 0}, {0, 32, 4}, {1, 32, 3}, {5, 24, 0}, {5, 24, 7}};
  for (const Layout& l : layouts) {
    for (const Shape& s : kShapes) {
      for (bool alpha : {false, true}) {
        const std::string what = "alpha info " + std::to_string(l.alphaInfo) + " bpp " +
                                 std::to_string(l.bitsPerPixel) + " padding " +
                                 std::to_string(l.padding) + " " + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + (alpha ? " with alpha" : "");
        SCOPED_TRACE(what);
        PictureSpec spec;
        spec.width = s.width;
        spec.height = s.height;
        spec.storage = Storage::Bitmap;
        spec.alphaInfo = l.alphaInfo;
        spec.bitsPerPixel = l.bitsPerPixel;
        spec.rowPadding = l.padding;
        spec.hasAlphaChannel = alpha;
        Handle picture = host.NewPicture(spec);
        // Layouts without an alpha byte read back opaque.
        const Rgba fill = !alpha                                 ? kWhite
                          : l.alphaInfo == 0 || l.alphaInfo == 5 ? Rgba{0, 0, 0, 255}
                                                                 : kClear;
        ExpectFilled(host, picture, fill, what);
        const size_t pixelBytes = size_t(s.width) * l.bitsPerPixel / 8;
        for (int64_t y = 0; y < s.height; ++y) {
          const uint8_t* row = host.RowAddress(picture, y);
          for (size_t i = pixelBytes; i < pixelBytes + size_t(l.padding); ++i)
            ASSERT_EQ(row[i], 0xA5) << "padding byte " << i << " of row " << y;
        }
        host.Release(picture);
      }
    }
  }
  EXPECT_TRUE(host.Errors().empty());
  EXPECT_TRUE(host.Audit().empty());
}

TEST(PictureFill, GdImagesOfEveryRowLength) {
  HostConfig config;
  config.app = AppKind::Console;
  SimHost host(config);
  for (const Shape& s : kShapes) {
    for (bool alpha : {false, true}) {
      const std::string what =
          std::to_string(s.width) + "x" + std::to_string(s.height) + (alpha ? " with alpha" : "");
      SCOPED_TRACE(what);
      PictureSpec spec;
      spec.width = s.width;
      spec.height = s.height;
      spec.storage = Storage::Gd;
      spec.hasAlphaChannel = alpha;
      Handle picture = host.NewPicture(spec);
      ExpectFilled(host, picture, alpha ? kClear : kWhite, what);
      // Raw GD words: 0x00FFFFFF opaque white, 0x7F000000 transparent black.
      const uint32_t word = alpha ? 0x7F000000u : 0x00FFFFFFu;
      for (int64_t y = 0; y < s.height; ++y) {
        const uint8_t* row = host.RowAddress(picture, y);
        for (int64_t x = 0; x < s.width; ++x) {
          uint32_t v;
          std::memcpy(&v, row + 4 * x, 4);
          ASSERT_EQ(v, word) << "pixel " << x << ", " << y;
        }
      }
      host.Release(picture);
    }
  }
  EXPECT_TRUE(host.Errors().empty());
  EXPECT_TRUE(host.Audit().empty());
}

}  // namespace
