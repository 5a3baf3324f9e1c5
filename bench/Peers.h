// What a user would pick instead, as parts of a round: the blue bytes of each row gathered and
// CRCed by libdeflate or zlib, OpenCV's grey conversions and its difference count. One thread.
#pragma once

#include "bench/Pictures.h"
#include "bench/Rounds.h"

namespace bench {

Part LibdeflateGatherCrc(const PictureSet& set);
Part ZlibGatherCrc(const PictureSet& set);
// OpenCV's take the pictures' rows as one block: desktop pictures only.
Part OpenCvGray(const PictureSet& set);
Part OpenCvGrayRoundTrip(const PictureSet& set);
Part OpenCvCountDiff(const PictureSet& set);

}  // namespace bench
