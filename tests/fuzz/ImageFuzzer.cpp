// Bytes as an image file through the strict decoders, at the tool's own pixel limit: each input
// is decoded or refused with a message naming it, never crashes, and a decoded picture has
// pixels within the limit.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/ImageCodecs.h"

constexpr int64_t kPixelLimit = simhost::kDefaultPixelLimit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  try {
    simhost::RgbaImage image = simhost::DecodeImage(bytes, "input", kPixelLimit);
    if (image.width < 1 || image.height < 1 || image.width * image.height > kPixelLimit) {
      std::fprintf(stderr, "image fuzzer: decoded %lld x %lld\n", (long long)image.width,
                   (long long)image.height);
      std::abort();
    }
    volatile uint8_t sink = image.pixels[size_t(image.width * image.height * 4 - 1)];
    (void)sink;
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).rfind("input: ", 0) != 0) {
      std::fprintf(stderr, "image fuzzer: message without the name: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}
