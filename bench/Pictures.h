// The pictures every row of one host kind times: seeded noise, a copy of it with about one pixel
// in ten changed, a picture to grey in place, a grey version of the noise as the input of
// greying what is grey already, and a destination for copies. At full size also the inputs that
// are hard for the fast paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "simhost/SimHost.h"

namespace bench {

// Inputs that are hard for the fast paths, each with its rows.
struct HardPictures {
  bool made = false;
  // shiftedB is shiftedA two levels brighter on every channel: every brightness difference
  // sits on the boundary of threshold 4.
  simhost::Handle shiftedA = nullptr, shiftedB = nullptr;
  // A photograph and its JPEG re-encoding at quality 90.
  simhost::Handle photo = nullptr, photoJpeg = nullptr;
  // Grey and colour runs of 1 to 64 pixels, alternating.
  simhost::Handle runs = nullptr;
  Rows rowsShiftedA, rowsShiftedB, rowsPhoto, rowsPhotoJpeg, rowsRuns;
};

struct PictureSet {
  int64_t width = 0, height = 0;
  std::string size;  // "3840x2160"
  int group = 0;     // layout group of the pictures' pixels
  simhost::Handle a = nullptr, b = nullptr, grey = nullptr, copy = nullptr, greyInput = nullptr;
  Rows rowsA, rowsB, rowsGrey, rowsCopy, rowsGreyInput;
  int64_t changedPixels = 0;       // pixels of b that differ from a in colour
  std::vector<uint8_t> bluePlane;  // the blue byte of every pixel of a, in row order
  HardPictures hard;

  int64_t pixels() const { return width * height; }
  int64_t bytes() const { return pixels() * 4; }
  // Small enough to stay in the caches from one call to the next.
  bool inCache() const { return bytes() <= (8 << 20); }
};

// Makes the set in the host's native storage (bitmap layout 2 on desktop, GD on console).
// The pictures stay referenced for the process's life.
PictureSet MakePictureSet(simhost::SimHost& host, int64_t width, int64_t height, uint64_t seed);
// Adds the hard inputs to a set; the photograph is tiled from photoPath.
void MakeHardPictures(simhost::SimHost& host, PictureSet& set, const std::string& photoPath,
                      uint64_t seed);

}  // namespace bench
