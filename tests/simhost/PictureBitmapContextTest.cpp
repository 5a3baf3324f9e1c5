// The CoreGraphics queries on the contexts of desktop pictures, and on contexts that are none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PictureFixture.h"
#include "host/CoreGraphics.h"

using namespace simhost;
using namespace picturetest;
using testing::HasSubstr;

namespace {

// Makes a 5x3 picture in each layout, locks it as a CoreGraphics context and compares what the
// queries answer with the spec. The expected row lengths are worked out in the table, so an error
// in the host's layout can't cancel itself out.
TEST(PictureBitmapContext, QueriesAnswerThePicturesLayout) {
  StartOnce();
  SimHost host;
  struct Case {
    uint32_t alphaInfo, bitsPerPixel;
    int64_t padding;
    uint32_t byteOrder;
    // Width times bytes per pixel plus padding: the 24-bit case gives 5 * 3 + 7 = 22.
    size_t bytesPerRow;
  } cases[] = {
      {2, 32, 0, 0x2000, 5 * 4},  // premultiplied first, 32-bit little
      {5, 24, 7, 0, 5 * 3 + 7},   // the refused 24-bit kind, padded rows
      {0, 32, 12, 0x4000, 5 * 4 + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha info " << c.alphaInfo << " bpp " << c.bitsPerPixel);
    PictureSpec spec;
    spec.width = 5;
    spec.height = 3;
    spec.alphaInfo = c.alphaInfo;
    spec.bitsPerPixel = c.bitsPerPixel;
    spec.rowPadding = c.padding;
    spec.byteOrderBits = c.byteOrder;
    Handle picture = host.NewPicture(spec);
    REALpictureDescription d;
    ASSERT_EQ(Lock(picture, &d, pictureCGBitmapContext), 1);
    auto* context = static_cast<CGContextRef>(d.pictureData);
    EXPECT_EQ(CGBitmapContextGetData(context), host.RowAddress(picture, 0));
    EXPECT_EQ(CGBitmapContextGetWidth(context), 5u);
    EXPECT_EQ(CGBitmapContextGetHeight(context), 3u);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(context), c.bytesPerRow);
    EXPECT_EQ(CGBitmapContextGetBitsPerComponent(context), 8u);
    EXPECT_EQ(CGBitmapContextGetBitsPerPixel(context), c.bitsPerPixel);
    EXPECT_EQ(CGBitmapContextGetAlphaInfo(context), c.alphaInfo);
    // The bitmap info is the alpha info with the byte order bits added, so the first case answers
    // 2 | 0x2000 = 0x2002.
    EXPECT_EQ(CGBitmapContextGetBitmapInfo(context), c.alphaInfo | c.byteOrder);
    EXPECT_EQ(d.depth, int32_t(c.bitsPerPixel));
    // Rows follow each other at rising addresses, one row length apart: 2 * 22 = 44 bytes in the
    // 24-bit case.
    EXPECT_EQ(host.RowAddress(picture, 2) - host.RowAddress(picture, 0),
              ptrdiff_t(2 * c.bytesPerRow));
    // Row padding is marked and stays out of the pixels.
    const uint8_t* row = host.RowAddress(picture, 1);
    // At 24 bits the pixels end at byte 15 and the marks fill bytes 15 to 21. Without padding the
    // loop has no turns.
    for (size_t i = 5 * c.bitsPerPixel / 8; i < c.bytesPerRow; ++i) EXPECT_EQ(row[i], 0xA5);
    EXPECT_EQ(host.GetPixel(picture, 4, 1), (Rgba{255, 255, 255, 255}));
    Unlock(picture);
    host.Release(picture);
  }
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

// Makes four faulty queries, each of which must add one error, in call order.
TEST(PictureBitmapContext, ContextsThatAreNoneAreHostErrors) {
  StartOnce();
  SimHost host;
  Handle picture = host.NewPicture({});
  REALpictureDescription d;
  ASSERT_EQ(Lock(picture, &d, pictureCGBitmapContext), 1);
  auto* context = static_cast<CGContextRef>(d.pictureData);
  // The context pointer is kept beyond its lock on purpose, for the queries below.
  Unlock(picture);

  EXPECT_EQ(CGBitmapContextGetWidth(context), 1u);  // still answered
  EXPECT_EQ(CGBitmapContextGetWidth(nullptr), 0u);
  // The address of a local is neither null nor the context of a picture, which separates this case
  // from the nil one.
  int notAContext = 0;
  EXPECT_EQ(CGBitmapContextGetData(reinterpret_cast<CGContextRef>(&notAContext)), nullptr);
  host.Release(picture);  // freed: its context is gone
  EXPECT_EQ(CGBitmapContextGetBitsPerPixel(context), 0u);

  auto errors = host.Errors();
  // An ASSERT, because the lines below index four entries.
  ASSERT_EQ(errors.size(), 4u) << testing::PrintToString(errors);
  EXPECT_THAT(errors[0], HasSubstr("unlocked picture"));
  EXPECT_THAT(errors[1], HasSubstr("nil context"));
  EXPECT_THAT(errors[2], HasSubstr("no live picture"));
  EXPECT_THAT(errors[3], HasSubstr("CGBitmapContextGetBitsPerPixel"));
}

}  // namespace
