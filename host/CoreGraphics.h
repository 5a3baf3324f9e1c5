// The CoreGraphics bitmap-context queries that desktop pictures are read through.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
struct CGContext;
using CGContextRef = CGContext*;

void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
size_t CGBitmapContextGetBitsPerComponent(CGContextRef context);
size_t CGBitmapContextGetBitsPerPixel(CGContextRef context);
uint32_t CGBitmapContextGetAlphaInfo(CGContextRef context);
uint32_t CGBitmapContextGetBitmapInfo(CGContextRef context);
}

namespace quillmark {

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

}  // namespace quillmark

// Alpha-info codes of a bitmap context.
enum : uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGImageAlphaOnly = 7,
  kCGBitmapAlphaInfoMask = 0x1F,
  kCGBitmapByteOrderMask = 0x7000,
};
