// Inside the emulated host: how pictures are made, how their pixels are read and written in
// each layout, and the alpha and premultiplying rules shared by files, pixel access and drawing.
//
// Bitmap layouts by alpha-info code (offsets from a pixel's lowest address; 32 bits per pixel):
//   0 none:             red, green, blue at 0..2; byte 3 unused (written 255); opaque
//   1 premultiplied last, 3 last:   red, green, blue, alpha at 0..3
//   2 premultiplied first, 4 first: alpha, red, green, blue at 0..3
//   5 skip last:  red, green, blue at 0..2, filler 255 at 3; opaque
//   6 skip first: filler 255 at 0, red, green, blue at 1..3; opaque
//   7 alpha only: alpha at 3, bytes 0..2 written 0; colour reads black
// A 24-bit bitmap holds red, green, blue at 0..2 of 3 bytes, opaque, whatever its code.
// Codes 1 and 2 keep premultiplied colours.
#pragma once

#include <cstdint>
#include <memory>

#include "simhost/HostState.h"

namespace simhost {

// GD's 7-bit alpha (0 opaque .. 127 transparent) and 8-bit alpha (255 opaque); exact both ways
// for every 7-bit value, nearest the other way.
inline uint8_t WidenGdAlpha(int a7) {
  return uint8_t(((127 - a7) * 255 + 63) / 127);
}
inline int NarrowToGdAlpha(uint8_t a8) {
  return 127 - (a8 * 254 + 255) / 510;
}

inline uint8_t Premultiply(uint8_t c, uint8_t a) {
  return uint8_t((c * a + 127) / 255);
}
inline uint8_t Unpremultiply(uint8_t stored, uint8_t a) {
  if (a == 0) return 0;
  int c = (stored * 255 + a / 2) / a;
  return uint8_t(c > 255 ? 255 : c);
}

// A pixel in flight between pictures: colours as stored, flagged when premultiplied.
struct Pixel {
  Rgba colour;
  bool premultiplied = false;
};

// A picture as this host keeps it: frees its pixels and its references when released.
struct HostPicture : PictureObject {
  HostPicture() = default;
  HostPicture(const HostPicture&) = delete;
  HostPicture& operator=(const HostPicture&) = delete;
  ~HostPicture() override;
  void ReleaseResources() override;
  void FreePixels();
};

// The layout a desktop or GD picture is made with; Native resolved against the host.
struct PictureLayout {
  Storage storage = Storage::Bitmap;
  uint32_t alphaInfo = 2;
  uint32_t bitsPerPixel = 32;
  int64_t rowPadding = 0;
  uint32_t byteOrderBits = 0;
};

Storage ResolveStorage(const SimHost::State& state, Storage storage);
// The host's own layout for new pictures (newPicture, Constructor, masks).
PictureLayout NativeLayout(const SimHost::State& state);
// True when a picture of this size may be made: both at least 1, pixels within 4 GiB, and
// within what GD can hold for GD storage.
bool SizeServable(int64_t width, int64_t height, Storage storage);

// Gives `picture` pixels of `layout` filled with `fill` (throws std::bad_alloc or
// std::invalid_argument). Bytes beyond a bitmap row's last pixel hold 0xA5.
void AllocatePixels(PictureObject& picture, const PictureLayout& layout, int64_t width,
                    int64_t height, Rgba fill);
// A constructed picture: transparent black when it has an alpha channel, else opaque white.
std::unique_ptr<HostPicture> MakePicture(const PictureLayout& layout, int64_t width, int64_t height,
                                         bool hasAlphaChannel);
void Relabel(PictureObject& picture);

bool IsPremultiplied(const PictureObject& picture);
Rgba ReadStored(const PictureObject& picture, int64_t x, int64_t y);
void WriteStored(PictureObject& picture, int64_t x, int64_t y, Rgba colour);
inline Pixel ReadPixel(const PictureObject& picture, int64_t x, int64_t y) {
  return {ReadStored(picture, x, y), IsPremultiplied(picture)};
}
// Writes `pixel` converted to the picture's layout.
void WritePixel(PictureObject& picture, int64_t x, int64_t y, Pixel pixel);
Rgba Straight(Pixel pixel);

// Row memory whatever the row table answers now (nil rows included).
uint8_t* RealRow(const PictureObject& picture, int64_t y);

// Copies `source`'s rectangle onto `target`'s, nearest-neighbour, skipping pixels the source's
// mask hides; pixels outside either picture are left out.
void DrawInto(PictureObject& target, PictureObject& source, int64_t x, int64_t y, int64_t w,
              int64_t h, int64_t sx, int64_t sy, int64_t sw, int64_t sh);

// A Graphics object drawing into `picture` (holding a reference to it), with one reference.
Handle NewGraphics(PictureObject& picture);
// The functions of the two DrawPicture declarations: 8 doubles or 8 integers.
void* DrawPictureMethod(bool doubles);

// A new picture object with one reference, as the entry points hand them out.
Handle AdoptPicture(std::unique_ptr<HostPicture> picture);
// The picture's mask, made all black (everything shown) when missing and `create` is set.
PictureObject* MaskOf(PictureObject& picture, bool create);
void ReplaceMask(PictureObject& picture, PictureObject* mask, const char* where);

// The method a picture or Graphics object answers for `declaration`, or nil.
void* ObjectMethod(Object& object, const std::string& declaration);

}  // namespace simhost
