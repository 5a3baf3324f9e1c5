// Adjusts definition flag words to what the running host understands.
#pragma once

#include <cstdint>

#include "host/HostRecords.h"

namespace quillmark {

// The flag word f as a host of version hostVersion reads it.
uint32_t FixFlag(uint32_t f, double hostVersion);

// FixFlag with rbversion over every record; nil definitions or a count below 1 change nothing.
void FixFlags(REALmethodDefinition* definitions, int64_t count);
void FixFlags(REALproperty* definitions, int64_t count);

}  // namespace quillmark
