// Strict decoding of image files: PNG through libpng and JPEG through libjpeg with handlers of
// our own, GIF, BMP and WebP through libgd after their headers are checked. Every warning of a
// decoder refuses the file; no decoder writes to stderr.
#include <fcntl.h>
#include <gd.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/ImageCodecs.h"
#include "simhost/Pictures.h"

namespace simhost {

RgbaImage RgbaImage::Make(int64_t width, int64_t height) {
  if (width < 0 || height < 0 || (width > 0 && uint64_t(height) > SIZE_MAX / 4 / uint64_t(width)))
    throw std::bad_alloc();
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.reset(new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 4]);
  if (!image.pixels) throw std::bad_alloc();
  return image;
}

namespace {

std::runtime_error FileError(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

// A smaller limit than the host's for the decoding in progress on this thread (0: none).
thread_local int64_t tPixelLimit = 0;

// Refuses a size the host cannot serve, before anything of that size is allocated.
void CheckServable(const std::string& path, int64_t width, int64_t height) {
  if (tPixelLimit > 0 && width > 0 && height > tPixelLimit / width)
    throw FileError(path, "too large: " + std::to_string(width) + " × " + std::to_string(height));
  if (width < 1 || height < 1)
    throw FileError(path, "no pixels: " + std::to_string(width) + " × " + std::to_string(height));
  // On 32-bit targets the decoded pixels must also fit the address space.
  if (!SizeServable(width, height, Storage::Gd) ||
      uint64_t(width) * uint64_t(height) > SIZE_MAX / 4)
    throw FileError(path, "too large: " + std::to_string(width) + " × " + std::to_string(height));
}

bool StartsWith(const std::vector<unsigned char>& bytes, size_t at, const char* magic,
                size_t length) {
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

enum class FileFormat { Png, Jpeg, Gif, Bmp, WebP, Unknown };

// The format by the first 12 bytes.
FileFormat Sniff(const std::vector<unsigned char>& bytes) {
  if (StartsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) return FileFormat::Png;
  if (StartsWith(bytes, 0, "\xff\xd8\xff", 3)) return FileFormat::Jpeg;
  if (StartsWith(bytes, 0, "GIF87a", 6) || StartsWith(bytes, 0, "GIF89a", 6))
    return FileFormat::Gif;
  if (StartsWith(bytes, 0, "BM", 2)) return FileFormat::Bmp;
  if (StartsWith(bytes, 0, "RIFF", 4) && StartsWith(bytes, 8, "WEBP", 4)) return FileFormat::WebP;
  return FileFormat::Unknown;
}

// The whole file, once it is known to be a regular file within the size limit that begins as an
// image file does.
std::vector<unsigned char> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) throw FileError(path, "no such file");
    throw FileError(path, std::string("cannot open: ") + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0)
    throw FileError(path, std::string("cannot read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw FileError(path, "is a folder, not an image file");
  if (!S_ISREG(st.st_mode)) throw FileError(path, "not a regular file");
  if (st.st_size > kMaxImageFileBytes)
    throw FileError(
        path, "larger than the limit of " + std::to_string(kMaxImageFileBytes >> 20) + " MiB");
  std::vector<unsigned char> bytes(size_t(st.st_size));
  size_t done = 0;
  bool sniffed = false;
  while (done < bytes.size()) {
    // The first bytes alone at first, so that no other file is read whole.
    size_t want = sniffed ? bytes.size() - done : std::min<size_t>(12, bytes.size()) - done;
    ssize_t n = read(fd, bytes.data() + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(path, std::string("read error: ") + std::strerror(errno));
    if (n == 0) break;
    done += size_t(n);
    if (!sniffed && done >= std::min<size_t>(12, bytes.size())) {
      sniffed = true;
      std::vector<unsigned char> head(bytes.begin(), bytes.begin() + long(done));
      if (Sniff(head) == FileFormat::Unknown)
        throw FileError(path, "not a PNG, JPEG, GIF, BMP or WebP file");
    }
  }
  bytes.resize(done);  // a file that shrank while read is judged by what was read
  return bytes;
}

// 8-bit alpha as a console picture keeps it: 7 bits, widened back.
uint8_t SevenBitAlpha(uint8_t a) {
  return WidenGdAlpha(gdAlphaMax - (a >> 1));
}

void FinishAlpha(RgbaImage& image) {
  uint8_t* p = image.pixels.get();
  const size_t n = size_t(image.width) * size_t(image.height);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = p[4 * i + 3];
    if (a != 255) {
      any = true;
      p[4 * i + 3] = SevenBitAlpha(a);
    }
  }
  image.anyAlpha = any;
}

// ---- PNG ----

struct PngRead {
  const unsigned char* data = nullptr;
  size_t size = 0, at = 0;
  char message[200] = "";
  RgbaImage image;
  std::vector<png_bytep> rows;
};

[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", message);
  png_longjmp(png, 1);
}

// Ancillary-chunk warnings (a known-incorrect colour profile, say) do not change the pixels.
void PngWarning(png_structp, png_const_charp) {}

void PngReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  if (r->size - r->at < length) png_error(png, "file ends early");
  std::memcpy(out, r->data + r->at, length);
  r->at += length;
}

// The declared size is checked before the pixels are allocated; 16-bit samples keep their high
// byte, palettes, grey and transparency entries become RGBA.
bool DecodePng(PngRead& r, const std::string& path, std::string& tooLarge) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, PngFail, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &r, PngReadBytes);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    try {
      CheckServable(path, width, height);
    } catch (const std::exception& e) {
      tooLarge = e.what();
    }
    if (!tooLarge.empty()) png_error(png, "size");
    // libgd makes the palette's first fully transparent entry transparent black; so do we.
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (type == PNG_COLOR_TYPE_PALETTE &&
        png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) != 0 &&
        png_get_PLTE(png, info, &palette, &paletteCount) != 0) {
      for (int i = 0; i < alphaCount && i < paletteCount; ++i)
        if (alphas[i] == 0) {
          png_color colours[PNG_MAX_PALETTE_LENGTH];
          std::memcpy(colours, palette, sizeof(png_color) * size_t(paletteCount));
          colours[i] = png_color{0, 0, 0};
          png_set_PLTE(png, info, colours, paletteCount);
          break;
        }
    }
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row size");
    r.image = RgbaImage::Make(width, height);
    r.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = r.image.Row(y);
    png_read_image(png, r.rows.data());
    png_read_end(png, nullptr);
    ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

