// Outside Apple systems the CoreGraphics queries are weak references: the plug-in loads into a
// host without them, and then they read as nil. A host that defines them (the emulated host)
// binds them when it loads the plug-in. This is the only file that names them.
#include "platform/Platform.h"

#pragma weak CGBitmapContextGetData
#pragma weak CGBitmapContextGetWidth
#pragma weak CGBitmapContextGetHeight
#pragma weak CGBitmapContextGetBytesPerRow
#pragma weak CGBitmapContextGetBitsPerComponent
#pragma weak CGBitmapContextGetBitsPerPixel
#pragma weak CGBitmapContextGetAlphaInfo
#pragma weak CGBitmapContextGetBitmapInfo

namespace quillmark::platform {

// Read at every use: a weak reference is nil until the symbol is there.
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
