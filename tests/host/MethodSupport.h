// Shared helpers of the method tests: a host with the plug-in started, typed calls of the five
// methods, pictures filled from colour lists, and references written plainly in the test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "simhost/SimHost.h"
#include "tests/support/ReferenceFormulas.h"

namespace methodtest {

using reference::Brightness;
using reference::GreyLevel;

using simhost::AppKind;
using simhost::Handle;
using simhost::HostConfig;
using simhost::PictureSpec;
using simhost::Rgba;
using simhost::SimHost;
using simhost::Storage;

struct Rgb {
  uint8_t r, g, b;
};

inline std::string DataFile(const char* name) {
  return std::string(QUILLMARK_SOURCE_DIR) + "/tests/data/" + name;
}

// The six bitmap layouts, then a GD picture: how each test picture is stored.
struct Layout {
  const char* name;
  Storage storage;
  uint32_t alphaInfo;  // bitmaps only
};
inline const std::vector<Layout>& DesktopLayouts() {
  static const std::vector<Layout> layouts = {
      {"premultipliedLast", Storage::Bitmap, 1},
      {"premultipliedFirst", Storage::Bitmap, 2},
      {"last", Storage::Bitmap, 3},
      {"first", Storage::Bitmap, 4},
      {"noneSkipLast", Storage::Bitmap, 5},
      {"noneSkipFirst", Storage::Bitmap, 6},
  };
  return layouts;
}

// The library the method tests call: this build's, or the one QUILLMARK_TEST_PLUGIN names (the
// same code built by another compiler).
inline std::string PluginUnderTest() {
  const char* other = std::getenv("QUILLMARK_TEST_PLUGIN");
  return other != nullptr && *other != '\0' ? other : QUILLMARK_PLUGIN_PATH;
}

class Host {
 public:
  explicit Host(HostConfig config = {}) : host(config) { host.LoadPlugin(PluginUnderTest()); }

  uint32_t Hash(Handle p) { return std::get<uint32_t>(host.Call("HashZRV", {p})); }
  bool GrayInPlace(Handle p, int64_t mode) {
    return std::get<bool>(host.Call("GrayScale2ZRV", {p, mode}));
  }
  Handle Gray(Handle p, int64_t mode) {
    return std::get<Handle>(host.Call("GrayScaleZRV", {p, mode}));
  }
  double Compare(Handle a, Handle b, int64_t threshold) {
    return std::get<double>(host.Call("CompareZRV", {a, b, threshold}));
  }
  double Brightness(Handle a, Handle b, int64_t mode, int64_t threshold) {
    return std::get<double>(host.Call("CompareBrightnessZRV", {a, b, mode, threshold}));
  }

  // A picture of the given layout (desktop) or the host's own kind, filled row by row.
  Handle Make(int64_t width, int64_t height, const std::vector<Rgb>& pixels, PictureSpec spec = {},
              uint8_t alpha = 255) {
    spec.width = width;
    spec.height = height;
    Handle p = host.NewPicture(spec);
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x) {
        const Rgb& c = pixels[static_cast<size_t>(y * width + x)];
        host.SetPixel(p, x, y, Rgba{c.r, c.g, c.b, alpha});
      }
    return p;
  }
  Handle MakeIn(const Layout& layout, int64_t width, int64_t height, const std::vector<Rgb>& pixels,
                int64_t rowPadding = 0) {
    PictureSpec spec;
    spec.storage = layout.storage;
    if (layout.storage == Storage::Bitmap) {
      spec.alphaInfo = layout.alphaInfo;
      spec.rowPadding = rowPadding;
    }
    return Make(width, height, pixels, spec);
  }

  // The bytes of every row's pixels (padding left out), top row first.
  std::vector<uint8_t> PixelBytes(Handle p) {
    simhost::PictureInfo info = host.Info(p);
    std::vector<uint8_t> bytes;
    for (int64_t y = 0; y < info.height; ++y) {
      const uint8_t* row = host.RowAddress(p, y);
      bytes.insert(bytes.end(), row, row + 4 * info.width);
    }
    return bytes;
  }
  // Every byte of every row, padding included (bitmaps).
  std::vector<uint8_t> AllRowBytes(Handle p) {
    simhost::PictureInfo info = host.Info(p);
    std::vector<uint8_t> bytes;
    for (int64_t y = 0; y < info.height; ++y) {
      const uint8_t* row = host.RowAddress(p, y);
      bytes.insert(bytes.end(), row, row + info.rowBytes);
    }
    return bytes;
  }
  std::vector<Rgba> Pixels(Handle p) {
    simhost::PictureInfo info = host.Info(p);
    std::vector<Rgba> out;
    for (int64_t y = 0; y < info.height; ++y)
      for (int64_t x = 0; x < info.width; ++x) out.push_back(host.GetPixel(p, x, y));
    return out;
  }

  // Releases the test's own pictures and expects nothing left behind.
  void Finish(std::initializer_list<Handle> pictures) {
    for (Handle p : pictures)
      if (p != nullptr) host.Release(p);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
    EXPECT_TRUE(host.Audit().empty()) << Joined(host.Audit());
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  SimHost host;
};

// The fraction of pixel pairs whose colour or brightness difference exceeds threshold.
inline double ReferenceCompare(const std::vector<Rgba>& a, const std::vector<Rgba>& b,
                               int64_t threshold, int brightnessMode = -1) {
  int64_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (brightnessMode < 0) {
      int dr = a[i].r - b[i].r, dg = a[i].g - b[i].g, db = a[i].b - b[i].b;
      if (dr * dr + dg * dg + db * db > threshold) ++count;
    } else if (brightnessMode < 2) {
      int d = static_cast<int>(Brightness(brightnessMode, a[i].r, a[i].g, a[i].b) -
                               Brightness(brightnessMode, b[i].r, b[i].g, b[i].b));
      if (d * d > threshold) ++count;
    } else {
      volatile double d = Brightness(brightnessMode, a[i].r, a[i].g, a[i].b) -
                          Brightness(brightnessMode, b[i].r, b[i].g, b[i].b);
      volatile double square = d * d;
      if (square > static_cast<double>(threshold)) ++count;
    }
  }
  return count == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(a.size());
}

// A deterministic scatter of colours.
inline std::vector<Rgb> Noise(size_t n, uint32_t seed) {
  std::vector<Rgb> out(n);
  uint32_t s = seed;
  for (auto& c : out) {
    s = s * 1664525u + 1013904223u;
    c = Rgb{static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16),
            static_cast<uint8_t>(s >> 8)};
  }
  return out;
}

inline int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace methodtest
