// Linux reports the CPU's features in the hardware capability bits of the auxiliary vector.
#include "platform/posix/ArmHwcap.h"

namespace quillmark::platform {

ArmFeatures SystemArmFeatures() {
#if defined(__aarch64__) || defined(__arm__)
  return ArmFeaturesFromHwcap(getauxval(AT_HWCAP));
#else
  return {};
#endif
}

}  // namespace quillmark::platform
