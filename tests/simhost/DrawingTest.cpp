// DrawPicture through a picture's Graphics object: pixels converted between layouts, scaled
// nearest-neighbour, clipped, and held back where the source's mask hides them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PictureFixture.h"

using namespace simhost;
using namespace picturetest;
using testing::HasSubstr;

namespace {

// Makes small pictures in a simulated host, draws one into another and compares the result with
// values worked out by hand: pixels read back, raw row bytes, or the errors the host recorded. A
// Layout is one way of storing pixels, and Make turns it into a picture, so the conversion tests
// are tables of layouts and pixels. StartOnce comes before the SimHost in each test. Where a test
// ends by expecting an empty Audit, it has first released its pictures and unlocked the Graphics
// objects and masks it asked for.
struct Layout {
  const char* name;
  Storage storage;
  uint32_t alphaInfo;
  uint32_t bitsPerPixel;
};

// The expected values below show how the alpha codes differ: 1 and 2 hold premultiplied colour, 3
// and 4 straight colour, 0, 5 and 6 no alpha (it reads as 255), and 7 alpha without colour. Codes
// 4 and 6 put the alpha or filler byte before the colours; 0, 3 and 5 put it after them.
const Layout kCode0{"code 0", Storage::Bitmap, 0, 32};
const Layout kCode1{"code 1", Storage::Bitmap, 1, 32};
const Layout kCode2{"code 2", Storage::Bitmap, 2, 32};
const Layout kCode3{"code 3", Storage::Bitmap, 3, 32};
const Layout kCode4{"code 4", Storage::Bitmap, 4, 32};
const Layout kCode5{"code 5", Storage::Bitmap, 5, 32};
const Layout kCode6{"code 6", Storage::Bitmap, 6, 32};
const Layout kCode7{"code 7", Storage::Bitmap, 7, 32};
const Layout k24Bit{"24-bit", Storage::Bitmap, 5, 24};
const Layout kGd{"gd", Storage::Gd, 0, 32};
const Layout kPalette{"gd palette", Storage::GdPalette, 0, 32};

Handle Make(SimHost& host, const Layout& layout, int64_t w, int64_t h) {
  PictureSpec spec;
  spec.width = w;
  spec.height = h;
  spec.storage = layout.storage;
  spec.alphaInfo = layout.alphaInfo;
  spec.bitsPerPixel = layout.bitsPerPixel;
  // Set for all layouts, also for those whose pixels hold no alpha: what a pixel can store follows
  // from the storage, the alpha code and the depth, not from this flag.
  spec.hasAlphaChannel = true;
  return host.NewPicture(spec);
}

// Straight (200, 100, 50) at alpha 129, which GD holds exactly as 63, premultiplied is
// (101, 51, 25); back to straight that reads (200, 101, 49).
TEST(Drawing, PixelsAreConvertedToTheTargetsLayout) {
  // Both directions round to the nearest value. Premultiplying: 200 × 129 / 255 = 101.2, 100 × 129
  // / 255 = 50.6, 50 × 129 / 255 = 25.3. Going back: 101 × 255 / 129 = 199.7, 51 × 255 / 129 =
  // 100.8, 25 × 255 / 129 = 49.4, which is why green and blue do not return to 100 and 50.
  StartOnce();
  SimHost host;
  struct Case {
    Layout from, to;
    Rgba stored, expected;  // as stored, before and after
  } cases[] = {
      {kCode3, kCode1, {200, 100, 50, 129}, {101, 51, 25, 129}},
      {kCode4, kCode2, {200, 100, 50, 129}, {101, 51, 25, 129}},
      {kCode2, kGd, {101, 51, 25, 129}, {200, 101, 49, 129}},
      {kCode1, kCode4, {101, 51, 25, 129}, {200, 101, 49, 129}},
      {kGd, kCode3, {200, 100, 50, 129}, {200, 100, 50, 129}},
      {kGd, kCode2, {200, 100, 50, 129}, {101, 51, 25, 129}},
      {kCode2, kCode1, {200, 10, 10, 100}, {200, 10, 10, 100}},  // premultiplied both: as is
      {kCode1, kCode3, {9, 9, 9, 0}, {0, 0, 0, 0}},              // no colour at alpha 0
      {kCode3, kCode6, {200, 100, 50, 0}, {200, 100, 50, 255}},  // alpha dropped
      {kCode5, kCode2, {1, 2, 3, 255}, {1, 2, 3, 255}},
      {kCode0, kCode7, {1, 2, 3, 255}, {0, 0, 0, 255}},
      {kCode7, kCode3, {0, 0, 0, 129}, {0, 0, 0, 129}},
      {kCode6, k24Bit, {7, 8, 9, 255}, {7, 8, 9, 255}},
      {k24Bit, kPalette, {10, 20, 30, 255}, {10, 20, 30, 255}},
      {kPalette, kCode4, {10, 20, 30, 0}, {10, 20, 30, 0}},
      {kCode3, kCode0, {200, 100, 50, 129}, {200, 100, 50, 255}},
      {kCode3, kCode3, {200, 100, 50, 128}, {200, 100, 50, 128}},
      {kGd, kPalette, {200, 100, 50, 129}, {200, 100, 50, 129}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from.name) + " to " + c.to.name);
    Handle source = Make(host, c.from, 2, 1);
    Handle target = Make(host, c.to, 2, 1);
    host.SetPixel(source, 1, 0, c.stored);
    // Pixel 0 lies outside the drawn rectangle. Its value is read from the target before drawing,
    // so the check that nothing spills over needs no knowledge of what a new picture of this
    // layout holds.
    Rgba untouched = host.GetPixel(target, 0, 0);
    Draw(target, source, 1, 0, 1, 1, 1, 0, 1, 1);
    EXPECT_EQ(host.GetPixel(target, 1, 0), c.expected);
    EXPECT_EQ(host.GetPixel(target, 0, 0), untouched);
    host.Release(source);
    host.Release(target);
  }
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

// Compares memory instead of GetPixel's answer, which would hide the order of the channels and the
// value of a filler byte. The source pixel is straight (1, 2, 3) at alpha 40; layouts without
// alpha must keep the colour as it is and write 255 in the spare byte.
TEST(Drawing, FillerAndUnusedBytesAreWrittenAsDocumented) {
  StartOnce();
  SimHost host;
  struct Case {
    Layout layout;
    uint8_t bytes[4];
  } cases[] = {
      {kCode0, {1, 2, 3, 255}}, {kCode5, {1, 2, 3, 255}}, {kCode6, {255, 1, 2, 3}},
      {kCode7, {0, 0, 0, 40}},  {kCode3, {1, 2, 3, 40}},  {kCode4, {40, 1, 2, 3}},
      {kGd, {3, 2, 1, 107}},  // blue, green, red, 127 - 20 (40 x 127 / 255 = 19.9)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.name);
    Handle source = Make(host, kCode3, 1, 1);
    Handle target = Make(host, c.layout, 1, 1);
    host.SetPixel(source, 0, 0, {1, 2, 3, 40});
    Draw(target, source, 0, 0, 1, 1, 0, 0, 1, 1);
    // The pointer leads into the target's own pixels, so the four bytes, one 32-bit pixel, are
    // copied and compared before the target is released.
    const uint8_t* p = host.RowAddress(target, 0);
    EXPECT_THAT(std::vector<uint8_t>(p, p + 4), testing::ElementsAreArray(c.bytes));
    host.Release(source);
    host.Release(target);
  }
}

TEST(Drawing, ScalesNearestNeighbourAndClips) {
  StartOnce();
  SimHost host;
  // The four colours are opaque, so their premultiplied and straight forms are equal and the
  // pictures' layout cannot affect the comparison.
  const Rgba a{10, 0, 0, 255}, b{20, 0, 0, 255}, c{30, 0, 0, 255}, d{40, 0, 0, 255};
  const Rgba white{255, 255, 255, 255};
  constexpr int64_t kHuge = int64_t{1} << 62;  // exact as a double
  Handle source = host.NewPicture({.width = 4, .height = 1});
  host.SetPixel(source, 0, 0, a);
  host.SetPixel(source, 1, 0, b);
  host.SetPixel(source, 2, 0, c);
  host.SetPixel(source, 3, 0, d);
  auto row = [&](Handle p) {
    std::vector<Rgba> pixels;
    for (int64_t x = 0; x < host.Info(p).width; ++x) pixels.push_back(host.GetPixel(p, x, 0));
    return pixels;
  };
  struct Case {
    const char* why;
    int64_t x, w, sx, sw;
    std::vector<Rgba> expected;
  } cases[] = {
      {"same size", 0, 4, 0, 4, {a, b, c, d, white, white}},
      {"doubled", 0, 6, 1, 3, {b, b, c, c, d, d}},
      {"halved: pixel centres", 0, 2, 0, 4, {b, d, white, white, white, white}},
      {"clipped left", -2, 4, 0, 4, {c, d, white, white, white, white}},
      {"clipped right", 4, 4, 0, 4, {white, white, white, white, a, b}},
      {"source beyond its picture", 0, 4, 2, 4, {c, d, white, white, white, white}},
      {"whole source by default", 1, 4, 0, -10000, {white, a, b, c, d, white}},
      {"empty", 0, 0, 0, 4, {white, white, white, white, white, white}},
      // Scales whose products leave the 64-bit range: exact all the same.
      {"huge source, halved", 0, kHuge / 2, 0, kHuge, {b, d, white, white, white, white}},
      {"huge destination", 0, kHuge, 0, 2, {a, a, a, a, a, a}},
  };
  // A target pixel takes the source pixel under its centre. Halving 4 to 2 puts the centres at 0.5
  // × 2 = 1 and 1.5 × 2 = 3, hence b and d; stretching 3 to 6 from column 1 puts the first two at
  // 1.25 and 1.75, both b. With a source width of 2^62, a centre worked out as (2 × 1 + 1) × 2^62
  // already passes the signed 64-bit range.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    // A new target for each case, so white in the expected row means that the drawing left that
    // pixel alone.
    Handle target = host.NewPicture({.width = 6, .height = 1});
    Draw(target, source, k.x, 0, k.w, 1, k.sx, 0, k.sw, -10000);
    EXPECT_EQ(row(target), k.expected);
    host.Release(target);
  }

