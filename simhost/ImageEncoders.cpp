// Writing RGBA pixels as image files: PNG through libpng (grey, RGB or RGBA, whichever holds the
// pixels exactly), JPEG, WebP, BMP and GIF through libgd.
#include <gd.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/ImageCodecs.h"
#include "simhost/Pictures.h"

namespace simhost {

namespace {

// Writes pixels to disk in the format a caller names, turning each failure into a
// std::runtime_error that starts with the path. WriteImageFile checks the options, then sends PNG
// to WritePng and the other formats to WriteThroughGd. The PNG path picks the smallest exact pixel
// kind and streams rows into the open file, with a PngWrite carrying the failure reason out of
// libpng's callbacks. The gd path encodes the whole image in memory first and creates the file
// afterwards.
std::runtime_error FileError(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

enum class PngKind { Grey, Rgb, Rgba };

// One pixel that is not fully opaque settles the answer, so the scan stops there. A coloured pixel
// does not stop it, since a later one may still have alpha: (10,10,10,255) keeps Grey,
// (10,10,11,255) makes it Rgb, and a following (0,0,0,254) makes it Rgba. An image without pixels
// counts as Grey.
PngKind KindOf(const RgbaImage& image) {
  const uint8_t* p = image.pixels.get();
  const size_t n = size_t(image.width) * size_t(image.height);
  bool grey = true;
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] != 255) return PngKind::Rgba;
    grey = grey && p[0] == p[1] && p[1] == p[2];
  }
  return grey ? PngKind::Grey : PngKind::Rgb;
}

struct PngWrite {
  char message[200] = "";
  FILE* file = nullptr;
  int error = 0;  // errno of a write that failed
};

// libpng requires its error handler not to return. The message is copied, cut to 199 characters,
// before the jump back to the setjmp in EncodePng; WritePng reads it from there.
[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
  auto* w = static_cast<PngWrite*>(png_get_error_ptr(png));
  std::snprintf(w->message, sizeof w->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error": the system's reason is kept.
void PngWriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, w->file) != length) {
    // A short write can leave errno at 0, so EIO stands in and a nonzero error always marks a
    // failed write. png_error does not return: it goes through PngFail.
    w->error = errno ? errno : EIO;
    png_error(png, std::strerror(w->error));
  }
}

void PngFlush(png_structp png) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  if (std::fflush(w->file) != 0) {
    w->error = errno ? errno : EIO;
    png_error(png, std::strerror(w->error));
  }
}

// Rows are packed to the kind's bytes per pixel one at a time; the filter is one fixed kind at
// the fast levels, where trying all five for every row would cost more than the deflate.
bool EncodePng(const RgbaImage& image, PngKind kind, FILE* file, int level, PngWrite& w,
               std::vector<uint8_t>& row) {
  // A longjmp runs no destructors, so the row buffer and the PngWrite belong to the caller and
  // this function keeps no local that needs one.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, PngFail, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // A plain local changed after setjmp has an indeterminate value once longjmp comes back;
  // volatile keeps the result readable on both ways out.
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    w.file = file;
    png_set_write_fn(png, &w, PngWriteBytes, PngFlush);
    png_set_compression_level(png, level);
    // Level 0 filters nothing, 1 to 3 use the left-neighbour filter alone, and 4 to 9 let libpng
    // choose among all filters for each row.
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   level == 0   ? PNG_FILTER_NONE
                   : level <= 3 ? PNG_FILTER_SUB
                                : PNG_ALL_FILTERS);
    int type = kind == PngKind::Grey  ? PNG_COLOR_TYPE_GRAY
               : kind == PngKind::Rgb ? PNG_COLOR_TYPE_RGB
                                      : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const size_t width = size_t(image.width);
    for (int64_t y = 0; y < image.height; ++y) {
      const uint8_t* in = image.Row(y);
      png_bytep out = row.data();
      if (kind == PngKind::Grey) {
        for (size_t x = 0; x < width; ++x) out[x] = in[4 * x];
      } else if (kind == PngKind::Rgb) {
        for (size_t x = 0; x < width; ++x)
          out[3 * x] = in[4 * x], out[3 * x + 1] = in[4 * x + 1], out[3 * x + 2] = in[4 * x + 2];
      } else {
        // RGBA rows already have libpng's layout and go out without a copy, which is why the row
        // buffer needs only three bytes per pixel. The cast only satisfies libpng's parameter
        // type.
        out = const_cast<png_bytep>(in);
      }
      png_write_row(png, out);
    }
    png_write_end(png, info);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

