// Test pictures made through the emulated host, and the CRC of their blue bytes as zlib gives it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "simhost/SimHost.h"

namespace testpictures {

// An opaque picture of seeded noise, of the host's own kind.
inline simhost::Handle Noise(simhost::SimHost& host, int64_t width, int64_t height, uint32_t seed,
                             bool hasAlphaChannel = false) {
  simhost::PictureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.hasAlphaChannel = hasAlphaChannel;
  simhost::Handle p = host.NewPicture(spec);
  uint32_t s = seed;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      s = s * 1664525u + 1013904223u;
      host.SetPixel(p, x, y,
                    simhost::Rgba{uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), 255});
    }
  return p;
}

// zlib's CRC-32 of the picture's blue bytes, row by row from the top.
inline uint32_t BlueCrc(simhost::SimHost& host, simhost::Handle p) {
  const simhost::PictureInfo info = host.Info(p);
  std::vector<uint8_t> blue;
  for (int64_t y = 0; y < info.height; ++y)
    for (int64_t x = 0; x < info.width; ++x) blue.push_back(host.GetPixel(p, x, y).b);
  return uint32_t(crc32(0L, blue.data(), uInt(blue.size())));
}

}  // namespace testpictures
