// The Windows targets are x86 only.
#include "platform/Platform.h"

namespace quillmark::platform {

ArmFeatures SystemArmFeatures() {
  return {};
}

}  // namespace quillmark::platform
