// Pictures of the emulated host: their pixel memory in every layout, and the SimHost calls
// through which tests make, inspect and change them.
#include "simhost/Pictures.h"

#include "simhost/ImageCodecs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace simhost {

// Bitmap contexts of live pictures, so that a stale context is told from a real one
// (simhost/BitmapContext.cpp).
void RegisterContext(PictureObject* picture);
void UnregisterContext(const PictureObject* picture);

namespace {

constexpr int64_t kMaxPixels = kMaxServablePixels;
constexpr uint8_t kPaddingByte = 0xA5;  // bytes beyond a row's last pixel

bool HasAlphaByte(uint32_t alphaInfo) {
  return alphaInfo >= 1 && alphaInfo <= 4;
}

const char* StorageName(const PictureObject& picture) {
  if (!picture.constructed) return "unconstructed";
  switch (picture.storage) {
    case Storage::Bitmap:
      return "bitmap";
    case Storage::GdPalette:
      return "gd palette";
    default:
      return "gd";
  }
}

// A new picture of at least this many bytes in all is filled around the caches, a smaller one
// through them. The choice goes by the whole picture, not by its rows, as memset's does: a host
// fills through the caches up to a fair part of the last-level cache and streams only above
// that, where the fill would only push out what the caller is about to read. So a picture that
// fits is found in the caches by whoever writes it next, as it would be on a real host.
constexpr size_t kStreamPictureBytes = size_t{8} << 20;

// Copies n bytes of a row that is not read soon; callers end with FinishStreaming.
void StreamRow(uint8_t* to, const uint8_t* from, size_t n) {
#if defined(__SSE2__)
  size_t i = std::min(n, (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16);
  std::memcpy(to, from, i);
  for (; i + 16 <= n; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  std::memcpy(to + i, from + i, n - i);
#else
  std::memcpy(to, from, n);
#endif
}

void FinishStreaming() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Copies row 0 of n bytes to rows 1 to count - 1; rows(y) gives row y.
template <class RowOf>
void RepeatFirstRow(RowOf rows, size_t count, size_t n) {
  const uint8_t* first = rows(0);
  if (count < kStreamPictureBytes / (n > 0 ? n : 1)) {
    for (size_t y = 1; y < count; ++y) std::memcpy(rows(y), first, n);
    return;
  }
  for (size_t y = 1; y < count; ++y) StreamRow(rows(y), first, n);
  FinishStreaming();
}

// Copies the first pixel of a row of width pixels to all the others, doubling what is done.
void RepeatFirstPixel(uint8_t* row, size_t bytesPerPixel, size_t width) {
  const size_t total = bytesPerPixel * width;
  for (size_t done = bytesPerPixel; done < total; done *= 2)
    std::memcpy(row + done, row, std::min(done, total - done));
}

// The byte every byte of a bitmap's rows holds, if one does: its first pixel (written already)
// has one byte throughout, and any padding holds that byte too.
std::optional<uint8_t> SingleFillByte(const BitmapContext& b) {
  const size_t bytesPerPixel = b.bitsPerPixel / 8;
  if (b.width == 0) return kPaddingByte;
  const uint8_t byte = b.data[0];
  for (size_t i = 1; i < bytesPerPixel; ++i)
    if (b.data[i] != byte) return std::nullopt;
  if (b.bytesPerRow > bytesPerPixel * b.width && byte != kPaddingByte) return std::nullopt;
  return byte;
}

void FillBitmap(PictureObject& picture, Rgba fill) {
  BitmapContext& b = picture.bitmap;
  size_t bytesPerPixel = b.bitsPerPixel / 8;
  uint8_t* first = b.data;
  if (b.height == 0) return;
  if (picture.width > 0) WritePixel(picture, 0, 0, {fill, false});
  // One value throughout (transparent pixels, opaque white) in a picture that fits: the host's
  // memset of the block. A larger one is streamed still: memset writes it through the caches,
  // whose lines are then written back while the caller writes the picture.
  const size_t bytes = b.bytesPerRow * b.height;
  if (std::optional<uint8_t> byte = SingleFillByte(b); byte && bytes < kStreamPictureBytes) {
    std::memset(first, *byte, bytes);
    return;
  }
  if (picture.width > 0) RepeatFirstPixel(first, bytesPerPixel, b.width);
  std::memset(first + bytesPerPixel * b.width, kPaddingByte,
              b.bytesPerRow - bytesPerPixel * b.width);
  RepeatFirstRow([&](size_t y) { return first + y * b.bytesPerRow; }, b.height, b.bytesPerRow);
}

// A true-colour GD image with every pixel `fill`. gd zeroes each row it allocates, so the image
// is made with one row and the others are added here, each written once.
gdImagePtr NewFilledTrueColor(PictureObject& picture, int64_t width, int64_t height, Rgba fill) {
  gdImagePtr im = gdImageCreateTrueColor(int(width), 1);
  if (!im) throw std::bad_alloc();
  picture.gd = im;
  WriteStored(picture, 0, 0, fill);
  RepeatFirstPixel(reinterpret_cast<uint8_t*>(im->tpixels[0]), 4, size_t(width));
  // gd allocates with malloc and frees each of its sy rows, then the row table, with free.
  auto** rows = static_cast<int**>(std::realloc(im->tpixels, sizeof(int*) * size_t(height)));
  if (!rows) {
    gdImageDestroy(im);
    picture.gd = nullptr;
    throw std::bad_alloc();
  }
  im->tpixels = rows;
  const size_t n = size_t(width) * 4;
  for (int64_t y = 1; y < height; ++y) {
    rows[y] = static_cast<int*>(std::malloc(n));
    if (!rows[y]) {
      im->sy = int(y);
      gdImageDestroy(im);
      picture.gd = nullptr;
      throw std::bad_alloc();
    }
  }
  im->sy = int(height);
  im->cy2 = im->sy - 1;
  RepeatFirstRow([rows](size_t y) { return reinterpret_cast<uint8_t*>(rows[y]); }, size_t(height),
                 n);
  return im;
}

PictureObject& LivePicture(Handle handle, const char* where) {
  PictureObject* picture = LookUpPicture(handle, where);
  if (!picture) throw HostError(std::string(where) + ": not a live picture");
  return *picture;
}

PictureObject& ConstructedPicture(Handle handle, const char* where) {
  PictureObject& picture = LivePicture(handle, where);
  if (!picture.constructed) throw HostError(std::string(where) + ": picture is not constructed");
  return picture;
}

void CheckInside(const PictureObject& picture, int64_t x, int64_t y, const char* where) {
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
    throw std::out_of_range(std::string(where) + ": pixel " + std::to_string(x) + ", " +
                            std::to_string(y) + " outside the picture");
}

}  // namespace

void HostPicture::FreePixels() {
  UnregisterContext(this);
  if (gd) {
    for (auto& [y, row] : nilRows) {
      if (gd->trueColor)
        gd->tpixels[y] = row;
      else
        gd->pixels[y] = reinterpret_cast<unsigned char*>(row);
    }
    nilRows.clear();
    gdImageDestroy(gd);
    gd = nullptr;
  }
  std::free(bitmap.data);
  bitmap.data = nullptr;
}

HostPicture::~HostPicture() {
  FreePixels();
}

void HostPicture::ReleaseResources() {
  FreePixels();
  PictureObject* oldMask = mask;
  PictureObject* oldBest = bestRepresentation;
  mask = bestRepresentation = nullptr;
  // Freed already only when the host goes and frees everything.
  if (oldMask && !oldMask->freed) DropReference(oldMask, "picture release (mask)");
  if (oldBest && !oldBest->freed) DropReference(oldBest, "picture release (best representation)");
}

Storage ResolveStorage(const SimHost::State& state, Storage storage) {
  if (storage != Storage::Native) return storage;
  return state.config.app == AppKind::Desktop ? Storage::Bitmap : Storage::Gd;
}

PictureLayout NativeLayout(const SimHost::State& state) {
  PictureLayout layout;
  layout.storage = ResolveStorage(state, Storage::Native);
  layout.alphaInfo = state.config.desktopAlphaInfo;
  return layout;
}

bool SizeServable(int64_t width, int64_t height, Storage) {
  // 2^30 pixels also keeps either side within GD's int sizes.
  return width >= 1 && height >= 1 && width <= kMaxPixels / height;
}

void AllocatePixels(PictureObject& picture, const PictureLayout& layout, int64_t width,
                    int64_t height, Rgba fill) {
  // Tests may make empty bitmaps (0 rows or 0 columns); GD makes no empty images.
  const bool emptyBitmap =
      layout.storage == Storage::Bitmap && width >= 0 && height >= 0 && (width == 0 || height == 0);
  if (!emptyBitmap && !SizeServable(width, height, layout.storage))
    throw std::invalid_argument("picture size " + std::to_string(width) + "x" +
                                std::to_string(height) + " cannot be served");
  picture.storage = layout.storage;
  picture.width = width;
  picture.height = height;
  switch (layout.storage) {
    case Storage::Bitmap: {
      if (layout.alphaInfo > 7) throw std::invalid_argument("alpha-info code above 7");
      if (layout.bitsPerPixel != 32 && layout.bitsPerPixel != 24)
        throw std::invalid_argument("bitmaps have 32 or 24 bits per pixel");
      if (layout.rowPadding < 0 || layout.rowPadding > 4096)
        throw std::invalid_argument("row padding outside 0..4096");
      BitmapContext& b = picture.bitmap;
      b.width = size_t(width);
      b.height = size_t(height);
      b.bitsPerComponent = 8;
      b.bitsPerPixel = layout.bitsPerPixel;
      b.bytesPerRow = size_t(width) * (layout.bitsPerPixel / 8) + size_t(layout.rowPadding);
      b.alphaInfo = layout.alphaInfo;
      b.bitmapInfo = layout.alphaInfo | layout.byteOrderBits;
      size_t bytes;  // padded rows can reach beyond a 32-bit size
      if (__builtin_mul_overflow(b.bytesPerRow, b.height, &bytes)) throw std::bad_alloc();
      b.data = static_cast<uint8_t*>(std::malloc(std::max<size_t>(1, bytes)));
      if (!b.data) throw std::bad_alloc();
      FillBitmap(picture, fill);
      RegisterContext(&picture);
      break;
    }
    case Storage::Gd: {
      picture.gd = NewFilledTrueColor(picture, width, height, fill);
      break;
    }
    case Storage::GdPalette: {
      picture.gd = gdImageCreate(int(width), int(height));
      if (!picture.gd) throw std::bad_alloc();
      // Colour 0, which every pixel of a new palette image holds.
      gdImageColorAllocateAlpha(picture.gd, fill.r, fill.g, fill.b, NarrowToGdAlpha(fill.a));
      break;
    }
    case Storage::Native:
      throw std::invalid_argument("storage not resolved");
  }
  picture.constructed = true;
  Relabel(picture);
}

std::unique_ptr<HostPicture> MakePicture(const PictureLayout& layout, int64_t width, int64_t height,
                                         bool hasAlphaChannel) {
  auto picture = std::make_unique<HostPicture>();
  picture->hasAlphaChannel = hasAlphaChannel;
  AllocatePixels(*picture, layout, width, height,
                 hasAlphaChannel ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 255});
  return picture;
}

void Relabel(PictureObject& picture) {
  picture.label = picture.constructed
                      ? std::to_string(picture.width) + "x" + std::to_string(picture.height) + " " +
                            StorageName(picture)
                      : StorageName(picture);
}

bool IsPremultiplied(const PictureObject& picture) {
  return picture.storage == Storage::Bitmap && picture.bitmap.bitsPerPixel == 32 &&
         (picture.bitmap.alphaInfo == 1 || picture.bitmap.alphaInfo == 2);
}

uint8_t* RealRow(const PictureObject& picture, int64_t y) {
  if (picture.storage == Storage::Bitmap)
    return picture.bitmap.data + y * picture.bitmap.bytesPerRow;
  auto nil = picture.nilRows.find(y);
  if (nil != picture.nilRows.end()) return reinterpret_cast<uint8_t*>(nil->second);
  return picture.gd->trueColor ? reinterpret_cast<uint8_t*>(picture.gd->tpixels[y])
                               : picture.gd->pixels[y];
}

Rgba ReadStored(const PictureObject& picture, int64_t x, int64_t y) {
  const uint8_t* row = RealRow(picture, y);
  switch (picture.storage) {
    case Storage::Bitmap: {
      if (picture.bitmap.bitsPerPixel == 24) {
        const uint8_t* p = row + 3 * x;
        return {p[0], p[1], p[2], 255};
      }
      const uint8_t* p = row + 4 * x;
      switch (picture.bitmap.alphaInfo) {
        case 1:
        case 3:
          return {p[0], p[1], p[2], p[3]};
        case 2:
        case 4:
          return {p[1], p[2], p[3], p[0]};
        case 6:
          return {p[1], p[2], p[3], 255};
        case 7:
          return {0, 0, 0, p[3]};
        default:  // 0, 5
          return {p[0], p[1], p[2], 255};
      }
    }
    case Storage::GdPalette: {
      int i = row[x];
      const gdImage& g = *picture.gd;
      return {uint8_t(g.red[i]), uint8_t(g.green[i]), uint8_t(g.blue[i]), WidenGdAlpha(g.alpha[i])};
    }
    default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), WidenGdAlpha((v >> 24) & 0x7F)};
    }
  }
}