uint32_t Big(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

RgbaImage ReadPng(const std::vector<unsigned char>& bytes, const std::string& path) {
  // The header chunk comes first; a sound one's size is judged before libpng reads further.
  if (bytes.size() >= 33 && Big(bytes, 8) == 13 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0 &&
      crc32(0, bytes.data() + 12, 17) == Big(bytes, 29)) {
    const uint32_t width = Big(bytes, 16), height = Big(bytes, 20);
    CheckServable(path, width, height);
    // Deflate expands at most 1032 times: more row bytes than that cannot all be in the file.
    static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const int type = bytes[25], depth = bytes[24];
    if (type <= 6 && kChannels[type] != 0) {
      uint64_t rowBytes = (uint64_t(width) * uint64_t(kChannels[type]) * uint64_t(depth) + 7) / 8;
      if ((rowBytes + 1) * height > uint64_t(bytes.size()) * 1032)
        throw FileError(path, "corrupt PNG file (it ends early)");
    }
  }
  PngRead r;
  r.data = bytes.data();
  r.size = bytes.size();
  std::string tooLarge;
  if (!DecodePng(r, path, tooLarge)) {
    if (!tooLarge.empty()) throw std::runtime_error(tooLarge);
    throw FileError(path, std::string("corrupt PNG file (") +
                              (r.message[0] ? r.message : "out of memory") + ")");
  }
  FinishAlpha(r.image);
  return std::move(r.image);
}

// ---- JPEG ----

struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Warnings (corrupt data, a premature end) would leave grey pixels behind: they refuse the file.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) JpegFail(cinfo);
}

struct JpegRead {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  RgbaImage image;
  std::vector<unsigned char> row;
  bool cmyk = false;
};

