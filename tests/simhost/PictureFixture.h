// The picture entry points as the plug-in reaches them, for the host's picture tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CoreTestSupport.h"
#include "host/HostRecords.h"

namespace picturetest {

using coretest::EntryPoint;
using simhost::Handle;

// The plug-in starts once per process; its resolver serves whichever host lives now. The host
// that lives already starts it, or else a throwaway one, so that each test may make the hosts
// it needs, one after another.
inline void StartOnce(simhost::SimHost* living = nullptr) {
  if (coretest::gResolver) return;
  if (living) {
    coretest::Start(*living);
    return;
  }
  simhost::SimHost starter;
  coretest::Start(starter);
}

inline Handle NewPicture(int64_t w, int64_t h, int64_t depth = 32) {
  using I = simhost::HostInteger;
  return EntryPoint<Handle(I, I, I)>("newPicture")(I(w), I(h), I(depth));
}
inline RBBoolean Lock(Handle p, REALpictureDescription* d, uint32_t type) {
  return EntryPoint<RBBoolean(Handle, REALpictureDescription*, uint32_t)>(
      "REALLockPictureDescription")(p, d, type);
}
inline void Unlock(Handle p) {
  EntryPoint<void(Handle)>("unlockPictureDescription")(p);
}
inline Handle Graphics(Handle p) {
  return EntryPoint<Handle(Handle)>("pluginPictureGraphicsGetter")(p);
}
inline Handle GetMask(Handle p, bool create) {
  return EntryPoint<Handle(Handle, RBBoolean)>("REALGetPictureMask")(p, create);
}
inline void* LoadMethod(Handle object, const char* declaration) {
  return EntryPoint<void*(Handle, const char*)>("REALLoadObjectMethod")(object, declaration);
}
template <typename Fn>
Fn* Method(Handle object, const char* declaration) {
  return reinterpret_cast<Fn*>(LoadMethod(object, declaration));
}

inline const char* const kDrawDoubles =
    "DrawPicture(Image as Picture, x as Double, y as Double, w as Double, h as Double, "
    "sx as Double = 0, sy as Double = 0, sw as Double = -10000, sh as Double = -10000)";
inline const char* const kDrawIntegers =
    "DrawPicture(Image as Picture, x as Integer, y as Integer, w as Integer, h as Integer, "
    "sx as Integer = 0, sy as Integer = 0, sw as Integer = -10000, sh as Integer = -10000)";
inline const char* const kConstructor = "Constructor(width as integer, height as integer)";
inline const char* const kBest =
    "BestRepresentation(width As Integer, height As Integer, scale As Double) As Picture";
inline const char* const kMaskGetter = "Mask(create As Boolean = True) As Picture";
inline const char* const kMaskSetter = "Mask(assigns newMask As Picture)";

using DrawDoubles = void(Handle, Handle, double, double, double, double, double, double, double,
                         double);
using simhost::HostInteger;
using DrawIntegers = void(Handle, Handle, HostInteger, HostInteger, HostInteger, HostInteger,
                          HostInteger, HostInteger, HostInteger, HostInteger);

// Draws `source` into `target` through target's Graphics and the DrawPicture form of a host of
// this time (the Double one).
inline void Draw(Handle target, Handle source, int64_t x, int64_t y, int64_t w, int64_t h,
                 int64_t sx, int64_t sy, int64_t sw, int64_t sh) {
  Handle g = Graphics(target);
  ASSERT_NE(g, nullptr);
  auto* draw = Method<DrawDoubles>(g, kDrawDoubles);
  ASSERT_NE(draw, nullptr);
  draw(g, source, double(x), double(y), double(w), double(h), double(sx), double(sy), double(sw),
       double(sh));
  coretest::Unlock(g);
}

inline std::string Text(simhost::Rgba c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a) + ")";
}

}  // namespace picturetest

namespace simhost {
inline void PrintTo(const Rgba& c, std::ostream* os) {
  *os << picturetest::Text(c);
}
}  // namespace simhost