void WriteStored(PictureObject& picture, int64_t x, int64_t y, Rgba c) {
  uint8_t* row = RealRow(picture, y);
  switch (picture.storage) {
    case Storage::Bitmap: {
      if (picture.bitmap.bitsPerPixel == 24) {
        uint8_t* p = row + 3 * x;
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
        return;
      }
      uint8_t* p = row + 4 * x;
      uint32_t code = picture.bitmap.alphaInfo;
      uint8_t a = HasAlphaByte(code) ? c.a : 255;
      switch (code) {
        case 2:
        case 4:
        case 6:
          p[0] = a, p[1] = c.r, p[2] = c.g, p[3] = c.b;
          return;
        case 7:
          p[0] = p[1] = p[2] = 0, p[3] = c.a;
          return;
        default:  // 0, 1, 3, 5
          p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = a;
          return;
      }
    }
    case Storage::GdPalette:
      row[x] = uint8_t(gdImageColorResolveAlpha(picture.gd, c.r, c.g, c.b, NarrowToGdAlpha(c.a)));
      return;
    default: {
      uint32_t v =
          uint32_t(NarrowToGdAlpha(c.a)) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
      std::memcpy(row + 4 * x, &v, 4);
      return;
    }
  }
}

Rgba Straight(Pixel pixel) {
  Rgba c = pixel.colour;
  if (pixel.premultiplied)
    c = {Unpremultiply(c.r, c.a), Unpremultiply(c.g, c.a), Unpremultiply(c.b, c.a), c.a};
  return c;
}

