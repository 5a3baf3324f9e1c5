// Windows reports the ARM extensions through IsProcessorFeaturePresent; every arm64 CPU that
// Windows runs on has Advanced SIMD.
#include <windows.h>

#include "platform/Platform.h"

namespace quillmark::platform {

ArmFeatures SystemArmFeatures() {
#if defined(__aarch64__)
  return {IsProcessorFeaturePresent(PF_ARM_NEON_INSTRUCTIONS_AVAILABLE) != 0,
          IsProcessorFeaturePresent(PF_ARM_V8_CRC32_INSTRUCTIONS_AVAILABLE) != 0,
          IsProcessorFeaturePresent(PF_ARM_V8_CRYPTO_INSTRUCTIONS_AVAILABLE) != 0};
#else
  return {};
#endif
}

}  // namespace quillmark::platform
