// Process-wide values read once at load.
#pragma once

#include <cstdint>

namespace quillmark {

// The host's version, such as 2018.02; 0.0 when the host does not tell it.
extern double rbversion;
// The SDK version number reported to the host and stamped into the definitions.
extern int32_t CurrentREALControlVersion;

}  // namespace quillmark
