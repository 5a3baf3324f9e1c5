/*
 * Keeps one atomic on/off flag behind a getter and a setter; any nonzero value switches it on.
 */
#include "plugin/Debugging.h"

#include "plugin/Log.h"

namespace quillmark {

std::atomic<bool> DebuggingEnabled{false};

RBBoolean getDebugging() {
  return DebuggingEnabled.load(std::memory_order_relaxed) ? 1 : 0;
}

void setDebugging(RBBoolean value) {
  DebuggingEnabled.store(value != 0, std::memory_order_relaxed);
}

}  // namespace quillmark
