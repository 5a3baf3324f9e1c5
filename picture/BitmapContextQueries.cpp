// The one file that references the CoreGraphics queries. Outside Apple systems they are weak
// references: the plug-in loads into a host without them, and then they read as nil.
#include "picture/BitmapContextQueries.h"

#include <atomic>

#ifndef __APPLE__
#pragma weak CGBitmapContextGetData
#pragma weak CGBitmapContextGetWidth
#pragma weak CGBitmapContextGetHeight
#pragma weak CGBitmapContextGetBytesPerRow
#pragma weak CGBitmapContextGetBitsPerComponent
#pragma weak CGBitmapContextGetBitsPerPixel
#pragma weak CGBitmapContextGetAlphaInfo
#pragma weak CGBitmapContextGetBitmapInfo
#endif

namespace quillmark {
namespace {

// Read at every use: a weak reference is nil until the symbol is there.
BitmapContextFunctions SystemFunctions() {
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

std::atomic<const BitmapContextFunctions*> gOverride{nullptr};

}  // namespace

void OverrideBitmapContextFunctions(const BitmapContextFunctions* functions) {
  gOverride.store(functions, std::memory_order_relaxed);
}

std::optional<BitmapContextFacts> QueryBitmapContext(CGContextRef context) {
  const BitmapContextFunctions* override = gOverride.load(std::memory_order_relaxed);
  const BitmapContextFunctions f = override ? *override : SystemFunctions();
  if (f.getData == nullptr || f.getWidth == nullptr || f.getHeight == nullptr ||
      f.getBytesPerRow == nullptr || f.getBitsPerPixel == nullptr || f.getAlphaInfo == nullptr) {
    return std::nullopt;
  }
  BitmapContextFacts facts;
  facts.data = static_cast<uint8_t*>(f.getData(context));
  facts.width = f.getWidth(context);
  facts.height = f.getHeight(context);
  facts.bytesPerRow = f.getBytesPerRow(context);
  facts.bitsPerPixel = f.getBitsPerPixel(context);
  facts.alphaInfo = f.getAlphaInfo(context);
  // These two are only logged.
  if (f.getBitsPerComponent) facts.bitsPerComponent = f.getBitsPerComponent(context);
  if (f.getBitmapInfo) facts.bitmapInfo = f.getBitmapInfo(context);
  return facts;
}

}  // namespace quillmark
