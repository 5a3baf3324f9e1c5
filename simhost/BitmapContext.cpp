// The CoreGraphics bitmap-context queries, answered for the contexts of this host's desktop
// pictures. Exported, so that a plug-in loaded with dlopen binds its weak references to them.
#include <mutex>
#include <string>
#include <unordered_map>

#include "simhost/Pictures.h"

extern "C" {
struct CGContext;  // in this host, a BitmapContext
using CGContextRef = CGContext*;
}

namespace simhost {

namespace {

// Context address -> picture, for live bitmap pictures; guarded by the host's mutex.
std::unordered_map<const void*, const PictureObject*>& Contexts() {
  static std::unordered_map<const void*, const PictureObject*> contexts;
  return contexts;
}

// The context behind `context`, or nil after recording a host error. Querying a context whose
// picture is not locked is recorded too, though answered.
const BitmapContext* ContextOf(CGContextRef context, const char* where) {
  if (!context) {
    RecordError(std::string(where) + " on a nil context");
    return nullptr;
  }
  auto found = Contexts().find(context);
  if (found == Contexts().end()) {
    RecordError(std::string(where) + " on a context that is no live picture's");
    return nullptr;
  }
  if (found->second->lockCount < 1)
    RecordError(std::string(where) + " on the context of unlocked picture (" +
                found->second->label + ")");
  return &found->second->bitmap;
}

template <typename T, typename Read>
T Query(CGContextRef context, const char* where, Read read) {
  std::lock_guard lock(CurrentState().mutex);
  const BitmapContext* c = ContextOf(context, where);
  return c ? T(read(*c)) : T{};
}

}  // namespace

void RegisterContext(PictureObject* picture) {
  Contexts()[&picture->bitmap] = picture;
}

void UnregisterContext(const PictureObject* picture) {
  Contexts().erase(&picture->bitmap);
}

}  // namespace simhost

using simhost::BitmapContext;
using simhost::Query;

extern "C" {

void* CGBitmapContextGetData(CGContextRef context) {
  return Query<void*>(context, "CGBitmapContextGetData",
                      [](const BitmapContext& c) { return c.reportNilData ? nullptr : c.data; });
}
size_t CGBitmapContextGetWidth(CGContextRef context) {
  return Query<size_t>(context, "CGBitmapContextGetWidth",
                       [](const BitmapContext& c) { return c.reportedWidth.value_or(c.width); });
}
size_t CGBitmapContextGetHeight(CGContextRef context) {
  return Query<size_t>(context, "CGBitmapContextGetHeight",
                       [](const BitmapContext& c) { return c.reportedHeight.value_or(c.height); });
}
size_t CGBitmapContextGetBytesPerRow(CGContextRef context) {
  return Query<size_t>(context, "CGBitmapContextGetBytesPerRow", [](const BitmapContext& c) {
    return c.reportedBytesPerRow.value_or(c.bytesPerRow);
  });
}
size_t CGBitmapContextGetBitsPerComponent(CGContextRef context) {
  return Query<size_t>(context, "CGBitmapContextGetBitsPerComponent",
                       [](const BitmapContext& c) { return c.bitsPerComponent; });
}
size_t CGBitmapContextGetBitsPerPixel(CGContextRef context) {
  return Query<size_t>(context, "CGBitmapContextGetBitsPerPixel",
                       [](const BitmapContext& c) { return c.bitsPerPixel; });
}
uint32_t CGBitmapContextGetAlphaInfo(CGContextRef context) {
  return Query<uint32_t>(context, "CGBitmapContextGetAlphaInfo",
                         [](const BitmapContext& c) { return c.alphaInfo; });
}
uint32_t CGBitmapContextGetBitmapInfo(CGContextRef context) {
  return Query<uint32_t>(context, "CGBitmapContextGetBitmapInfo",
                         [](const BitmapContext& c) { return c.bitmapInfo; });
}

}  // extern "C"
