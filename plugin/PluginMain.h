// The library's one exported function, called once by the host at load.
#pragma once

#include "host/HostRecords.h"

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver);

namespace quillmark {

extern const char* gpartname;            // this plug-in part's name, set at load
extern REALmoduleDefinition* NewModule;  // the registered module, when there is one

}  // namespace quillmark
