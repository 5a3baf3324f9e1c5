// The ARM features that Linux's hardware capability bits (AT_HWCAP) report, as a function of
// the bits alone, so that every combination can be tried on any CPU.
#pragma once

#include <sys/auxv.h>

#include "platform/Platform.h"

namespace quillmark::platform {

#if defined(__aarch64__)
constexpr ArmFeatures ArmFeaturesFromHwcap(unsigned long bits) {
  return {(bits & HWCAP_ASIMD) != 0, (bits & HWCAP_CRC32) != 0, (bits & HWCAP_PMULL) != 0};
}
#elif defined(__arm__)
// NEON counts only with VFPv3 and its 32 double registers; CRC32 and PMULL are arm64's.
constexpr ArmFeatures ArmFeaturesFromHwcap(unsigned long bits) {
  constexpr unsigned long neon = HWCAP_ARM_NEON | HWCAP_ARM_VFPv3 | HWCAP_ARM_VFPD32;
  return {(bits & neon) == neon, false, false};
}
#endif

}  // namespace quillmark::platform
