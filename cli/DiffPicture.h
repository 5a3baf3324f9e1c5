// A picture of where two pictures differ: the pixels that the comparison method counts, in red
// over a faded grey copy of A. The per-pixel tests are the methods' own, on the bytes as the
// host stores them, so the red pixels are exactly the ones the method counted.
#pragma once

#include <cstdint>

#include "simhost/ImageCodecs.h"
#include "simhost/SimHost.h"

namespace quillmark::cli {

struct DiffRule {
  bool brightness = false;  // CompareBrightnessZRV's test, else CompareZRV's
  int64_t mode = 0;         // brightness formula 0 to 3
  int64_t threshold = 0;
};

// A and B must be of one size and A's layout one the methods read; `redCount` gets the number
// of red pixels.
simhost::RgbaImage DiffPicture(simhost::SimHost& host, simhost::Handle a, simhost::Handle b,
                               const DiffRule& rule, int64_t& redCount);

// True when the methods can read A's layout (the tool's hosts always make such pictures).
bool DiffableLayout(const simhost::PictureInfo& info);

}  // namespace quillmark::cli