void WritePng(const RgbaImage& image, const std::string& path, int level) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) throw FileError(path, std::string("cannot create: ") + std::strerror(errno));
  PngWrite w;
  std::vector<uint8_t> row(size_t(image.width) * 3);
  if (!EncodePng(image, KindOf(image), file.get(), level, w, row))
    throw FileError(path, w.error ? std::string(std::strerror(w.error))
                                  : std::string("cannot write PNG: ") +
                                        (w.message[0] ? w.message : "out of memory"));
  // Cleared so that a failure below is not explained by a stale errno from an earlier call.
  errno = 0;
  // Buffered bytes may fail to reach the disk only now, so flush and close count as part of the
  // write. release() gives up ownership before fclose, as the deleter would otherwise close the
  // file a second time.
  if (std::fflush(file.get()) != 0 || std::ferror(file.get()) || std::fclose(file.release()) != 0)
    throw FileError(path, std::strerror(errno ? errno : EIO));
}

struct GdImageDeleter {
  void operator()(gdImage* image) const { gdImageDestroy(image); }
};

void WriteThroughGd(const RgbaImage& image, const std::string& path, ImageFormat format) {
  const std::string noMemory = "not enough memory to encode " + std::to_string(image.width) +
                               " × " + std::to_string(image.height);
  std::unique_ptr<gdImage, GdImageDeleter> out(
      gdImageCreateTrueColor(int(image.width), int(image.height)));
  if (!out) throw FileError(path, noMemory);
  gdImageAlphaBlending(out.get(), 0);
  gdImageSaveAlpha(out.get(), 1);
  // gd holds a true-colour pixel as one int with seven bits of alpha, where 0 is opaque and 127
  // transparent, the reverse of the RGBA input. Rows are filled directly through tpixels.
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* in = image.Row(y);
    for (int64_t x = 0; x < image.width; ++x)
      out->tpixels[y][x] =
          gdTrueColorAlpha(in[4 * x], in[4 * x + 1], in[4 * x + 2], NarrowToGdAlpha(in[4 * x + 3]));
  }
  int size = 0;
  void* data = nullptr;
  errno = 0;
  switch (format) {
    case ImageFormat::Jpeg:
      data = gdImageJpegPtr(out.get(), &size, 90);
      break;
    case ImageFormat::WebP:
      data = gdImageWebpPtr(out.get(), &size);
      break;
    case ImageFormat::Bmp:
      data = gdImageBmpPtr(out.get(), &size, 0);
      break;
    case ImageFormat::Gif:
      data = gdImageGifPtr(out.get(), &size);
      break;
    // WriteImageFile sends PNG elsewhere; if it came here, data would stay null and the call would
    // end in "encoding failed".
    case ImageFormat::Png:
      break;
  }
  if (!data) throw FileError(path, errno == ENOMEM ? noMemory : std::string("encoding failed"));
  // The buffer was allocated by gd and has to go back through gdFree. The file is opened only
  // after encoding succeeded, so a failed encoding leaves an existing file as it was.
  std::unique_ptr<void, void (*)(void*)> owned(data, gdFree);
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) throw FileError(path, std::string("cannot create: ") + std::strerror(errno));
  errno = 0;
  bool written = std::fwrite(data, 1, size_t(size), file.get()) == size_t(size) &&
                 std::fflush(file.get()) == 0;
  if (!written || std::fclose(file.release()) != 0)
    throw FileError(path, std::strerror(errno ? errno : EIO));
}

}  // namespace

std::optional<ImageFormat> FormatOfName(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // The dot must belong to the last path component: "out.d/picture" has its dot before the slash
  // and so no extension, while "a.b/shot.PNG" gives png.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the
  // unsigned cast.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "png") return ImageFormat::Png;
  if (extension == "jpg" || extension == "jpeg") return ImageFormat::Jpeg;
  if (extension == "webp") return ImageFormat::WebP;
  if (extension == "bmp") return ImageFormat::Bmp;
  if (extension == "gif") return ImageFormat::Gif;
  return std::nullopt;
}

void WriteImageFile(const RgbaImage& image, const std::string& path, ImageFormat format,
                    const WriteOptions& options) {
  // The range is checked for every format, although only PNG uses the level, and before any file
  // is created or truncated.
  if (options.compression < 0 || options.compression > 9)
    throw FileError(path, "compression level outside 0..9");
  if (format == ImageFormat::Png)
    WritePng(image, path, options.compression);
  else
    WriteThroughGd(image, path, format);
}

}  // namespace simhost