void WritePixel(PictureObject& picture, int64_t x, int64_t y, Pixel pixel) {
  Rgba c = pixel.colour;
  bool premultiplied = IsPremultiplied(picture);
  if (pixel.premultiplied && !premultiplied)
    c = Straight(pixel);
  else if (!pixel.premultiplied && premultiplied)
    c = {Premultiply(c.r, c.a), Premultiply(c.g, c.a), Premultiply(c.b, c.a), c.a};
  WriteStored(picture, x, y, c);
}

Handle AdoptPicture(std::unique_ptr<HostPicture> picture) {
  return Adopt(std::move(picture));
}

PictureObject* MaskOf(PictureObject& picture, bool create) {
  if (picture.mask || !create || !picture.constructed) return picture.mask;
  auto mask = std::make_unique<HostPicture>();
  AllocatePixels(*mask, NativeLayout(CurrentState()), picture.width, picture.height,
                 Rgba{0, 0, 0, 255});
  PictureObject* made = mask.get();
  AdoptPicture(std::move(mask));  // that reference is the picture's
  picture.mask = made;
  return made;
}

void ReplaceMask(PictureObject& picture, PictureObject* mask, const char* where) {
  if (mask) AddReference(mask);
  PictureObject* old = picture.mask;
  picture.mask = mask;
  if (old) DropReference(old, where);
}

