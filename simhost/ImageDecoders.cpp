// Strict decoding of image files: PNG through libpng, JPEG through libjpeg and WebP through
// libwebp with handlers of our own, GIF and BMP through libgd after their headers and data are
// checked. Every warning of a decoder refuses the file, as does data that stops short of the last
// pixel; no decoder writes to stderr.
#include <fcntl.h>
#include <gd.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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

PixelLimitError::PixelLimitError(const std::string& name, int64_t w, int64_t h, int64_t n)
    : std::runtime_error(name + ": too large: " + std::to_string(w) + " × " + std::to_string(h) +
                         " is above the limit of " + std::to_string(n) + " pixels"),
      width(w),
      height(h),
      limit(n) {}

namespace {

std::runtime_error FileError(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

// A smaller limit than the host's for the decoding in progress on this thread (0: none), and the
// size its header declared, for the message when memory runs out.
thread_local int64_t tPixelLimit = 0;
thread_local int64_t tWidth = 0, tHeight = 0;

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " × " + std::to_string(height);
}

// Refuses a size the host cannot serve, before anything of that size is allocated.
void CheckServable(const std::string& path, int64_t width, int64_t height) {
  if (tPixelLimit > 0 && width > 0 && height > tPixelLimit / width)
    throw PixelLimitError(path, width, height, tPixelLimit);
  tWidth = width, tHeight = height;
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
  bool outOfMemory = false;
  std::unique_ptr<PixelLimitError> overLimit;
  RgbaImage image;
  std::vector<png_bytep> rows;
};

// A library's message that it could not allocate.
bool SaysOutOfMemory(const char* message) {
  std::string m = message;
  for (char& c : m) c = char(std::tolower(static_cast<unsigned char>(c)));
  return m.find("out of memory") != std::string::npos ||
         m.find("insufficient memory") != std::string::npos;
}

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
    } catch (const PixelLimitError& e) {
      r.overLimit = std::make_unique<PixelLimitError>(e);
    } catch (const std::exception& e) {
      tooLarge = e.what();
    }
    if (!tooLarge.empty() || r.overLimit) png_error(png, "size");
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
    try {
      r.image = RgbaImage::Make(width, height);
      r.rows.resize(height);
    } catch (const std::bad_alloc&) {
      r.outOfMemory = true;
    }
    if (r.outOfMemory) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = r.image.Row(y);
    png_read_image(png, r.rows.data());
    // What follows the last row is not read: more image data would only be inflated to be
    // dropped, and the chunks after it do not change the pixels.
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
    if (r.overLimit) throw *r.overLimit;
    if (!tooLarge.empty()) throw std::runtime_error(tooLarge);
    if (r.outOfMemory || SaysOutOfMemory(r.message)) throw std::bad_alloc();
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
  bool outOfMemory = false;
  bool tooManyScans = false;
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  e->outOfMemory = e->outOfMemory || cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
  longjmp(e->jump, 1);
}

// Called as the input is read: a file of many tiny progressive scans would have every block
// walked once per scan.
void JpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    e->tooManyScans = true;
    longjmp(e->jump, 1);
  }
}

// Warnings (corrupt data, a premature end) would leave grey pixels behind: they refuse the file.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) JpegFail(cinfo);
}

