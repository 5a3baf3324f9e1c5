// The bitmap-context queries: the system's (platform/), or a test's replacement.
#include "picture/BitmapContextQueries.h"

#include <atomic>

#include "platform/Platform.h"

namespace quillmark {
namespace {

// Reads the size, row length and pixel layout of a CGContextRef through a table of function
// pointers. QueryBitmapContext picks the table anew on each call, gOverride when it is set and the
// platform's otherwise, and checks the pointers it depends on before calling through any of them.
// The override is held by address, so its table must outlive its use here.
std::atomic<const BitmapContextFunctions*> gOverride{nullptr};

}  // namespace

void OverrideBitmapContextFunctions(const BitmapContextFunctions* functions) {
  gOverride.store(functions, std::memory_order_relaxed);
}

std::optional<BitmapContextFacts> QueryBitmapContext(CGContextRef context) {
  const BitmapContextFunctions* override = gOverride.load(std::memory_order_relaxed);
  // Copied by value, so the checks and the calls below use the same pointers.
  const BitmapContextFunctions f = override ? *override : platform::SystemBitmapContextFunctions();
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
