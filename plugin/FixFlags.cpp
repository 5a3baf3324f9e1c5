/*
 * Rewrites flag bits according to the host's version, with one shared loop behind both FixFlags
 * overloads. A second pass over the same flags changes nothing more.
 */
#include "plugin/FixFlags.h"

#include "plugin/PluginState.h"

namespace quillmark {

// On host 2018.02, 0x308 becomes 0x4, but 0x708 stays because the mask also tests 0x400.
uint32_t FixFlag(uint32_t f, double hostVersion) {
  // Older hosts know the 0x308 form only as the plain 0x4 flag.
  if (hostVersion < 2020.02 && (f & 0x708u) == 0x308u) f = (f & ~0x30Cu) | 0x4u;
  // The bit goes on every host: 0x40000 becomes 0x4 on 2018.02 and 0 on 2009.
  if (f & 0x40000u) {
    f &= ~0x40000u;
    if (hostVersion >= 2010.029) f |= 0x4u;
  }
  return f;
}

namespace {
template <typename Record, uint32_t Record::*Flags>
void FixFlagWords(Record* definitions, int64_t count) {
  if (definitions == nullptr) return;
  for (int64_t i = 0; i < count; ++i) {
    definitions[i].*Flags = FixFlag(definitions[i].*Flags, rbversion);
  }
}
}  // namespace

void FixFlags(REALmethodDefinition* definitions, int64_t count) {
  FixFlagWords<REALmethodDefinition, &REALmethodDefinition::mFlags>(definitions, count);
}

void FixFlags(REALproperty* definitions, int64_t count) {
  FixFlagWords<REALproperty, &REALproperty::flags>(definitions, count);
}

}  // namespace quillmark
