// The bitmap-context queries of a desktop picture, reached only where the system offers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/CoreGraphics.h"

namespace quillmark {

// What the plug-in reads from a locked picture's bitmap context.
struct BitmapContextFacts {
  uint8_t* data = nullptr;
  size_t width = 0;
  size_t height = 0;
  size_t bytesPerRow = 0;
  size_t bitsPerComponent = 0;  // 0 when the system cannot tell
  size_t bitsPerPixel = 0;
  uint32_t alphaInfo = 0;
  uint32_t bitmapInfo = 0;  // 0 when the system cannot tell
};

// Queries context; empty when a query it depends on is missing (none is called then).
std::optional<BitmapContextFacts> QueryBitmapContext(CGContextRef context);

// For tests: replaces the system's functions; nil restores them.
void OverrideBitmapContextFunctions(const BitmapContextFunctions* functions);

}  // namespace quillmark
