// Image files made to hurt a decoder: sizes far beyond their bytes, data that stops short of the
// last pixel, work a file can make a decoder repeat. Each is made here in a few bytes or
// streamed, never stored.
#pragma once

#include <gd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// libjpeg's header needs <cstdio> first.
#include <jpeglib.h>

namespace hostilefiles {

inline void PutLittle(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char(v >> (8 * i)));
}

inline void PutBig(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(v >> shift));
}

inline void PngChunk(std::string& png, const char* type, const std::string& data) {
  PutBig(png, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  PutBig(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

inline std::string PngHeader(uint32_t width, uint32_t height, int depth, int type) {
  std::string ihdr;
  PutBig(ihdr, width);
  PutBig(ihdr, height);
  ihdr += {char(depth), char(type), 0, 0, 0};
  std::string png = "\x89PNG\r\n\x1a\n";
  PngChunk(png, "IHDR", ihdr);
  return png;
}

// A grey PNG of `width` × `height` whose rows are all black, deflated as it is made (a 1-bit
// 16384 × 16384 one is 33 KB).
inline std::string BlackPng(uint32_t width, uint32_t height, int depth = 1) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::string row(1 + (uint64_t(width) * uint32_t(depth) + 7) / 8, '\0');
  std::string packed, buffer(1 << 16, '\0');
  for (uint32_t y = 0; y <= height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = y < height ? uInt(row.size()) : 0;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = uInt(buffer.size());
      deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
      packed.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png = PngHeader(width, height, depth, 0);
  PngChunk(png, "IDAT", packed);
  PngChunk(png, "IEND", "");
  return png;
}

// A small sound PNG followed by `extraChunks` IDAT chunks of 64 KiB of zero bytes before IEND.
inline std::string PngWithTrailingData(int extraChunks) {
  std::string png = BlackPng(100, 100, 8);
  const std::string iend = png.substr(png.size() - 12);
  png.resize(png.size() - 12);
  const std::string zeros(1 << 16, '\0');
  for (int i = 0; i < extraChunks; ++i) PngChunk(png, "IDAT", zeros);
  return png + iend;
}

inline std::string RiffWebP(const std::string& chunks) {
  std::string webp = "RIFF";
  PutLittle(webp, uint32_t(4 + chunks.size()), 4);
  return webp + "WEBP" + chunks;
}

inline std::string WebPChunk(const char* fourcc, std::string data) {
  std::string chunk(fourcc, 4);
  PutLittle(chunk, uint32_t(data.size()), 4);
  if (data.size() % 2) data.push_back('\0');
  return chunk + data;
}

// The bits of a lossless WebP image of one colour: no transforms, and five prefix codes of one
// symbol each, so that no pixel takes a bit (16383 × 16383 in 28 bytes).
inline std::string LosslessBits(uint32_t width, uint32_t height) {
  std::vector<int> bits;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bits.push_back(int(v >> i) & 1);
  };
  put(0x2f, 8), put(width - 1, 14), put(height - 1, 14), put(0, 1), put(0, 3);
  put(0, 1), put(0, 1), put(0, 1);  // no transform, no colour cache, no meta codes
  for (int code = 0; code < 5; ++code) put(1, 1), put(0, 1), put(0, 1), put(0, 1);
  std::string data((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i) data[i / 8] = char(data[i / 8] | bits[i] << (i % 8));
  return data;
}

inline std::string LosslessWebP(uint32_t width, uint32_t height) {
  return RiffWebP(WebPChunk("VP8L", LosslessBits(width, height)));
}

// Two frames of 4 × 4 on a 4 × 4 canvas.
inline std::string AnimatedWebP() {
  std::string vp8x;
  PutLittle(vp8x, 0x02, 4);  // animation
  PutLittle(vp8x, 3, 3), PutLittle(vp8x, 3, 3);
  std::string anim;
  PutLittle(anim, 0, 4), PutLittle(anim, 0, 2);
  std::string frame;
  PutLittle(frame, 0, 3), PutLittle(frame, 0, 3), PutLittle(frame, 3, 3), PutLittle(frame, 3, 3);
  PutLittle(frame, 100, 3), frame.push_back(0);
  frame += WebPChunk("VP8L", LosslessBits(4, 4));
  return RiffWebP(WebPChunk("VP8X", vp8x) + WebPChunk("ANIM", anim) + WebPChunk("ANMF", frame) +
                  WebPChunk("ANMF", frame));
}

// An 8-bit (RLE8) or 4-bit (RLE4) run-length BMP of a grey palette with the given codes.
inline std::string RleBmp(int32_t width, int32_t height, bool rle4, const std::string& codes) {
  const uint32_t colours = rle4 ? 16 : 256, offset = 54 + 4 * colours;
  std::string bmp = "BM";
  PutLittle(bmp, offset + uint32_t(codes.size()), 4), PutLittle(bmp, 0, 4);
  PutLittle(bmp, offset, 4), PutLittle(bmp, 40, 4);
  PutLittle(bmp, uint32_t(width), 4), PutLittle(bmp, uint32_t(height), 4);
  PutLittle(bmp, 1, 2), PutLittle(bmp, rle4 ? 4 : 8, 2), PutLittle(bmp, rle4 ? 2 : 1, 4);
  PutLittle(bmp, uint32_t(codes.size()), 4), PutLittle(bmp, 2835, 4), PutLittle(bmp, 2835, 4);
  PutLittle(bmp, colours, 4), PutLittle(bmp, 0, 4);
  for (uint32_t i = 0; i < colours; ++i) {
    const char v = char(i * (255 / (colours - 1)));
    bmp += {v, v, v, 0};
  }
  return bmp + codes;
}

// Rows of runs of `index`, 255 pixels at most a run, each row ended; then the end of the bitmap.
inline std::string RunRows(int32_t width, int32_t height, uint8_t index) {
  std::string codes;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t left = width; left > 0; left -= 255)
      codes += {char(left > 255 ? 255 : left), char(index)};
    codes += {0, 0};
  }
  return codes + std::string("\0\1", 2);
}

// A GIF that libgd writes of seeded noise in 256 colours: its image data spans many sub-blocks.
inline std::string NoiseGif(int width, int height) {
  gdImagePtr image = gdImageCreate(width, height);
  for (int i = 0; i < 256; ++i) gdImageColorAllocate(image, i, 255 - i, (i * 7) & 255);
  uint32_t s = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      s = s * 1664525u + 1013904223u;
      gdImageSetPixel(image, x, y, int(s >> 24));
    }
  int size = 0;
  void* data = gdImageGifPtr(image, &size);
  gdImageDestroy(image);
  std::string gif(static_cast<const char*>(data), size_t(size));
  gdFree(data);
  return gif;
}

