// The strict decoders give the pixels libgd gave for every PNG colour type and depth and for
// RGB, grey and CMYK JPEGs, so that hashes of files stay what they were; PNGs written back in
// the smallest kind that holds their pixels.
#include <gd.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "simhost/ImageCodecs.h"
#include "simhost/Pictures.h"

using namespace simhost;

namespace {

// Writes small images with libpng and libjpeg, reads each one through libgd and through
// ReadImageFile, and requires the same bytes from both. ThroughGd and Strict bring the two results
// into one form, four bytes a pixel in RGBA order from the top row down, so whole pictures are
// compared as vectors. The encoding test goes the other way: it writes with WriteImageFile, looks
// up the colour type in the file's header and reads the pixels back. The temporary files are
// removed as the loops go on.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "qm_decoding_" + std::to_string(getpid()) + "_" + name;
}

// Samples of every channel vary over the picture; alpha, where present, too.
struct PngCase {
  const char* name;
  int type, depth;
  bool trns, interlaced;
};

void WritePngCase(const std::string& path, const PngCase& c, int w, int h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_init_io(p, f);
  png_set_IHDR(p, info, w, h, c.depth, c.type,
               c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, 0, 0);
  // Zero for the types without a palette, which also decides the form of transparency below: a
  // palette gets one alpha per entry, the other types a single key colour.
  int entries = c.type == PNG_COLOR_TYPE_PALETTE ? 1 << c.depth : 0;
  std::vector<png_color> palette(static_cast<size_t>(entries));
  std::vector<png_byte> alphas(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    // The products wrap at 256: entry 7 has red 7 × 37 = 259, stored as 3. As 37 and 29 are odd,
    // no two of up to 256 entries share a red or an alpha, so a mixed-up index changes the result.
    palette[size_t(i)] = {png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5 + 3)};
    alphas[size_t(i)] = png_byte(i * 29);
  }
  if (entries) png_set_PLTE(p, info, palette.data(), entries);
  if (c.trns && entries) png_set_tRNS(p, info, alphas.data(), entries, nullptr);
  png_color_16 key{};
  key.gray = 1;
  key.red = 3, key.green = 6, key.blue = 9;
  if (c.trns && !entries) png_set_tRNS(p, info, nullptr, 0, &key);
  png_write_info(p, info);
  // Lets the samples below be given one to a byte at depths 1, 2 and 4 also; libpng packs them
  // into bits while writing.
  png_set_packing(p);
  if (c.depth == 16) png_set_swap(p);  // samples given little-endian below
  int channels = c.type == PNG_COLOR_TYPE_RGB          ? 3
                 : c.type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                 : c.type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                       : 1;
  int bytes = c.depth == 16 ? 2 : 1;
  // Keeps samples within what the depth can hold, for example 0 to 3 at depth 2. At 16 bits it
  // bounds the low byte, and the high byte is derived from that.
  int levels = c.depth >= 8 ? 256 : 1 << c.depth;
  std::vector<png_byte> rows(static_cast<size_t>(w * h * channels * bytes));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k) {
        // Position and channel both count, so swapped channels or shifted rows do not go
        // unnoticed. In a 4-bit palette picture, x 2, y 1 gives (14 + 13) % 16 = 11.
        int v = (x * 7 + y * 13 + k * 61) % levels;
        if (levels > 8 && (x + y) % 5 == 0) v = k;  // hits the tRNS keys
        png_byte* at = &rows[size_t(((y * w + x) * channels + k) * bytes)];
        at[0] = png_byte(v);
        // The high byte always differs from the low one: v = 1 gives 0x5b01. A decoder that
        // reduced 16 bits to 8 by taking the other byte would therefore differ from libgd.
        if (bytes == 2) at[1] = png_byte(v ^ 0x5a);
      }
  std::vector<png_bytep> pointers(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) pointers[size_t(y)] = &rows[size_t(y * w * channels * bytes)];
  // Takes pointers to all rows at once and makes the Adam7 passes itself, so interlaced and plain
  // files need no separate code.
  png_write_image(p, pointers.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  std::fclose(f);
}

std::vector<uint8_t> ThroughGd(const std::string& path, bool jpeg) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  gdImagePtr im = jpeg ? gdImageCreateFromJpegPtr(int(bytes.size()), bytes.data())
                       : gdImageCreateFromPngPtr(int(bytes.size()), bytes.data());
  // An unreadable file is reported with its path and gives an empty vector, which then also fails
  // the comparison with a decoded picture.
  EXPECT_NE(im, nullptr) << path;
  if (!im) return {};
  // A palette image keeps indices and has no tpixels, so it is converted before the loop reads
  // them.
  if (!im->trueColor) gdImagePaletteToTrueColor(im);
  std::vector<uint8_t> out;
  for (int y = 0; y < im->sy; ++y)
    for (int x = 0; x < im->sx; ++x) {
      // A true-colour pixel packs its channels in one int, with alpha in 7 bits where 0 is opaque.
      // WidenGdAlpha turns that into the 8-bit alpha where 255 is opaque.
      int v = im->tpixels[y][x];
      out.insert(out.end(), {uint8_t(gdTrueColorGetRed(v)), uint8_t(gdTrueColorGetGreen(v)),
                             uint8_t(gdTrueColorGetBlue(v)), WidenGdAlpha(gdTrueColorGetAlpha(v))});
    }
  gdImageDestroy(im);
  return out;
}

