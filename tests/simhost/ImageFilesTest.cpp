// Image files in and out: every format libgd reads, alpha widened and narrowed exactly,
// premultiplied layouts converted both ways, and files that cannot be read named in the error.
#include <gd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "PictureFixture.h"

using namespace simhost;
using namespace picturetest;
using testing::HasSubstr;

namespace {

// Takes image files through the simulated host in both directions: inputs are mostly encoded by
// libgd and opened with LoadPicture, and saved pictures are read back by libgd and compared with
// known values. The fixture holds the host and a list of the paths handed out, which are removed
// when a test ends, whatever its result. Tests release the pictures they get from the host and
// destroy the libgd images they make; palette copies are the exception and stay with the fixture.
class ImageFiles : public testing::Test {
 protected:
  void SetUp() override { StartOnce(&host_); }
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  // Records the name without creating anything, so it serves for files still to be written, for
  // output the host writes and for a file meant to be missing. Asking twice for one name gives the
  // same path; removing it a second time fails without effect.
  std::string PathFor(const std::string& name) {
    std::string path =
        testing::TempDir() + "qm_imagefiles_" + std::to_string(getpid()) + "_" + name;
    paths_.push_back(path);
    return path;
  }

  std::string Write(const std::string& name, const void* data, size_t size) {
    std::string path = PathFor(name);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char*>(data), std::streamsize(size));
    return path;
  }

  // Writes `image` through one of libgd's *Ptr writers.
  std::string Encode(const std::string& name, gdImagePtr image,
                     const std::function<void*(gdImagePtr, int*)>& writer) {
    // The writer returns a buffer owned by libgd and sets its size. The bytes are in the file
    // before gdFree; the image itself stays with the caller.
    int size = 0;
    void* data = writer(image, &size);
    EXPECT_NE(data, nullptr) << name;
    std::string path = Write(name, data, size_t(size));
    gdFree(data);
    return path;
  }

  // The last argument of gdTrueColorAlpha is libgd's alpha, where 0 is opaque. The caller destroys
  // the image.
  static gdImagePtr Opaque2x2() {
    gdImagePtr image = gdImageCreateTrueColor(2, 2);
    image->tpixels[0][0] = gdTrueColorAlpha(255, 0, 0, 0);
    image->tpixels[0][1] = gdTrueColorAlpha(0, 255, 0, 0);
    image->tpixels[1][0] = gdTrueColorAlpha(0, 0, 255, 0);
    image->tpixels[1][1] = gdTrueColorAlpha(255, 255, 255, 0);
    return image;
  }

  // A palette image of the same colours, kept until the fixture goes (GIF holds palettes only).
  gdImagePtr PaletteOf(gdImagePtr image) {
    // gdImageColorResolve returns an existing entry of that colour or adds one, so the few colours
    // used here are kept exactly and not approximated.
    gdImagePtr palette = gdImageCreate(image->sx, image->sy);
    for (int y = 0; y < image->sy; ++y)
      for (int x = 0; x < image->sx; ++x) {
        int v = image->tpixels[y][x];
        gdImageSetPixel(palette, x, y,
                        gdImageColorResolve(palette, gdTrueColorGetRed(v), gdTrueColorGetGreen(v),
                                            gdTrueColorGetBlue(v)));
      }
    // The copy has to outlive this call because the GIF writer reads it afterwards, and the lambda
    // that asks for it returns nothing but the encoded bytes.
    palettes_.emplace_back(palette, &gdImageDestroy);
    return palette;
  }

  // Gives null when the file cannot be opened or is not a PNG libgd can read, so callers assert on
  // the result before using it, and destroy it afterwards.
  static gdImagePtr Read(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    gdImagePtr image = gdImageCreateFromPng(file);
    std::fclose(file);
    return image;
  }

  SimHost host_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<gdImage, void (*)(gdImagePtr)>> palettes_;
};

