// Every arm64 CPU that macOS runs on has Advanced SIMD, the CRC32 instructions and PMULL.
#include "platform/Platform.h"

namespace quillmark::platform {

ArmFeatures SystemArmFeatures() {
#if defined(__aarch64__)
  return {true, true, true};
#else
  return {};
#endif
}

}  // namespace quillmark::platform
