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

// The query functions in use; any of them may be nil where the system lacks it.
struct BitmapContextFunctions {
  void* (*getData)(CGContextRef);
  size_t (*getWidth)(CGContextRef);
  size_t (*getHeight)(CGContextRef);
  size_t (*getBytesPerRow)(CGContextRef);
  size_t (*getBitsPerComponent)(CGContextRef);
  size_t (*getBitsPerPixel)(CGContextRef);
  uint32_t (*getAlphaInfo)(CGContextRef);
  uint32_t (*getBitmapInfo)(CGContextRef);
};

// Queries context; empty when a query it depends on is missing (none is called then).
std::optional<BitmapContextFacts> QueryBitmapContext(CGContextRef context);

// For tests: replaces the system's functions; nil restores them.
void OverrideBitmapContextFunctions(const BitmapContextFunctions* functions);

}  // namespace quillmark