// The last case holds PNG data under a name ending in .jpg and has to load with no tolerance,
// which shows that the content and not the extension picks the decoder.
TEST_F(ImageFiles, EveryFormatIsReadByItsMagicBytes) {
  gdImagePtr image = Opaque2x2();
  struct Case {
    const char* name;
    std::function<void*(gdImagePtr, int*)> writer;
    int tolerance;  // lossy formats
  } cases[] = {
      {"a.png", [](gdImagePtr i, int* s) { return gdImagePngPtr(i, s); }, 0},
      {"a.bmp", [](gdImagePtr i, int* s) { return gdImageBmpPtr(i, s, 0); }, 0},
      {"a.gif", [this](gdImagePtr i, int* s) { return gdImageGifPtr(PaletteOf(i), s); }, 0},
      {"a.webp", [](gdImagePtr i, int* s) { return gdImageWebpPtrEx(i, s, gdWebpLossless); }, 0},
      {"a.jpg", [](gdImagePtr i, int* s) { return gdImageJpegPtr(i, s, 100); }, 8},
      {"named-like-a.png.jpg", [](gdImagePtr i, int* s) { return gdImagePngPtr(i, s); }, 0},
  };
  const Rgba expected[2][2] = {{{255, 0, 0, 255}, {0, 255, 0, 255}},
                               {{0, 0, 255, 255}, {255, 255, 255, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle picture = host_.LoadPicture(Encode(c.name, image, c.writer));
    PictureInfo info = host_.Info(picture);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.storage, Storage::Bitmap);
    EXPECT_EQ(info.alphaInfo, 2u);
    EXPECT_FALSE(info.hasAlphaChannel);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        // The picture's layout is premultiplied, but at alpha 255 that changes no colour, so the
        // expected values apply directly.
        Rgba got = host_.GetPixel(picture, x, y), want = expected[y][x];
        EXPECT_NEAR(got.r, want.r, c.tolerance) << x << "," << y;
        EXPECT_NEAR(got.g, want.g, c.tolerance) << x << "," << y;
        EXPECT_NEAR(got.b, want.b, c.tolerance) << x << "," << y;
        EXPECT_EQ(got.a, 255);
      }
    host_.Release(picture);
  }
  gdImageDestroy(image);
}