struct JpegRead {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  jpeg_progress_mgr progress;
  std::unique_ptr<PixelLimitError> overLimit;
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
  r.progress = {};
  r.progress.progress_monitor = JpegProgress;
  r.cinfo.progress = &r.progress;
  jpeg_mem_src(&r.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&r.cinfo, TRUE);
  try {
    CheckServable(path, r.cinfo.image_width, r.cinfo.image_height);
  } catch (const PixelLimitError& e) {
    r.overLimit = std::make_unique<PixelLimitError>(e);
    jpeg_destroy_decompress(&r.cinfo);
    return false;
  } catch (const std::exception& e) {
    tooLarge = e.what();
    jpeg_destroy_decompress(&r.cinfo);
    return false;
  }
  r.cmyk = r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK;
  r.cinfo.out_color_space = r.cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&r.cinfo);
  const JDIMENSION width = r.cinfo.output_width;
  try {
    r.image = RgbaImage::Make(width, r.cinfo.output_height);
    r.row.resize(size_t(width) * size_t(r.cinfo.output_components));
  } catch (const std::bad_alloc&) {
    r.errors.outOfMemory = true;
  }
  if (r.errors.outOfMemory) longjmp(r.errors.jump, 1);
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
    if (r->overLimit) throw *r->overLimit;
    if (!tooLarge.empty()) throw std::runtime_error(tooLarge);
    if (r->errors.outOfMemory) throw std::bad_alloc();
    if (r->errors.tooManyScans)
      throw FileError(path, "not supported: a progressive JPEG of more than " +
                                std::to_string(kMaxJpegScans) + " scans");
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

// How many pixels the LZW codes of a GIF image make, up to `wanted`: the codes are read as a
// decoder reads them, keeping only the length of each table entry. -1 for a code no decoder
// could take.
int64_t GifLzwPixels(const std::vector<unsigned char>& data, int minimumCodeSize, int64_t wanted) {
  if (minimumCodeSize < 1 || minimumCodeSize > 11) return -1;
  const int clear = 1 << minimumCodeSize, end = clear + 1;
  std::vector<uint16_t> length(4096, 1);
  int codeSize = minimumCodeSize + 1, next = clear + 2, previous = -1;
  int64_t pixels = 0;
  size_t bit = 0;
  const size_t bits = data.size() * 8;
  while (pixels < wanted && bit + size_t(codeSize) <= bits) {
    int code = 0;
    for (int i = 0; i < codeSize; ++i, ++bit) code |= ((data[bit >> 3] >> (bit & 7)) & 1) << i;
    if (code == clear) {
      codeSize = minimumCodeSize + 1, next = clear + 2, previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      if (code > clear) return -1;
      pixels += 1;
    } else {
      if (code > next || (code == next && next >= 4096)) return -1;
      const int made = code == next ? length[size_t(previous)] + 1 : length[size_t(code)];
      pixels += made;
      if (next < 4096) {
        length[size_t(next)] = uint16_t(length[size_t(previous)] + 1);
        ++next;
        if (next == 1 << codeSize && codeSize < 12) ++codeSize;
      }
    }
    previous = code;
  }
  return pixels;
}

// Walks the blocks of a GIF up to its trailer: a file cut short, or a first image (the one
// libgd reads) whose codes make fewer pixels than its size, is refused, where libgd would leave
// the missing rows blank.
void CheckGifBlocks(const std::vector<unsigned char>& b, const std::string& path) {
  auto cut = [&] { return FileError(path, "corrupt GIF file (it ends early)"); };
  size_t at = 13;
  if (b.size() < at) throw cut();
  if (b[10] & 0x80) at += size_t(3) << ((b[10] & 7) + 1);
  std::vector<unsigned char> data;
  auto skipSubBlocks = [&](bool keep) {
    while (true) {
      if (at >= b.size()) throw cut();
      size_t n = b[at++];
      if (n == 0) return;
      if (n > b.size() - at) throw cut();
      if (keep) data.insert(data.end(), b.begin() + long(at), b.begin() + long(at + n));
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
      skipSubBlocks(false);
    } else if (kind == 0x2c) {
      if (at + 9 > b.size()) throw cut();
      const int64_t pixels = int64_t(Little(b, at + 4, 2)) * Little(b, at + 6, 2);
      unsigned char flags = b[at + 8];
      at += 9;
      if (flags & 0x80) at += size_t(3) << ((flags & 7) + 1);
      if (at >= b.size()) throw cut();
      const int minimumCodeSize = b[at++];
      skipSubBlocks(!anyImage);
      if (!anyImage) {
        int64_t made = GifLzwPixels(data, minimumCodeSize, pixels);
        if (made < 0) throw FileError(path, "corrupt GIF file (a code out of range)");
        if (made < pixels) throw cut();
        data = {};
      }
      anyImage = true;
    } else {
      throw FileError(path, "corrupt GIF file (unknown block)");
    }
  }
  if (!anyImage) throw FileError(path, "corrupt GIF file (no image)");
}

