// On Apple systems the CoreGraphics queries come from the system's CoreGraphics, linked for real.
#include "platform/Platform.h"

namespace quillmark::platform {

BitmapContextFunctions SystemBitmapContextFunctions() {
  return BitmapContextFunctions{
      &CGBitmapContextGetData,
      &CGBitmapContextGetWidth,
      &CGBitmapContextGetHeight,
      &CGBitmapContextGetBytesPerRow,
      &CGBitmapContextGetBitsPerComponent,
      &CGBitmapContextGetBitsPerPixel,
      &CGBitmapContextGetAlphaInfo,
      &CGBitmapContextGetBitmapInfo,
  };
}

}  // namespace quillmark::platform
