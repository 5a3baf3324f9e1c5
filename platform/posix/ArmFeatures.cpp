// Linux reports the CPU's features in the hardware capability bits of the auxiliary vector.
#include <sys/auxv.h>

#include "platform/Platform.h"

namespace quillmark::platform {

ArmFeatures SystemArmFeatures() {
#if defined(__aarch64__)
  const unsigned long bits = getauxval(AT_HWCAP);
  return {(bits & HWCAP_ASIMD) != 0, (bits & HWCAP_CRC32) != 0, (bits & HWCAP_PMULL) != 0};
#elif defined(__arm__)
  constexpr unsigned long neon = HWCAP_ARM_NEON | HWCAP_ARM_VFPv3 | HWCAP_ARM_VFPD32;
  return {(getauxval(AT_HWCAP) & neon) == neon, false, false};
#else
  return {};
#endif
}

}  // namespace quillmark::platform