// Walks the run-length codes of an RLE8 or RLE4 BMP. A file whose codes stop before its last
// row (an end-of-bitmap code there, or the data cut) is refused: those rows would be pixels the
// file never gave. Deltas and rows ended early (the last one too) are the encoder's own choice
// and are kept, as libgd reads them.
void CheckBmpRuns(const std::vector<unsigned char>& b, const std::string& path, int64_t width,
                  int64_t height, bool rle4) {
  auto cut = [&] { return FileError(path, "corrupt BMP file (it ends early)"); };
  size_t at = b.size() >= 14 ? Little(b, 10, 4) : b.size();
  int64_t x = 0, y = 0;
  auto complete = [&] { return y >= height || (y == height - 1 && x >= width); };
  while (!complete()) {
    if (at + 2 > b.size()) throw cut();
    const unsigned count = b[at], value = b[at + 1];
    at += 2;
    if (count > 0) {
      x += count;
    } else if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      if (y < height - 1) throw cut();
      return;
    } else if (value == 2) {
      if (at + 2 > b.size()) throw cut();
      x += b[at], y += b[at + 1];
      at += 2;
    } else {
      const size_t bytes = rle4 ? (value + 1) / 2 : value;
      at += (bytes + 1) / 2 * 2;
      if (at > b.size()) throw cut();
      x += value;
    }
  }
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
    if (compression == 1 || compression == 2)
      CheckBmpRuns(b, path, width, height, compression == 2);
    if ((compression == 0 || compression == 3) && bits != 0) {
      uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
      if (rowBytes * uint64_t(height) > b.size())
        throw FileError(path, "corrupt BMP file (it ends early)");
    }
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
  errno = 0;
  gdImagePtr image = format[0] == 'G' ? gdImageCreateFromGifPtr(size, bytes.data())
                                      : gdImageCreateFromBmpPtr(size, bytes.data());
  if (!image && errno == ENOMEM) throw std::bad_alloc();
  if (!image) throw FileError(path, std::string("corrupt ") + format + " file");
  std::unique_ptr<gdImage, GdImageDeleter> owned(image);
  RgbaImage out = RgbaImage::Make(gdImageSX(image), gdImageSY(image));
  bool any = false;
  for (int64_t y = 0; y < out.height; ++y) {
    uint8_t* row = out.Row(y);
    for (int64_t x = 0; x < out.width; ++x) {
      // A palette index as gdImagePaletteToTrueColor would convert it, without a true-colour
      // copy of the whole picture.
      int v;
      if (image->trueColor) {
        v = image->tpixels[y][x];
      } else {
        const int c = image->pixels[y][x];
        v = c == image->transparent
                ? gdTrueColorAlpha(0, 0, 0, gdAlphaTransparent)
                : gdTrueColorAlpha(image->red[c], image->green[c], image->blue[c], image->alpha[c]);
      }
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

// WebP through libwebp into the picture's own rows; alpha keeps 7 bits as libgd's reader does.
RgbaImage ReadWebP(const std::vector<unsigned char>& b, const std::string& path) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(b.data(), b.size(), &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA)
    throw FileError(path, "corrupt WebP file (it ends early)");
  if (status != VP8_STATUS_OK) throw FileError(path, "corrupt WebP file");
  CheckServable(path, features.width, features.height);
  if (features.has_animation) throw FileError(path, "not supported: animated WebP");
  if (Little(b, 4, 4) > b.size() - 8) throw FileError(path, "corrupt WebP file (it ends early)");
  RgbaImage out = RgbaImage::Make(features.width, features.height);
  const size_t stride = size_t(out.width) * 4;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw FileError(path, "corrupt WebP file");
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.pixels.get();
  config.output.u.RGBA.stride = int(stride);
  config.output.u.RGBA.size = stride * size_t(out.height);
  status = WebPDecode(b.data(), b.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
  if (status == VP8_STATUS_NOT_ENOUGH_DATA)
    throw FileError(path, "corrupt WebP file (it ends early)");
  if (status != VP8_STATUS_OK) throw FileError(path, "corrupt WebP file");
  bool any = false;
  uint8_t* p = out.pixels.get();
  const size_t n = size_t(out.width) * size_t(out.height);
  for (size_t i = 0; i < n; ++i) {
    const int a7 = gdAlphaMax - (p[4 * i + 3] >> 1);
    any = any || a7 != 0;
    p[4 * i + 3] = WidenGdAlpha(a7);
  }
  out.anyAlpha = any;
  return out;
}

}  // namespace

RgbaImage ReadImageFile(const std::string& path, int64_t pixelLimit) {
  std::vector<unsigned char> bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const std::bad_alloc&) {
    throw FileError(path, "not enough memory to read it");
  }
  return DecodeImage(bytes, path, pixelLimit);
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
      return ReadWebP(bytes, path);
    case FileFormat::Unknown:
      break;
  }
  if (bytes.empty()) throw FileError(path, "empty file");
  throw FileError(path, "not a PNG, JPEG, GIF, BMP or WebP file");
}

}  // namespace

