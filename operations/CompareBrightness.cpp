// CompareBrightnessZRV: the comparison frame with a per-mode brightness test.
#include "operations/CompareFrame.h"
#include "operations/Operations.h"
#include "operations/kernels/Kernels.h"

namespace quillmark {

namespace {
// Asked only after the layout check, so a bad mode fails even for pictures with no rows.
CountRowFn BrightnessCounter(int layoutGroup, int64_t mode) {
  if (static_cast<uint64_t>(mode) > 3) return nullptr;
  return Kernels().countBrightnessDiff[layoutGroup][mode];
}
}  // namespace

double CompareBrightnessZRV(REALpictureStruct picture, REALpictureStruct other, RBInteger mode,
                            RBInteger threshold) {
  return CompareFrame(picture, other, mode, threshold, &BrightnessCounter);
}

}  // namespace quillmark
