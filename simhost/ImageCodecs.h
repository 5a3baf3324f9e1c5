// Image files as straight 8-bit RGBA: read strictly (a corrupt, truncated or oversized file is
// refused with one message, no library writes to stderr) and written in the format that the
// file's extension names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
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

// The most pixels the host serves in one picture: 4 GiB of 4-byte pixels; 1 GiB, a quarter of the
// address space, on 32-bit targets.
constexpr int64_t kMaxServablePixels = sizeof(void*) == 8 ? int64_t{1} << 30 : int64_t{1} << 28;

// The pixels a decoding allows by default: 8192 × 8192, 256 MiB as RGBA.
constexpr int64_t kDefaultPixelLimit = int64_t{1} << 26;

// A picture whose declared size is above the pixel limit the caller gave (not the host's own).
class PixelLimitError : public std::runtime_error {
 public:
  PixelLimitError(const std::string& name, int64_t width, int64_t height, int64_t limit);
  int64_t width, height, limit;
};

// Reads PNG, JPEG, GIF, BMP or WebP, recognised by the file's first bytes. Alpha is kept at the
// 7-bit precision of the host's console pictures, as every picture loaded from a file has it.
// Throws std::runtime_error "path: what" for a file that is missing, not a regular file, above
// kMaxImageFileBytes, corrupt, truncated or short of pixels, or whose declared size the host
// cannot serve ("too large: W × H", before any pixel is allocated); PixelLimitError above a
// pixel limit above 0; "not enough memory to decode W × H" when an allocation fails.
RgbaImage ReadImageFile(const std::string& path, int64_t pixelLimit = 0);
// The same for a file's bytes already in memory; `name` names it in the messages.
RgbaImage DecodeImage(std::vector<unsigned char>& bytes, const std::string& name,
                      int64_t pixelLimit = 0);

// The pixels a file's header declares, read from its first bytes without decoding: 0 for a file
// that is no image file (or cannot be opened), -1 when its header does not say (a JPEG whose
// frame header comes late).
int64_t DeclaredPixels(const std::string& path);

// Progressive JPEG files with more scans than this are refused: each scan walks every block.
constexpr int kMaxJpegScans = 100;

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