// libgd's own messages would reach stderr.
void QuietGd(int, const char*, va_list) {}

RgbaImage DecodeImage(std::vector<unsigned char>& bytes, const std::string& path,
                      int64_t pixelLimit) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { gdSetErrorMethod(QuietGd); });
  struct Limit {
    explicit Limit(int64_t n) { tPixelLimit = n, tWidth = 0, tHeight = 0; }
    ~Limit() { tPixelLimit = 0; }
  } limit(pixelLimit);
  try {
    return DecodeByFormat(bytes, path);
  } catch (const std::bad_alloc&) {
    throw FileError(path, tWidth > 0 ? "not enough memory to decode " + SizeText(tWidth, tHeight)
                                     : std::string("not enough memory to decode it"));
  }
}

int64_t DeclaredPixels(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  std::vector<unsigned char> b;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The frame header of a JPEG follows its other segments: a large profile can push it far.
    b.resize(size_t(std::min<int64_t>(st.st_size, 256 << 10)));
    ssize_t n = pread(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
  }
  close(fd);
  auto pixels = [](int64_t w, int64_t h) { return w > 0 && h > 0 ? w * h : int64_t(-1); };
  switch (Sniff(b)) {
    case FileFormat::Png:
      return b.size() >= 24 ? pixels(Big(b, 16), Big(b, 20)) : -1;
    case FileFormat::Gif:
      return b.size() >= 10 ? pixels(Little(b, 6, 2), Little(b, 8, 2)) : -1;
    case FileFormat::Bmp:
      if (b.size() >= 22 && Little(b, 14, 4) == 12)
        return pixels(Little(b, 18, 2), Little(b, 20, 2));
      if (b.size() >= 26)
        return pixels(int32_t(Little(b, 18, 4)), std::abs(int64_t(int32_t(Little(b, 22, 4)))));
      return -1;
    case FileFormat::WebP: {
      int w = 0, h = 0;
      return WebPGetInfo(b.data(), b.size(), &w, &h) ? pixels(w, h) : -1;
    }
    case FileFormat::Jpeg:
      for (size_t at = 2; at + 9 <= b.size();) {
        if (b[at] != 0xff) return -1;
        const unsigned char marker = b[at + 1];
        if (marker == 0xff) {
          ++at;
          continue;
        }
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) return pixels(b[at + 7] << 8 | b[at + 8], b[at + 5] << 8 | b[at + 6]);
        at += 2 + size_t(b[at + 2] << 8 | b[at + 3]);
      }
      return -1;
    case FileFormat::Unknown:
      break;
  }
  return 0;
}

}  // namespace simhost