std::unique_ptr<PictureObject> NewUnconstructedPicture() {
  auto picture = std::make_unique<HostPicture>();
  picture->constructed = false;
  Relabel(*picture);
  return picture;
}

// SimHost's picture calls.

Handle SimHost::NewPicture(const PictureSpec& spec) {
  std::lock_guard lock(state_->mutex);
  PictureLayout layout;
  layout.storage = ResolveStorage(*state_, spec.storage);
  layout.alphaInfo = spec.alphaInfo.value_or(state_->config.desktopAlphaInfo);
  layout.bitsPerPixel = spec.bitsPerPixel;
  layout.rowPadding = spec.rowPadding;
  layout.byteOrderBits = spec.byteOrderBits;
  auto picture = MakePicture(layout, spec.width, spec.height, spec.hasAlphaChannel);
  picture->kind = spec.kind;
  picture->verticalResolution = spec.verticalResolution;
  picture->horizontalResolution = spec.horizontalResolution;
  return AdoptPicture(std::move(picture));
}

PictureInfo SimHost::Info(Handle handle) const {
  std::lock_guard lock(state_->mutex);
  const PictureObject& p = LivePicture(handle, "Info");
  PictureInfo info;
  info.width = p.width;
  info.height = p.height;
  info.storage = p.storage;
  if (p.storage == Storage::Bitmap) {
    info.alphaInfo = p.bitmap.alphaInfo;
    info.bitsPerPixel = uint32_t(p.bitmap.bitsPerPixel);
    info.rowBytes = int64_t(p.bitmap.bytesPerRow);
  } else {
    info.bitsPerPixel = p.storage == Storage::GdPalette ? 8 : 32;
    info.rowBytes = p.storage == Storage::Gd ? 4 * p.width : p.width;
  }
  info.hasAlphaChannel = p.hasAlphaChannel;
  info.kind = p.kind;
  info.verticalResolution = p.verticalResolution;
  info.horizontalResolution = p.horizontalResolution;
  info.mask = p.mask ? HandleOf(p.mask) : nullptr;
  info.lockCount = p.lockCount;
  info.clearCacheCount = p.clearCacheCount;
  info.bestRepresentationRequests = p.bestRepresentationRequests;
  return info;
}

