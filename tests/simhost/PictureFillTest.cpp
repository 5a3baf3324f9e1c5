// New pictures hold their fill in every pixel of every row, whatever the row length: rows
// below and above the length from which they are filled around the caches, at row addresses of
// many alignments, in bitmaps and GD images (whose rows the sanitized run sees freed).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// The bytes a new bitmap holds in every layout, opaque white and transparent: every pixel the
// first one's bytes, every padding byte 0xA5, in pictures filled through the caches and around
// them, one fill byte throughout or not.
TEST(PictureFill, BitmapBytesOfEveryLayout) {
  SimHost host;
  struct Layout {
    uint32_t alphaInfo, bitsPerPixel;
    uint8_t white[4], clear[4];
  } layouts[] = {
      {0, 32, {255, 255, 255, 255}, {0, 0, 0, 255}}, {1, 32, {255, 255, 255, 255}, {0, 0, 0, 0}},
      {2, 32, {255, 255, 255, 255}, {0, 0, 0, 0}},   {3, 32, {255, 255, 255, 255}, {0, 0, 0, 0}},
      {4, 32, {255, 255, 255, 255}, {0, 0, 0, 0}},   {5, 32, {255, 255, 255, 255}, {0, 0, 0, 255}},
      {6, 32, {255, 255, 255, 255}, {255, 0, 0, 0}}, {7, 32, {0, 0, 0, 255}, {0, 0, 0, 0}},
      {5, 24, {255, 255, 255}, {0, 0, 0}},
  };
  // The last is above the size from which pictures are filled around the caches.
  constexpr Shape kSizes[] = {{3, 2}, {1031, 5}, {2048, 1400}};
  for (const Layout& l : layouts) {
    const size_t bytesPerPixel = l.bitsPerPixel / 8;
    for (const Shape& s : kSizes) {
      for (int64_t padding : {0, 5}) {
        for (bool alpha : {false, true}) {
          SCOPED_TRACE("alpha info " + std::to_string(l.alphaInfo) + " bpp " +
                       std::to_string(l.bitsPerPixel) + " padding " + std::to_string(padding) +
                       " " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                       (alpha ? " with alpha" : ""));
          PictureSpec request;
          request.width = s.width;
          request.height = s.height;
          request.storage = Storage::Bitmap;
          request.alphaInfo = l.alphaInfo;
          request.bitsPerPixel = l.bitsPerPixel;
          request.rowPadding = padding;
          request.hasAlphaChannel = alpha;
          Handle picture = host.NewPicture(request);
          std::vector<uint8_t> want;
          for (int64_t x = 0; x < s.width; ++x)
            want.insert(want.end(), alpha ? l.clear : l.white,
                        (alpha ? l.clear : l.white) + bytesPerPixel);
          want.insert(want.end(), size_t(padding), 0xA5);
          ASSERT_EQ(host.Info(picture).rowBytes, int64_t(want.size()));
          for (int64_t y = 0; y < s.height; ++y)
            ASSERT_EQ(std::memcmp(host.RowAddress(picture, y), want.data(), want.size()), 0)
                << "row " << y;
          host.Release(picture);
        }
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
