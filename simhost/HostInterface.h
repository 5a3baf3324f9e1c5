// The plug-in interface as this host sees it, at the target's own widths: opaque handles, the
// C types of Boolean and Integer, the resolver, the picture type codes. The records the
// plug-in hands over are read at offsets of the host's own (simhost/RecordLayouts.h).
#pragma once

#include <cstdint>
#include <type_traits>

extern "C" {
struct REALobjectOpaque;  // any host object; never dereferenced by a plug-in
}

namespace simhost {

using Handle = REALobjectOpaque*;
using Bool8 = int8_t;  // the host's Boolean in C calls: 0 or 1
// The host's Integer: 64-bit on 64-bit targets, 32-bit on 32-bit ones.
using HostInteger = std::conditional_t<sizeof(void*) == 8, int64_t, int32_t>;
using HostProc = void (*)();
using Resolver = void* (*)(const char* entryPointName);
using PluginMain = void (*)(Resolver);

// Picture type codes of the picture description.
enum PictureType : uint32_t {
  kPictureUnknown = 0,
  kPictureGWorld = 4,
  kPictureWin32Dib = 5,
  kPictureCGBitmapContext = 8,
  kPictureGDCopy = 9,
  kPictureGDImagePtr = 10,
  kPictureGdiPlusBitmap = 11,
  kPictureCairoContext = 12,
};

}  // namespace simhost
