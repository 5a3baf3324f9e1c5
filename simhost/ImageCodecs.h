// Image files as straight 8-bit RGBA: read strictly (a corrupt, truncated or oversized file is
// refused with one message, no library writes to stderr) and written in the format that the
// file's extension names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simhost {

// Pixels row by row, 4 bytes each: red, green, blue, alpha (255 opaque), colours not
// premultiplied.
struct RgbaImage {
  int64_t width = 0, height = 0;
  std::unique_ptr<uint8_t[]> pixels;
  bool anyAlpha = false;  // some pixel is not opaque

  static RgbaImage Make(int64_t width, int64_t height);  // pixels uninitialised
  uint8_t* Row(int64_t y) { return pixels.get() + size_t(y) * size_t(width) * 4; }
  const uint8_t* Row(int64_t y) const { return pixels.get() + size_t(y) * size_t(width) * 4; }
};

// Files above this size are refused before they are read.
constexpr int64_t kMaxImageFileBytes = int64_t{1} << 30;

// Reads PNG, JPEG, GIF, BMP or WebP, recognised by the file's first bytes. Alpha is kept at the
// 7-bit precision of the host's console pictures, as every picture loaded from a file has it.
// Throws std::runtime_error "path: what" for a file that is missing, not a regular file, above
// kMaxImageFileBytes, corrupt or truncated, or whose declared size the host cannot serve
// ("too large: W × H", before any pixel is allocated).
RgbaImage ReadImageFile(const std::string& path);
// The same for a file's bytes already in memory; `name` names it in the messages. A pixel limit
// above 0 refuses larger pictures too.
RgbaImage DecodeImage(std::vector<unsigned char>& bytes, const std::string& name,
                      int64_t pixelLimit = 0);

enum class ImageFormat { Png, Jpeg, WebP, Bmp, Gif };

// The format a file name's extension names (.png, .jpg or .jpeg, .webp, .bmp, .gif; any case).
std::optional<ImageFormat> FormatOfName(const std::string& path);

struct WriteOptions {
  int compression = 1;  // PNG: zlib level 0 to 9
};

// Writes `image` to `path` in `format`. A PNG whose pixels are all opaque grey is written as
// 8-bit grey, an opaque one as RGB, any other as RGBA. Throws std::runtime_error "path: what".
void WriteImageFile(const RgbaImage& image, const std::string& path, ImageFormat format,
                    const WriteOptions& options = {});

}  // namespace simhost
