// The module's hidden shared property "Debugging", which switches the debug log.
#pragma once

#include "host/HostRecords.h"

namespace quillmark {

RBBoolean getDebugging();
void setDebugging(RBBoolean value);

}  // namespace quillmark
