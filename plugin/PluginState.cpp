/*
 * Defines the two version values, both zero until REALPluginMain runs.
 */
#include "plugin/PluginState.h"

namespace quillmark {

double rbversion = 0.0;
int32_t CurrentREALControlVersion = 0;

}  // namespace quillmark
