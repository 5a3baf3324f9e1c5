// What a method may answer for pictures of the emulated host: the pixel views the plug-in can
// be handed (the picture locked directly, its best representation, a bitmap copy drawn or left
// blank) and reference results over them. No GoogleTest here: the fuzzer uses it too.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simhost/SimHost.h"
#include "tests/support/ReferenceFormulas.h"

namespace faults {

using reference::GreyLevel;
inline double BrightnessOf(int mode, int r, int g, int b) {
  return reference::Brightness(mode, r, g, b);
}

using simhost::AppKind;
using simhost::Handle;
using simhost::PictureInfo;
using simhost::PictureSpec;
using simhost::Rgba;
using simhost::SimHost;
using simhost::Storage;

// Pixels as an opened editor shows them: a layout code and each row's 4 x width bytes.
struct View {
  int code = 0;  // 1..6 bitmap alpha-info, 8 GD true colour
  int64_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<bool> present;  // false: the row table answers nil for that row
  bool unknown = false;       // contents cannot be predicted (a copy of translucent pixels)
};

inline int LayoutGroup(int code) {
  if (code == 1 || code == 3 || code == 5) return 0;
  if (code == 2 || code == 4 || code == 6) return 1;
  if (code == 8) return 2;
  return -1;
}
struct Offsets {
  int r, g, b;
};
inline Offsets OffsetsOf(int group) {
  static const Offsets table[3] = {{0, 1, 2}, {1, 2, 3}, {2, 1, 0}};
  return table[group];
}

// CRC-32 of the blue bytes of the rows that are there.
inline uint32_t ReferenceHash(const View& v) {
  int group = LayoutGroup(v.code);
  if (group < 0) return 0;
  std::vector<uint8_t> blue;
  for (int64_t y = 0; y < v.height; ++y) {
    if (!v.present[size_t(y)]) continue;
    for (int64_t x = 0; x < v.width; ++x)
      blue.push_back(v.rows[size_t(y)][size_t(4 * x + OffsetsOf(group).b)]);
  }
  return static_cast<uint32_t>(crc32(0L, blue.data(), static_cast<uInt>(blue.size())));
}

// brightnessMode < 0: the colour comparison. B is read at A's offsets.
inline double ReferenceCompare(const View& a, const View& b, int64_t threshold,
                               std::optional<int64_t> brightnessMode) {
  if (a.width != b.width || a.height != b.height) return 1.0;
  int group = LayoutGroup(a.code);
  if (group < 0) return 1.0;
  if (brightnessMode && static_cast<uint64_t>(*brightnessMode) > 3) return 1.0;
  const Offsets o = OffsetsOf(group);
  int64_t count = 0;
  for (int64_t y = 0; y < a.height; ++y) {
    if (!a.present[size_t(y)] || !b.present[size_t(y)]) continue;
    const uint8_t* p = a.rows[size_t(y)].data();
    const uint8_t* q = b.rows[size_t(y)].data();
    for (int64_t x = 0; x < a.width; ++x, p += 4, q += 4) {
      bool differs;
      if (!brightnessMode) {
        int64_t dr = p[o.r] - q[o.r], dg = p[o.g] - q[o.g], db = p[o.b] - q[o.b];
        differs = dr * dr + dg * dg + db * db > threshold;
      } else if (*brightnessMode < 2) {
        int m = int(*brightnessMode);
        int64_t d = int64_t(BrightnessOf(m, p[o.r], p[o.g], p[o.b])) -
                    int64_t(BrightnessOf(m, q[o.r], q[o.g], q[o.b]));
        differs = d * d > threshold;
      } else {
        int m = int(*brightnessMode);
        volatile double d =
            BrightnessOf(m, p[o.r], p[o.g], p[o.b]) - BrightnessOf(m, q[o.r], q[o.g], q[o.b]);
        volatile double square = d * d;
        differs = square > static_cast<double>(threshold);
      }
      if (differs) ++count;
    }
  }
  if (count == 0) return 0.0;
  return static_cast<double>(count) / static_cast<double>(a.height * a.width);
}

// One row converted to grey, written in the form of the destination's layout group (the
// source's when the destination's is not one of the three); alpha ends opaque.
inline std::vector<uint8_t> GreyRow(const std::vector<uint8_t>& row, int code, int mode,
                                    int destinationCode = 0) {
  const Offsets o = OffsetsOf(LayoutGroup(code));
  int group = LayoutGroup(destinationCode) >= 0 ? LayoutGroup(destinationCode) : LayoutGroup(code);
  std::vector<uint8_t> out(row.size());
  for (size_t i = 0; i + 4 <= row.size(); i += 4) {
    uint8_t g = uint8_t(GreyLevel(mode, row[i + o.r], row[i + o.g], row[i + o.b]));
    if (group == 0) {
      out[i] = out[i + 1] = out[i + 2] = g, out[i + 3] = 255;
    } else if (group == 1) {
      out[i] = 255, out[i + 1] = out[i + 2] = out[i + 3] = g;
    } else {
      out[i] = out[i + 1] = out[i + 2] = g, out[i + 3] = 0;
    }
  }
  return out;
}

// Every byte of a picture as the host keeps it (padding included), to tell a change.
inline std::vector<uint8_t> Snapshot(SimHost& host, Handle p) {
  PictureInfo info = host.Info(p);
  std::vector<uint8_t> bytes;
  int64_t bytesPerRow = info.storage == Storage::Bitmap      ? info.rowBytes
                        : info.storage == Storage::GdPalette ? info.width
                                                             : 4 * info.width;
  if (info.width < 1) return bytes;
  for (int64_t y = 0; y < info.height; ++y) {
    const uint8_t* row = host.RowAddress(p, y);
    bytes.insert(bytes.end(), row, row + bytesPerRow);
  }
  return bytes;
}

// A test picture with what the model needs to know about it.
struct Picture {
  Handle handle = nullptr;
  PictureSpec spec;
  Storage storage = Storage::Bitmap;  // resolved
  uint32_t alphaInfo = 0;             // bitmaps
  bool opaque = true;
  bool masked = false;
  std::vector<bool> nilRows;
  Picture* best = nullptr;  // its best representation, when it has one
};

inline bool DirectlyLockable(const SimHost& host, const Picture& p) {
  if (host.config().app == AppKind::Desktop)
    return p.storage == Storage::Bitmap && p.spec.bitsPerPixel == 32 && p.alphaInfo >= 1 &&
           p.alphaInfo <= 6;
  return p.storage == Storage::Gd;
}

// The raw view of a picture locked directly.
inline View DirectView(SimHost& host, const Picture& p) {
  View v;
  v.code = p.storage == Storage::Gd ? 8 : int(p.alphaInfo);
  v.width = p.spec.width;
  v.height = p.spec.height;
  for (int64_t y = 0; y < v.height; ++y) {
    const uint8_t* row = v.width > 0 ? host.RowAddress(p.handle, y) : nullptr;
    v.rows.emplace_back(row, row + 4 * v.width);
    v.present.push_back(p.nilRows.empty() || !p.nilRows[size_t(y)]);
  }
  return v;
}

// The host's own layout for new pictures.
inline PictureSpec NativeSpec(const SimHost& host, int64_t w, int64_t h, bool alpha) {
  PictureSpec s;
  s.width = w;
  s.height = h;
  s.storage = Storage::Native;
  s.hasAlphaChannel = alpha;
  return s;
}

inline bool NativeLockable(const SimHost& host) {
  uint32_t a = host.config().desktopAlphaInfo;
  return host.config().app != AppKind::Desktop || (a >= 1 && a <= 6);
}

// Views of a bitmap copy of p: drawn by the host, and left as made when nothing was drawn.
inline std::vector<View> CopyViews(SimHost& host, const Picture& p, bool includeBlank) {
  std::vector<View> views;
  const int64_t w = p.spec.width, h = p.spec.height;
  if (w < 1 || h < 1 || !NativeLockable(host)) return views;
  Picture copy;
  copy.spec = NativeSpec(host, w, h, p.spec.hasAlphaChannel);
  copy.storage = host.config().app == AppKind::Desktop ? Storage::Bitmap : Storage::Gd;
  copy.alphaInfo = host.config().desktopAlphaInfo;
  for (bool alpha : {false, true}) {
    if (!includeBlank) break;
    copy.spec.hasAlphaChannel = alpha;
    copy.handle = host.NewPicture(copy.spec);
    views.push_back(DirectView(host, copy));
    host.Release(copy.handle);
  }
  copy.spec.hasAlphaChannel = p.spec.hasAlphaChannel;
  copy.handle = host.NewPicture(copy.spec);
  PictureInfo info = host.Info(copy.handle);
  PictureInfo source = host.Info(p.handle);
  bool sameLayout = info.storage == source.storage &&
                    (info.storage == Storage::Gd || (info.alphaInfo == source.alphaInfo &&
                                                     info.bitsPerPixel == source.bitsPerPixel));
  View drawn;
  if (sameLayout && (!p.masked || p.opaque)) {
    for (int64_t y = 0; y < h; ++y)
      std::memcpy(host.RowAddress(copy.handle, y), host.RowAddress(p.handle, y), size_t(4 * w));
    drawn = DirectView(host, copy);
  } else if (p.opaque) {
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        Rgba c = host.GetPixel(p.handle, x, y);
        c.a = 255;
        host.SetPixel(copy.handle, x, y, c);
      }
    drawn = DirectView(host, copy);
  } else {
    drawn = DirectView(host, copy);
    drawn.unknown = true;
  }
  views.push_back(std::move(drawn));
  host.Release(copy.handle);
  return views;
}

}  // namespace faults
