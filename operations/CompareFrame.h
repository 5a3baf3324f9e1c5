// The frame shared by the two comparisons: opening, checks, row walk, count and fraction.
#pragma once

#include <cstdint>

#include "host/HostRecords.h"

namespace quillmark {

// Counts the differing pixel pairs of one row of each picture.
using CountRowFn = int64_t (*)(const uint8_t* a, const uint8_t* b, int64_t width,
                               int64_t threshold);
// The row counter for the receiver's layout group and the given mode, or nil to refuse.
using ChooseCountRow = CountRowFn (*)(int layoutGroup, int64_t mode);

// The fraction of pixel pairs that the chosen counter counts, or 1.0 when the two pictures
// cannot be compared.
double CompareFrame(REALpictureStruct picture, REALpictureStruct other, RBInteger mode,
                    RBInteger threshold, ChooseCountRow choose);

}  // namespace quillmark
