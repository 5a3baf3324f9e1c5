// The module whose extension methods carry a class's methods, for hosts that take modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/HostRecords.h"

namespace quillmark {

// Where the module's records come from; everything handed over is never freed.
struct ModuleAllocator {
  void* (*zeroed)(size_t count, size_t size);  // zero-filled, like calloc; nil on failure
  void (*release)(void* block);
};
ModuleAllocator SystemAllocator();

// Builds the module "<class name><partName>ExtensionZRV": every method of the class (and its
// setter) as an extension method with flags OR 0x10, the given properties, the version
// stamped, flags fixed for rbversion. Nil when nothing is to be registered; the allocation
// warnings are logged whether or not debugging is on.
REALmoduleDefinition* BuildExtensionModule(const REALclassDefinition& cls, const char* partName,
                                           REALproperty* properties, size_t propertyCount,
                                           uint32_t version,
                                           ModuleAllocator allocator = SystemAllocator());

}  // namespace quillmark
