#include "cli/DemoSamples.h"

#include <algorithm>

namespace quillmark::cli {
namespace {

uint8_t Byte(int64_t v) {
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// A colour gradient: red across, green down, blue along the diagonal.
Sample Gradient() {
  Sample s{"gradient", 64, 48, false, {}};
  for (int64_t y = 0; y < s.height; ++y)
    for (int64_t x = 0; x < s.width; ++x)
      s.pixels.push_back({Byte(x * 255 / 63), Byte(y * 255 / 47), Byte((x + y) * 255 / 110), 255});
  return s;
}

// 4x4-pixel squares: opaque orange, fully transparent, and a half-transparent blue row band.
Sample Checker() {
  Sample s{"checker", 32, 32, true, {}};
  for (int64_t y = 0; y < s.height; ++y) {
    for (int64_t x = 0; x < s.width; ++x) {
      bool on = ((x / 4) + (y / 4)) % 2 == 0;
      if (y >= 24)
        s.pixels.push_back(on ? simhost::Rgba{20, 40, 100, 128} : simhost::Rgba{0, 0, 0, 0});
      else
        s.pixels.push_back(on ? simhost::Rgba{230, 120, 20, 255} : simhost::Rgba{0, 0, 0, 0});
    }
  }
  return s;
}

// A photo-like picture: a smooth shading with fixed pseudo-random grain.
Sample Noise() {
  Sample s{"noise", 64, 64, false, {}};
  uint32_t state = 0x2545F491u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int64_t>(state % 33) - 16;
  };
  for (int64_t y = 0; y < s.height; ++y) {
    for (int64_t x = 0; x < s.width; ++x) {
      int64_t base = 60 + (x * 2) + y;  // 60 .. 249
      s.pixels.push_back(
          {Byte(base + next()), Byte(base - 20 + next()), Byte(base - 40 + next()), 255});
    }
  }
  return s;
}

// The noise picture with three kinds of change: a slightly brighter 8x8 patch, a faint green
// tint on 16 pixels, and 8 pixels shifted from blue to red at almost the same brightness.
Sample NoiseEdited(const Sample& noise) {
  Sample s = noise;
  s.name = "noise-edited";
  auto at = [&s](int64_t x, int64_t y) -> simhost::Rgba& { return s.pixels[y * s.width + x]; };
  for (int64_t y = 20; y < 28; ++y) {
    for (int64_t x = 30; x < 38; ++x) {
      auto& p = at(x, y);
      p = {Byte(p.r + 12), Byte(p.g + 12), Byte(p.b + 12), 255};
    }
  }
  for (int64_t i = 0; i < 16; ++i) at(63 - i, i * 4).g += 3;
  for (int64_t i = 0; i < 8; ++i) {
    auto& p = at(10 + i * 7, 10);
    p.r = Byte(p.r + 10);
    p.b = Byte(p.b - 20);
  }
  return s;
}

}  // namespace

std::vector<Sample> DemoSamples() {
  Sample noise = Noise();
  Sample edited = NoiseEdited(noise);
  return {Gradient(), Checker(), std::move(noise), std::move(edited)};
}

simhost::Handle MakePicture(simhost::SimHost& host, const Sample& sample) {
  simhost::PictureSpec spec;
  spec.width = sample.width;
  spec.height = sample.height;
  spec.hasAlphaChannel = sample.hasAlpha;
  simhost::Handle picture = host.NewPicture(spec);
  for (int64_t y = 0; y < sample.height; ++y)
    for (int64_t x = 0; x < sample.width; ++x)
      host.SetPixel(picture, x, y, sample.pixels[y * sample.width + x]);
  return picture;
}

}  // namespace quillmark::cli