  // The Double form rounds to whole pixels; a picture drawn into itself reads its old pixels.
  Handle g = Graphics(source);
  auto* draw = Method<DrawDoubles>(g, kDrawDoubles);
  ASSERT_NE(draw, nullptr);
  // The source width 2.6 must become 3, giving a, b, c from column 1 on; cut to 2 it would give a,
  // b, b. Reading pixels already overwritten, from left to right, would spread a over the whole
  // row.
  draw(g, source, 1.0, 0.0, 3.0, 1.0, 0.0, 0.0, 2.6, 1.0);
  EXPECT_EQ(row(source), (std::vector<Rgba>{a, a, b, c}));
  coretest::Unlock(g);
  host.Release(source);
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

TEST(Drawing, TheSourcesMaskHidesPixelsUntilItIsTakenOff) {
  StartOnce();
  for (AppKind app : {AppKind::Desktop, AppKind::Console}) {
    SCOPED_TRACE(int(app));
    HostConfig config;
    config.app = app;
    config.offerEveryVersion = true;  // "REALGetPictureMask" and the Mask setter
    SimHost host(config);
    const Rgba red{200, 0, 0, 255}, white{255, 255, 255, 255};
    Handle source = NewPicture(4, 1);
    for (int64_t x = 0; x < 4; ++x) host.SetPixel(source, x, 0, red);
    Handle mask = GetMask(source, true);
    // Grey (r + g + b) / 3 of 128 or more hides.
    host.SetPixel(mask, 0, 0, {128, 128, 128, 255});
    host.SetPixel(mask, 1, 0, {127, 127, 127, 255});
    host.SetPixel(mask, 2, 0, {255, 128, 0, 255});  // 127.67: shows
    host.SetPixel(mask, 3, 0, {255, 129, 0, 255});  // 128: hides

    Handle masked = NewPicture(4, 1);
    Draw(masked, source, 0, 0, 4, 1, 0, 0, 4, 1);
    EXPECT_EQ(host.GetPixel(masked, 0, 0), white);
    EXPECT_EQ(host.GetPixel(masked, 1, 0), red);
    EXPECT_EQ(host.GetPixel(masked, 2, 0), red);
    EXPECT_EQ(host.GetPixel(masked, 3, 0), white);

    // Taken off for the drawing and put back, as a copy path does.
    auto* setter = Method<void(Handle, Handle)>(source, kMaskSetter);
    setter(source, nullptr);
    Handle copy = NewPicture(4, 1);
    Draw(copy, source, 0, 0, 4, 1, 0, 0, 4, 1);
    // The test keeps its own lock on the mask until after this call, so the same object can be put
    // back; the handle compared below shows that it is not a replacement.
    setter(source, mask);
    for (int64_t x = 0; x < 4; ++x) EXPECT_EQ(host.GetPixel(copy, x, 0), red);
    EXPECT_EQ(host.Info(source).mask, mask);

    coretest::Unlock(mask);
    for (Handle p : {source, masked, copy}) host.Release(p);
    EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
  }
}

TEST(Drawing, MisuseIsAHostError) {
  StartOnce();
  SimHost host({.version = 2017.0});  // the Integer form
  Handle picture = host.NewPicture({.width = 2, .height = 2});
  Handle g = Graphics(picture);
  auto* draw = Method<DrawIntegers>(g, kDrawIntegers);
  draw(g, nullptr, 0, 0, 2, 2, 0, 0, 2, 2);
  draw(picture, picture, 0, 0, 2, 2, 0, 0, 2, 2);  // a picture is no Graphics object
  // Misuse is recorded and the call returns, so both wrong calls are made first and their errors
  // are then found in call order. The size is asserted before the two entries are indexed.
  auto errors = host.Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], HasSubstr("nil picture"));
  EXPECT_THAT(errors[1], HasSubstr("no Graphics object"));
  coretest::Unlock(g);
  host.Release(picture);
}

}  // namespace