bool DecodeJpeg(JpegRead& r, const std::vector<unsigned char>& bytes, const std::string& path,
                std::string& tooLarge) {
  r.cinfo.err = jpeg_std_error(&r.errors.manager);
  r.errors.manager.error_exit = JpegFail;
  r.errors.manager.emit_message = JpegMessage;
  r.errors.manager.output_message = [](j_common_ptr) {};
  if (setjmp(r.errors.jump) != 0) {
    jpeg_destroy_decompress(&r.cinfo);
    return false;
  }
  jpeg_create_decompress(&r.cinfo);
  jpeg_mem_src(&r.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&r.cinfo, TRUE);
  try {
    CheckServable(path, r.cinfo.image_width, r.cinfo.image_height);
  } catch (const std::exception& e) {
    tooLarge = e.what();
    jpeg_destroy_decompress(&r.cinfo);
    return false;
  }
  r.cmyk = r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK;
  r.cinfo.out_color_space = r.cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&r.cinfo);
  const JDIMENSION width = r.cinfo.output_width;
  r.image = RgbaImage::Make(width, r.cinfo.output_height);
  r.row.resize(size_t(width) * size_t(r.cinfo.output_components));
  while (r.cinfo.output_scanline < r.cinfo.output_height) {
    JDIMENSION y = r.cinfo.output_scanline;
    JSAMPROW row = r.row.data();
    if (jpeg_read_scanlines(&r.cinfo, &row, 1) != 1)
      JpegFail(reinterpret_cast<j_common_ptr>(&r.cinfo));
    uint8_t* out = r.image.Row(y);
    const unsigned char* in = r.row.data();
    if (!r.cmyk) {
      for (JDIMENSION x = 0; x < width; ++x)
        out[4 * x] = in[3 * x], out[4 * x + 1] = in[3 * x + 1], out[4 * x + 2] = in[3 * x + 2],
                out[4 * x + 3] = 255;
    } else {
      // Adobe's CMYK JPEGs store inverted inks.
      const bool inverted = r.cinfo.saw_Adobe_marker;
      for (JDIMENSION x = 0; x < width; ++x) {
        int c = in[4 * x], m = in[4 * x + 1], yy = in[4 * x + 2], k = in[4 * x + 3];
        if (inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        out[4 * x] = uint8_t((255 - c) * (255 - k) / 255);
        out[4 * x + 1] = uint8_t((255 - m) * (255 - k) / 255);
        out[4 * x + 2] = uint8_t((255 - yy) * (255 - k) / 255);
        out[4 * x + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&r.cinfo);
  jpeg_destroy_decompress(&r.cinfo);
  return true;
}

RgbaImage ReadJpeg(const std::vector<unsigned char>& bytes, const std::string& path) {
  auto r = std::make_unique<JpegRead>();
  std::string tooLarge;
  if (!DecodeJpeg(*r, bytes, path, tooLarge)) {
    if (!tooLarge.empty()) throw std::runtime_error(tooLarge);
    throw FileError(path, std::string("corrupt JPEG file (") + r->errors.message + ")");
  }
  return std::move(r->image);
}

// ---- GIF, BMP, WebP through libgd ----

uint32_t Little(const std::vector<unsigned char>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

// Walks the blocks of a GIF up to its trailer: a file cut short is refused, where libgd would
// leave the missing rows blank.
void CheckGifBlocks(const std::vector<unsigned char>& b, const std::string& path) {
  auto cut = [&] { return FileError(path, "corrupt GIF file (it ends early)"); };
  size_t at = 13;
  if (b.size() < at) throw cut();
  if (b[10] & 0x80) at += size_t(3) << ((b[10] & 7) + 1);
  auto skipSubBlocks = [&] {
    while (true) {
      if (at >= b.size()) throw cut();
      size_t n = b[at++];
      if (n == 0) return;
      at += n;
    }
  };
  bool anyImage = false;
  while (true) {
    if (at >= b.size()) throw cut();
    unsigned char kind = b[at++];
    if (kind == 0x3b) break;
    if (kind == 0x21) {
      if (at >= b.size()) throw cut();
      ++at;  // label
      skipSubBlocks();
    } else if (kind == 0x2c) {
      if (at + 9 > b.size()) throw cut();
      const uint64_t pixels = uint64_t(Little(b, at + 4, 2)) * Little(b, at + 6, 2);
      unsigned char flags = b[at + 8];
      at += 9;
      if (flags & 0x80) at += size_t(3) << ((flags & 7) + 1);
      ++at;  // minimum code size
      const size_t data = at;
      skipSubBlocks();
      // Every code has at least 3 bits and stands for at most 4096 pixels.
      if (pixels > ((at - data) * 8 / 3 + 1) * 4096) throw cut();
      anyImage = true;
    } else {
      throw FileError(path, "corrupt GIF file (unknown block)");
    }
  }
  if (!anyImage) throw FileError(path, "corrupt GIF file (no image)");
}

// The size the header declares, checked before libgd allocates anything.
void CheckGdHeader(const std::vector<unsigned char>& b, const std::string& path,
                   const char* format) {
  if (format[0] == 'G') {
    if (b.size() < 13) throw FileError(path, "corrupt GIF file (it ends early)");
    CheckServable(path, Little(b, 6, 2), Little(b, 8, 2));
    CheckGifBlocks(b, path);
  } else if (format[0] == 'B') {
    if (b.size() < 26) throw FileError(path, "corrupt BMP file (it ends early)");
    uint32_t header = Little(b, 14, 4);
    int64_t width, height;
    if (header == 12) {
      width = Little(b, 18, 2), height = Little(b, 20, 2);
    } else {
      width = int32_t(Little(b, 18, 4)), height = int32_t(Little(b, 22, 4));
      if (height < 0) height = -height;
    }
    CheckServable(path, width, height);
    // Uncompressed rows are all in the file, each padded to 4 bytes.
    const uint32_t bits = header == 12 ? Little(b, 24, 2) : b.size() >= 30 ? Little(b, 28, 2) : 0;
    const uint32_t compression = header >= 40 && b.size() >= 34 ? Little(b, 30, 4) : 0;
    if (compression > 3) throw FileError(path, "corrupt BMP file (unknown compression)");
    if ((compression == 0 || compression == 3) && bits != 0) {
      uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
      if (rowBytes * uint64_t(height) > b.size())
        throw FileError(path, "corrupt BMP file (it ends early)");
    }
  } else {
    int width = 0, height = 0;
    if (!WebPGetInfo(b.data(), b.size(), &width, &height))
      throw FileError(path, "corrupt WebP file");
    CheckServable(path, width, height);
    if (Little(b, 4, 4) > b.size() - 8) throw FileError(path, "corrupt WebP file (it ends early)");
  }
}

struct GdImageDeleter {
  void operator()(gdImage* image) const { gdImageDestroy(image); }
};

RgbaImage ReadThroughGd(std::vector<unsigned char>& bytes, const std::string& path,
                        const char* format) {
  CheckGdHeader(bytes, path, format);
  if (bytes.size() > size_t(INT_MAX)) throw FileError(path, "larger than libgd reads");
  int size = int(bytes.size());
  gdImagePtr image = format[0] == 'G'   ? gdImageCreateFromGifPtr(size, bytes.data())
                     : format[0] == 'B' ? gdImageCreateFromBmpPtr(size, bytes.data())
                                        : gdImageCreateFromWebpPtr(size, bytes.data());
  if (!image) throw FileError(path, std::string("corrupt ") + format + " file");
  std::unique_ptr<gdImage, GdImageDeleter> owned(image);
  if (!image->trueColor && !gdImagePaletteToTrueColor(image))
    throw FileError(path, "cannot convert the palette image to true colour");
  RgbaImage out = RgbaImage::Make(gdImageSX(image), gdImageSY(image));
  bool any = false;
  for (int64_t y = 0; y < out.height; ++y) {
    uint8_t* row = out.Row(y);
    for (int64_t x = 0; x < out.width; ++x) {
      int v = image->tpixels[y][x];
      int a7 = gdTrueColorGetAlpha(v);
      any = any || a7 != 0;
      row[4 * x] = uint8_t(gdTrueColorGetRed(v));
      row[4 * x + 1] = uint8_t(gdTrueColorGetGreen(v));
      row[4 * x + 2] = uint8_t(gdTrueColorGetBlue(v));
      row[4 * x + 3] = WidenGdAlpha(a7);
    }
  }
  out.anyAlpha = any;
  return out;
}

}  // namespace

RgbaImage ReadImageFile(const std::string& path) {
  std::vector<unsigned char> bytes = ReadWholeFile(path);
  return DecodeImage(bytes, path);
}

namespace {

RgbaImage DecodeByFormat(std::vector<unsigned char>& bytes, const std::string& path) {
  switch (Sniff(bytes)) {
    case FileFormat::Png:
      return ReadPng(bytes, path);
    case FileFormat::Jpeg:
      return ReadJpeg(bytes, path);
    case FileFormat::Gif:
      return ReadThroughGd(bytes, path, "GIF");
    case FileFormat::Bmp:
      return ReadThroughGd(bytes, path, "BMP");
    case FileFormat::WebP:
      return ReadThroughGd(bytes, path, "WebP");
    case FileFormat::Unknown:
      break;
  }
  if (bytes.empty()) throw FileError(path, "empty file");
  throw FileError(path, "not a PNG, JPEG, GIF, BMP or WebP file");
}

}  // namespace

RgbaImage DecodeImage(std::vector<unsigned char>& bytes, const std::string& path,
                      int64_t pixelLimit) {
  struct Limit {
    explicit Limit(int64_t n) { tPixelLimit = n; }
    ~Limit() { tPixelLimit = 0; }
  } limit(pixelLimit);
  try {
    return DecodeByFormat(bytes, path);
  } catch (const std::bad_alloc&) {
    throw FileError(path, "not enough memory to decode it");
  }
}

}  // namespace simhost
