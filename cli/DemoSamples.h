// The demo's sample pictures, made in code: the same pixels on every host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simhost/SimHost.h"

namespace quillmark::cli {

struct Sample {
  std::string name;
  int64_t width = 0, height = 0;
  bool hasAlpha = false;
  std::vector<simhost::Rgba> pixels;  // row by row; colours premultiplied by alpha
};

// gradient, checker (with transparent squares), noise, and noise-edited (noise with a few
// small changes), in that order.
std::vector<Sample> DemoSamples();

// A new host picture of the host's own kind holding the sample; one reference, the caller's.
simhost::Handle MakePicture(simhost::SimHost& host, const Sample& sample);

}  // namespace quillmark::cli
