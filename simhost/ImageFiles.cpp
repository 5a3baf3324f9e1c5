// Image files: PNG, JPEG, GIF, BMP and WebP read through libgd into pictures of any layout, and
// pictures written back as PNG with their alpha.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/Pictures.h"

namespace simhost {

namespace {

struct GdImageDeleter {
  void operator()(gdImage* image) const { gdImageDestroy(image); }
};
using GdImage = std::unique_ptr<gdImage, GdImageDeleter>;

std::runtime_error FileError(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

std::vector<unsigned char> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(path, std::string("cannot open: ") + std::strerror(errno));
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError(path, "read error");
  return bytes;
}

bool StartsWith(const std::vector<unsigned char>& bytes, size_t at, const char* magic,
                size_t length) {
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

// Decodes by the file's magic bytes; nil when the decoder refuses the data.
GdImage Decode(std::vector<unsigned char>& bytes, const std::string& path) {
  if (bytes.size() > size_t(INT_MAX)) throw FileError(path, "file too large");
  int size = int(bytes.size());
  void* data = bytes.data();
  const char* format;
  gdImagePtr image;
  if (StartsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) {
    format = "PNG";
    image = gdImageCreateFromPngPtr(size, data);
  } else if (StartsWith(bytes, 0, "\xff\xd8\xff", 3)) {
    format = "JPEG";
    image = gdImageCreateFromJpegPtrEx(size, data, 1);
  } else if (StartsWith(bytes, 0, "GIF87a", 6) || StartsWith(bytes, 0, "GIF89a", 6)) {
    format = "GIF";
    image = gdImageCreateFromGifPtr(size, data);
  } else if (StartsWith(bytes, 0, "BM", 2)) {
    format = "BMP";
    image = gdImageCreateFromBmpPtr(size, data);
  } else if (StartsWith(bytes, 0, "RIFF", 4) && StartsWith(bytes, 8, "WEBP", 4)) {
    format = "WebP";
    image = gdImageCreateFromWebpPtr(size, data);
  } else {
    throw FileError(path, "not a PNG, JPEG, GIF, BMP or WebP file");
  }
  if (!image) throw FileError(path, std::string("corrupt or unreadable ") + format + " file");
  GdImage owned(image);
  if (!image->trueColor && !gdImagePaletteToTrueColor(image))
    throw FileError(path, "cannot convert the palette image to true colour");
  return owned;
}

}  // namespace

// The picture takes the layout its PictureSpec asks for (alpha-info code, bits per pixel, padding);
// it has an alpha channel when the PictureSpec says so or when any pixel of the file has alpha.
Handle SimHost::LoadPicture(const std::string& path, PictureSpec spec) {
  std::vector<unsigned char> bytes = ReadWholeFile(path);
  GdImage image = Decode(bytes, path);
  std::lock_guard lock(state_->mutex);
  int width = gdImageSX(image.get()), height = gdImageSY(image.get());
  bool anyAlpha = false;
  for (int y = 0; y < height && !anyAlpha; ++y)
    for (int x = 0; x < width && !anyAlpha; ++x)
      anyAlpha = gdTrueColorGetAlpha(image->tpixels[y][x]) != 0;
  spec.width = width;
  spec.height = height;
  spec.hasAlphaChannel = spec.hasAlphaChannel || anyAlpha;
  Handle handle;
  try {
    handle = NewPicture(spec);
  } catch (const std::invalid_argument& e) {
    throw FileError(path, e.what());
  }
  PictureObject& picture = *LookUpPicture(handle, "LoadPicture");
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int v = image->tpixels[y][x];
      Rgba c{uint8_t(gdTrueColorGetRed(v)), uint8_t(gdTrueColorGetGreen(v)),
             uint8_t(gdTrueColorGetBlue(v)), WidenGdAlpha(gdTrueColorGetAlpha(v))};
      WritePixel(picture, x, y, {c, false});
    }
  return handle;
}

// Straight colours and 7-bit alpha, whatever the picture's layout; the mask is not applied.
void SimHost::SavePng(Handle handle, const std::string& path) {
  std::vector<unsigned char> png;
  {
    std::lock_guard lock(state_->mutex);
    PictureObject* picture = LookUpPicture(handle, "SavePng");
    if (!picture || !picture->constructed)
      throw std::runtime_error(path + ": no constructed picture to save");
    GdImage out(gdImageCreateTrueColor(int(picture->width), int(picture->height)));
    if (!out) throw std::runtime_error(path + ": out of memory");
    gdImageAlphaBlending(out.get(), 0);
    gdImageSaveAlpha(out.get(), 1);
    for (int64_t y = 0; y < picture->height; ++y)
      for (int64_t x = 0; x < picture->width; ++x) {
        Rgba c = Straight(ReadPixel(*picture, x, y));
        out->tpixels[y][x] = gdTrueColorAlpha(c.r, c.g, c.b, NarrowToGdAlpha(c.a));
      }
    int size = 0;
    void* data = gdImagePngPtr(out.get(), &size);
    if (!data) throw std::runtime_error(path + ": PNG encoding failed");
    png.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    gdFree(data);
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error(path + ": cannot create: " + std::strerror(errno));
  bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  written = std::fclose(file) == 0 && written;
  if (!written) throw std::runtime_error(path + ": write failed");
}

}  // namespace simhost
