// Windows has no CoreGraphics, and a Windows library cannot reference functions that may be
// absent: every query is nil, so desktop pictures are refused as on any host that lacks them.
#include "platform/Platform.h"

namespace quillmark::platform {

BitmapContextFunctions SystemBitmapContextFunctions() {
  return BitmapContextFunctions{};
}

}  // namespace quillmark::platform