std::vector<uint8_t> Strict(const std::string& path) {
  RgbaImage image = ReadImageFile(path);
  // Copies the pixels out, since the buffer belongs to the image, which goes at the end of this
  // function.
  return {image.pixels.get(), image.pixels.get() + image.width * image.height * 4};
}

TEST(ImageDecoding, PngOfEveryColourTypeAsLibgdReadIt) {
  const PngCase cases[] = {
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
      {"grey4", PNG_COLOR_TYPE_GRAY, 4, false, true},
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
      {"grey8key", PNG_COLOR_TYPE_GRAY, 8, true, false},
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
      {"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"greyalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"rgb8key", PNG_COLOR_TYPE_RGB, 8, true, false},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
      {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
      {"palette4trns", PNG_COLOR_TYPE_PALETTE, 4, true, false},
      {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
      {"palette8trns", PNG_COLOR_TYPE_PALETTE, 8, true, true},
  };
  for (const PngCase& c : cases) {
    std::string path = TempPath(std::string(c.name) + ".png");
    // At 23 pixels wide, rows of 1, 2 and 4 bits end inside a byte (23, 46 and 92 bits), and both
    // sides exceed the 8 × 8 pattern of Adam7, so partial bytes and partial blocks are covered.
    WritePngCase(path, c, 23, 9);
    EXPECT_EQ(Strict(path), ThroughGd(path, false)) << c.name;
    std::remove(path.c_str());
  }
}

void WriteJpeg(const std::string& path, J_COLOR_SPACE space, int components) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  // Neither 31 nor 17 is a multiple of 8, so the blocks at the right and bottom edges are only
  // partly filled by the picture.
  c.image_width = 31;
  c.image_height = 17;
  c.input_components = components;
  c.in_color_space = space;
  // Derives the file's colour space and sampling from in_color_space, which therefore has to be
  // set first.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(31 * components));
  // jpeg_write_scanlines advances next_scanline, which ends the loop and also varies the samples
  // from row to row: index 1 in row 2 is 29 + 82 = 111.
  while (c.next_scanline < c.image_height) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE((i * 29 + c.next_scanline * 41) % 256);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

TEST(ImageDecoding, JpegOfEveryColourSpaceAsLibgdReadIt) {
  struct Case {
    const char* name;
    J_COLOR_SPACE space;
    int components;
  } cases[] = {{"rgb", JCS_RGB, 3}, {"grey", JCS_GRAYSCALE, 1}, {"cmyk", JCS_CMYK, 4}};
  for (const Case& c : cases) {
    std::string path = TempPath(std::string(c.name) + ".jpg");
    WriteJpeg(path, c.space, c.components);
    EXPECT_EQ(Strict(path), ThroughGd(path, true)) << c.name;
    std::remove(path.c_str());
  }
  std::string photo = std::string(QUILLMARK_SOURCE_DIR) + "/tests/data/demoin.jpg";
  EXPECT_EQ(Strict(photo), ThroughGd(photo, true));
}

}  // namespace

namespace {

// PNGs are written as grey, RGB or RGBA, whichever holds the pixels exactly, at every level.
TEST(ImageEncoding, PngKindFollowsThePixels) {
  struct Case {
    const char* name;
    // A single step away from grey (7, 7, 8) or from opaque (254) is enough to require the larger
    // kind.
    std::vector<uint8_t> pixels;  // two RGBA pixels
    char colourType;
  } cases[] = {
      {"grey", {7, 7, 7, 255, 200, 200, 200, 255}, 0},
      {"colour", {7, 7, 8, 255, 200, 200, 200, 255}, 2},
      {"translucent", {7, 7, 7, 255, 200, 200, 200, 254}, 6},
  };
  for (const Case& c : cases)
    for (int level : {0, 1, 9}) {
      RgbaImage image = RgbaImage::Make(2, 1);
      std::copy(c.pixels.begin(), c.pixels.end(), image.pixels.get());
      std::string path = TempPath(std::string(c.name) + ".png");
      WriteImageFile(image, path, ImageFormat::Png, {level});
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The colour type is byte 25 of a PNG: 8 bytes of signature, 4 of length, 4 of chunk name, 4
      // each of width and height, and 1 of bit depth come before it.
      ASSERT_GT(bytes.size(), 25u);
      EXPECT_EQ(bytes[25], c.colourType) << c.name << " level " << level;
      // Read back, alpha at the 7-bit precision of every loaded picture.
      std::vector<uint8_t> expected = c.pixels;
      // Alpha 254 becomes 127 when halved, so libgd's alpha is 127 - 127 = 0, which widens to 255.
      // The translucent picture is thus written as RGBA and still reads back opaque.
      for (size_t a = 3; a < expected.size(); a += 4)
        if (expected[a] != 255) expected[a] = WidenGdAlpha(gdAlphaMax - (expected[a] >> 1));
      EXPECT_EQ(Strict(path), expected) << c.name << " level " << level;
      std::remove(path.c_str());
    }
}

}  // namespace