TEST_F(ImageFiles, PaletteTransparencyBecomesAnAlphaChannel) {
  gdImagePtr image = gdImageCreate(2, 1);
  int red = gdImageColorAllocate(image, 255, 0, 0);
  int clear = gdImageColorAllocate(image, 0, 0, 255);
  // GIF has no alpha values; it can mark one palette index as transparent, and that mark is what
  // the host has to turn into alpha 0.
  gdImageColorTransparent(image, clear);
  gdImageSetPixel(image, 0, 0, red);
  gdImageSetPixel(image, 1, 0, clear);
  std::string path =
      Encode("palette.gif", image, [](gdImagePtr i, int* s) { return gdImageGifPtr(i, s); });
  gdImageDestroy(image);

  PictureSpec spec;
  spec.storage = Storage::Gd;
  Handle picture = host_.LoadPicture(path, spec);
  EXPECT_TRUE(host_.Info(picture).hasAlphaChannel);
  EXPECT_EQ(host_.GetPixel(picture, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(host_.GetPixel(picture, 1, 0).a, 0);

  // An opaque file gets an alpha channel only when its PictureSpec asks for one.
  gdImagePtr opaque = Opaque2x2();
  std::string opaquePath =
      Encode("opaque.png", opaque, [](gdImagePtr i, int* s) { return gdImagePngPtr(i, s); });
  gdImageDestroy(opaque);
  // The spec still asks for GD storage from the first load; the flag is the one thing that changes
  // for the opaque file.
  spec.hasAlphaChannel = true;
  Handle withAlpha = host_.LoadPicture(opaquePath, spec);
  EXPECT_TRUE(host_.Info(withAlpha).hasAlphaChannel);
  host_.Release(picture);
  host_.Release(withAlpha);
}

// Every 7-bit alpha, in a GD picture and in a premultiplied bitmap, out to PNG and back.
TEST_F(ImageFiles, PngRoundTripKeepsEveryGdAlphaExactly) {
  gdImagePtr image = gdImageCreateTrueColor(128, 1);
  gdImageAlphaBlending(image, 0);
  // Without this flag libgd's PNG writer leaves the alpha out and the file would be opaque.
  gdImageSaveAlpha(image, 1);
  for (int a7 = 0; a7 < 128; ++a7) image->tpixels[0][a7] = gdTrueColorAlpha(200, 100, 50, a7);
  std::string in =
      Encode("alpha.png", image, [](gdImagePtr i, int* s) { return gdImagePngPtr(i, s); });
  gdImageDestroy(image);

  for (Storage storage : {Storage::Gd, Storage::Bitmap}) {
    SCOPED_TRACE(int(storage));
    PictureSpec spec;
    spec.storage = storage;
    spec.alphaInfo = 1;  // premultiplied last
    Handle picture = host_.LoadPicture(in, spec);
    EXPECT_TRUE(host_.Info(picture).hasAlphaChannel);
    for (int a7 = 0; a7 < 128; ++a7) {
      // Turns libgd's alpha round and widens it, rounding to the nearest: a7 63 gives (64 × 255 +
      // 63) / 127 = 129, a7 0 gives 255 and a7 127 gives 0.
      uint8_t a8 = uint8_t(((127 - a7) * 255 + 63) / 127);
      Rgba got = host_.GetPixel(picture, a7, 0);
      ASSERT_EQ(got.a, a8) << "a7 " << a7;
      if (storage == Storage::Bitmap)
        ASSERT_EQ(got.r, (200 * a8 + 127) / 255) << "a7 " << a7;
      else
        ASSERT_EQ(got.r, 200) << "a7 " << a7;
    }
    // Hand-worked: a7 63 is alpha 129; 200, 100, 50 premultiplied are 101, 51, 25, and back
    // to straight 200, 101, 49.
    const Rgba expected =
        storage == Storage::Bitmap ? Rgba{101, 51, 25, 129} : Rgba{200, 100, 50, 129};
    EXPECT_EQ(host_.GetPixel(picture, 63, 0), expected);

    std::string out = PathFor("out.png");
    // Saving has to invert the widening: 129 × 127 / 255 is 64.2, so 64, and 127 - 64 is the 63
    // the file began with.
    host_.SavePng(picture, out);
    gdImagePtr back = Read(out);
    ASSERT_NE(back, nullptr);
    for (int a7 = 0; a7 < 128; ++a7) {
      int v = gdImageGetTrueColorPixel(back, a7, 0);
      ASSERT_EQ(gdTrueColorGetAlpha(v), a7);
      // Premultiplied colour survives exactly at full alpha but not at low ones. At a7 126 the
      // alpha is 2, red 200 is stored as 2, and going back gives 2 × 255 / 2 = 255, so for the
      // bitmap red is compared here at a7 0 alone.
      if (storage == Storage::Gd || a7 == 0) ASSERT_EQ(gdTrueColorGetRed(v), 200) << a7;
    }
    int v = gdImageGetTrueColorPixel(back, 63, 0);
    EXPECT_EQ(gdTrueColorGetGreen(v), storage == Storage::Bitmap ? 101 : 100);
    EXPECT_EQ(gdTrueColorGetBlue(v), storage == Storage::Bitmap ? 49 : 50);
    v = gdImageGetTrueColorPixel(back, 127, 0);  // fully transparent: no colour kept
    EXPECT_EQ(gdTrueColorGetRed(v), storage == Storage::Bitmap ? 0 : 200);
    gdImageDestroy(back);
    host_.Release(picture);
  }
}

TEST_F(ImageFiles, EightBitAlphaIsSavedAsTheNearestGdAlpha) {
  PictureSpec spec;
  spec.width = 256;
  // With straight alpha the colour does not depend on the alpha, so blue can be required to stay
  // 30 even where the pixel is fully transparent.
  spec.alphaInfo = 3;  // straight alpha
  Handle picture = host_.NewPicture(spec);
  for (int a8 = 0; a8 < 256; ++a8) host_.SetPixel(picture, a8, 0, {10, 20, 30, uint8_t(a8)});
  std::string out = PathFor("a8.png");
  host_.SavePng(picture, out);
  gdImagePtr back = Read(out);
  ASSERT_NE(back, nullptr);
  for (int a8 = 0; a8 < 256; ++a8) {
    int v = gdImageGetTrueColorPixel(back, a8, 0);
    // The unrounded 7-bit alpha: 100 gives 127 - 49.8 = 77.2, so 77 has to be in the file. No
    // 8-bit value falls exactly between two steps, so a distance of at most 0.5 admits a single
    // answer.
    double exact = 127 - a8 * 127.0 / 255;
    ASSERT_LE(std::abs(gdTrueColorGetAlpha(v) - exact), 0.5) << "a8 " << a8;
    ASSERT_EQ(gdTrueColorGetBlue(v), 30);
  }
  gdImageDestroy(back);
  host_.Release(picture);
}

TEST_F(ImageFiles, FilesThatCannotBeReadThrowNamingTheFile) {
  gdImagePtr image = Opaque2x2();
  int size = 0;
  auto* png = static_cast<unsigned char*>(gdImagePngPtr(image, &size));
  std::vector<unsigned char> truncated(png, png + size / 2);
  std::vector<unsigned char> garbled(png, png + size);
  // The first 16 bytes stay intact: the signature, the length of the first chunk and its name. The
  // file is still recognised as a PNG and has to fail as a corrupt one, not as an unknown format.
  for (size_t i = 16; i < garbled.size(); ++i) garbled[i] ^= 0x5A;
  gdFree(png);
  gdImageDestroy(image);
  const char text[] = "just some text, no picture";

  // Sizes the host cannot serve, declared by headers whose pixels never follow.
  const unsigned char hugePng[] = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0,    0,
                                   13,   'I',  'H', 'D', 'R',  0,    0,    0x9c, 0x40, 0,    0,
                                   0x9c, 0x40, 8,   6,   0,    0,    0,    0x51, 0x0c, 0x0e, 0x05};
  const char hugeGif[] = "GIF89a\xff\xff\xff\xff\x00\x00\x00;";
  // Opening a FIFO for reading normally blocks until something writes to it, so the host has to
  // look at the kind of file first; otherwise this test would hang.
  std::string fifo = PathFor("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string big = PathFor("big.png");
  // Extends a four-byte file to one byte over the limit without writing the data, which file
  // systems with sparse files store in next to no space.
  ASSERT_EQ(truncate(Write("big.png", "\x89PNG", 4).c_str(), kMaxImageFileBytes + 1), 0);

  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {PathFor("missing.png"), "no such file"},
      {Write("truncated.png", truncated.data(), truncated.size()), "corrupt PNG file"},
      {Write("garbled.png", garbled.data(), garbled.size()), "corrupt PNG file"},
      {Write("text.png", text, sizeof text), "not a PNG, JPEG, GIF, BMP or WebP"},
      {Write("empty.png", "", 0), "empty file"},
      {Write("short.jpg", "\xff\xd8\xff\xe0", 4), "corrupt JPEG file"},
      {Write("huge.png", hugePng, sizeof hugePng), "too large: 40000 × 40000"},
      {Write("huge.gif", hugeGif, sizeof hugeGif - 1), "too large: 65535 × 65535"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {testing::TempDir(), "is a folder"},
      {big, "larger than the limit of 1024 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      host_.LoadPicture(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      // The message must name the path as well as the reason, so a failure can be traced to its
      // file.
      EXPECT_THAT(e.what(), HasSubstr(c.path));
      EXPECT_THAT(e.what(), HasSubstr(c.why));
    }
  }
  Handle picture = host_.NewPicture({});
  // The folder in this path is not created, so the file cannot be opened for writing.
  std::string unwritable = PathFor("no-such-dir/out.png");
  try {
    host_.SavePng(picture, unwritable);
    ADD_FAILURE() << "saved";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(unwritable));
  }
  host_.Release(picture);
  // Covers the failed loads and the failed save too: none of them may leave an object behind in
  // the host.
  EXPECT_TRUE(host_.Audit().empty()) << testing::PrintToString(host_.Audit());
}

}  // namespace