Rgba SimHost::GetPixel(Handle handle, int64_t x, int64_t y) const {
  std::lock_guard lock(state_->mutex);
  const PictureObject& p = ConstructedPicture(handle, "GetPixel");
  CheckInside(p, x, y, "GetPixel");
  return ReadStored(p, x, y);
}

void SimHost::SetPixel(Handle handle, int64_t x, int64_t y, Rgba colour) {
  std::lock_guard lock(state_->mutex);
  PictureObject& p = ConstructedPicture(handle, "SetPixel");
  CheckInside(p, x, y, "SetPixel");
  WriteStored(p, x, y, colour);
}

uint8_t* SimHost::RowAddress(Handle handle, int64_t y) {
  std::lock_guard lock(state_->mutex);
  PictureObject& p = ConstructedPicture(handle, "RowAddress");
  CheckInside(p, 0, y, "RowAddress");
  return RealRow(p, y);
}

void SimHost::SetMask(Handle handle, Handle maskHandle) {
  std::lock_guard lock(state_->mutex);
  PictureObject& p = ConstructedPicture(handle, "SetMask");
  PictureObject* mask = nullptr;
  if (maskHandle) {
    mask = &ConstructedPicture(maskHandle, "SetMask");
    if (mask->width != p.width || mask->height != p.height)
      throw std::invalid_argument("SetMask: the mask differs in size from the picture");
  }
  ReplaceMask(p, mask, "SetMask");
}

void SimHost::SetBestRepresentation(Handle handle, Handle bestHandle) {
  std::lock_guard lock(state_->mutex);
  PictureObject& p = LivePicture(handle, "SetBestRepresentation");
  PictureObject* best = bestHandle ? &LivePicture(bestHandle, "SetBestRepresentation") : nullptr;
  if (best) AddReference(best);
  PictureObject* old = p.bestRepresentation;
  p.bestRepresentation = best;
  if (old) DropReference(old, "SetBestRepresentation");
}

void SimHost::WithholdProperty(Handle handle, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  LivePicture(handle, "WithholdProperty").withheldProperties.insert(name);
}

void SimHost::WithholdMethod(Handle handle, const std::string& declaration) {
  std::lock_guard lock(state_->mutex);
  LivePicture(handle, "WithholdMethod").withheldMethods.insert(declaration);
}

void SimHost::RefuseLock(Handle handle, bool refuse) {
  std::lock_guard lock(state_->mutex);
  LivePicture(handle, "RefuseLock").refuseLock = refuse;
}

void SimHost::SetLockFault(Handle handle, const LockFault& fault) {
  std::lock_guard lock(state_->mutex);
  PictureObject& p = LivePicture(handle, "SetLockFault");
  if (p.lockCount > 0) throw std::logic_error("SetLockFault: the picture is locked");
  p.lockFault = fault;
  p.bitmap.reportedWidth = fault.contextWidth;
  p.bitmap.reportedHeight = fault.contextHeight;
  p.bitmap.reportedBytesPerRow = fault.contextBytesPerRow;
  p.bitmap.reportNilData = fault.nilContextData;
}

void SimHost::SetNilRow(Handle handle, int64_t y) {
  std::lock_guard lock(state_->mutex);
  PictureObject& p = ConstructedPicture(handle, "SetNilRow");
  if (!p.gd) throw std::invalid_argument("SetNilRow: not a GD picture");
  CheckInside(p, 0, y, "SetNilRow");
  if (p.nilRows.count(y)) return;
  if (p.gd->trueColor) {
    p.nilRows[y] = p.gd->tpixels[y];
    p.gd->tpixels[y] = nullptr;
  } else {
    p.nilRows[y] = reinterpret_cast<int*>(p.gd->pixels[y]);
    p.gd->pixels[y] = nullptr;
  }
}

}  // namespace simhost