// Where the sub-blocks of a GIF's first image begin (after its minimum code size).
inline size_t GifImageData(const std::string& gif) {
  const auto byte = [&](size_t at) { return uint8_t(gif.at(at)); };
  size_t at = 13;
  if (byte(10) & 0x80) at += size_t(3) << ((byte(10) & 7) + 1);
  while (byte(at) == 0x21) {
    at += 2;
    while (byte(at) != 0) at += 1 + byte(at);
    ++at;
  }
  if (byte(at) != 0x2c) throw std::logic_error("no image in the GIF");
  const uint8_t flags = byte(at + 9);
  at += 10;
  if (flags & 0x80) at += size_t(3) << ((flags & 7) + 1);
  return at + 1;
}

// The GIF with only the first `keep` sub-blocks of its image data, then a terminator and the
// trailer: every block is whole, the codes are too few for the size.
inline std::string GifKeepingSubBlocks(const std::string& gif, int keep) {
  size_t at = GifImageData(gif);
  for (int i = 0; i < keep && uint8_t(gif.at(at)) != 0; ++i) at += 1 + uint8_t(gif[at]);
  return gif.substr(0, at) + std::string("\0;", 2);
}

// Counts the sub-blocks of the GIF's first image.
inline int GifSubBlocks(const std::string& gif) {
  int n = 0;
  for (size_t at = GifImageData(gif); uint8_t(gif.at(at)) != 0; at += 1 + uint8_t(gif[at])) ++n;
  return n;
}

// A GIF header of a logical screen and one image of the given size, with `data` as its codes.
inline std::string GifOfSize(uint16_t width, uint16_t height, const std::string& subBlocks) {
  std::string gif = "GIF89a";
  PutLittle(gif, width, 2), PutLittle(gif, height, 2);
  gif += {char(0x80), 0, 0};
  gif += std::string("\0\0\0\xff\xff\xff", 6);
  gif += ',';
  PutLittle(gif, 0, 2), PutLittle(gif, 0, 2), PutLittle(gif, width, 2), PutLittle(gif, height, 2);
  gif += {0, 2};
  return gif + subBlocks + std::string("\0;", 2);
}

// A grey progressive JPEG whose every AC coefficient has a scan of its own and a refinement
// scan: 127 scans, each walking every block.
inline std::string ManyScansJpeg(int width, int height) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &data, &size);
  c.image_width = JDIMENSION(width), c.image_height = JDIMENSION(height);
  c.input_components = 1, c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  std::vector<jpeg_scan_info> scans;
  scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
  for (int al = 1; al >= 0; --al)
    for (int k = 1; k < 64; ++k) scans.push_back({1, {0, 0, 0, 0}, k, k, al == 1 ? 0 : 1, al});
  c.scan_info = scans.data(), c.num_scans = int(scans.size());
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[size_t(x)] = uint8_t((x * 37 + y * 11) ^ (x * y));
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string jpeg(reinterpret_cast<const char*>(data), size);
  free(data);
  return jpeg;
}

}  // namespace hostilefiles
