// The pictures every row of one host kind times: seeded noise, a copy of it with about one pixel
// in ten changed, a picture to grey in place, a grey version of the noise as the input of
// greying what is grey already, and a destination for copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "simhost/SimHost.h"

namespace bench {

struct PictureSet {
  int64_t width = 0, height = 0;
  std::string size;  // "3840x2160"
  int group = 0;     // layout group of the pictures' pixels
  simhost::Handle a = nullptr, b = nullptr, grey = nullptr, copy = nullptr, greyInput = nullptr;
  Rows rowsA, rowsB, rowsGrey, rowsCopy, rowsGreyInput;
  int64_t changedPixels = 0;       // pixels of b that differ from a in colour
  std::vector<uint8_t> bluePlane;  // the blue byte of every pixel of a, in row order

  int64_t pixels() const { return width * height; }
  int64_t bytes() const { return pixels() * 4; }
};

// Makes the set in the host's native storage (bitmap layout 2 on desktop, GD on console).
// The pictures stay referenced for the process's life.
PictureSet MakePictureSet(simhost::SimHost& host, int64_t width, int64_t height, uint64_t seed);

}  // namespace bench
