/*
 * Turns a class definition into a module definition whose extension methods call the class's
 * functions. BuildExtensionModule counts functions and setters, allocates an array of that size,
 * then has each declaration rewritten into one shared buffer and copied from there, and last
 * adjusts the flags. The blocks come from the given allocator and are released again if a later
 * allocation fails; on success the module keeps them. The properties are not copied: the module
 * points at the caller's array, whose flags change in place.
 */
#include "plugin/ExtensionModule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/ExtensionDeclaration.h"
#include "plugin/FixFlags.h"
#include "plugin/Log.h"

namespace quillmark {
namespace {

constexpr size_t kModuleNameSize = 100;

// The extra zeroed byte ends the string, so only the characters are copied. Text must not be nil,
// because strlen reads it.
char* Copy(const char* text, const ModuleAllocator& allocator) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(allocator.zeroed(length + 1, 1));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// Frees the declaration copies and the array but not the attributes, which the entries share with
// the class's own records.
void ReleaseMethods(REALmethodDefinition* methods, size_t count, const ModuleAllocator& allocator) {
  for (size_t i = 0; i < count; ++i) {
    allocator.release(const_cast<char*>(methods[i].declaration));
  }
  allocator.release(methods);
}

// Marks definitions that name none of the bits 0xF0.
template <typename Record, uint32_t Record::*Flags>
void DefaultScope(Record* records, size_t count) {
  for (size_t i = 0; records != nullptr && i < count; ++i) {
    // A flag word of 0 becomes 0x40, while 0x20 already holds one of the bits and stays.
    if ((records[i].*Flags & 0xF0u) == 0) records[i].*Flags |= 0x40u;
  }
}

}  // namespace

ModuleAllocator SystemAllocator() {
  return {&std::calloc, &std::free};
}

REALmoduleDefinition* BuildExtensionModule(const REALclassDefinition& cls, const char* partName,
                                           REALproperty* properties, size_t propertyCount,
                                           uint32_t version, ModuleAllocator allocator) {
  if (cls.methods == nullptr || cls.methodCount == 0) return nullptr;

  // Longer names are cut to 99 characters, which can cost part of the suffix.
  char name[kModuleNameSize] = {};
  std::snprintf(name, sizeof name, "%s%s%s", cls.name ? cls.name : "", partName ? partName : "",
                "ExtensionZRV");

  auto* module =
      static_cast<REALmoduleDefinition*>(allocator.zeroed(1, sizeof(REALmoduleDefinition)));
  if (module == nullptr) {
    LogMessageX("%s%s", kLogPrefix, "Warning: Failed to allocate memory for module definition.");
    return nullptr;
  }

  // Three methods with functions, one of them also with a setter, need 4 entries.
  size_t count = 0;
  for (size_t i = 0; i < cls.methodCount; ++i) {
    if (cls.methods[i].function != nullptr) ++count;
    if (cls.methods[i].setterFunction != nullptr) ++count;
  }
  auto* methods = count == 0 ? nullptr
                             : static_cast<REALmethodDefinition*>(
                                   allocator.zeroed(count, sizeof(REALmethodDefinition)));
  if (methods == nullptr) {
    LogMessageX("%s%s", kLogPrefix, "Warning: Failed to allocate memory for method definitions.");
    allocator.release(module);
    return nullptr;
  }

  size_t filled = 0;
  char declaration[kDeclarationBufferSize];
  // Copies whatever the shared buffer holds, so the declaration must be written before each call.
  // The index advances only after a successful copy, so it tells ReleaseMethods exactly how many
  // entries to free.
  auto append = [&](REALproc function, const REALmethodDefinition& from) {
    char* copy = Copy(declaration, allocator);
    if (copy == nullptr) return false;
    methods[filled] = {function,       nullptr, copy, from.mFlags | 0x10u, from.attributeCount,
                       from.attributes};
    ++filled;
    return true;
  };
  for (size_t i = 0; i < cls.methodCount; ++i) {
    const REALmethodDefinition& method = cls.methods[i];
    bool copied = true;
    // These tests mirror the counting loop above, so the entries written cannot outrun the array.
    // A setter goes before its getter.
    if (method.setterFunction != nullptr) {
      SetterDeclaration(method.declaration, cls.name, declaration, sizeof declaration);
      copied = append(method.setterFunction, method);
    }
    if (copied && method.function != nullptr) {
      ExtensionDeclaration(method.declaration, cls.name, declaration, sizeof declaration);
      copied = append(method.function, method);
    }
    if (!copied) {
      ReleaseMethods(methods, filled, allocator);
      allocator.release(module);
      return nullptr;
    }
  }

  char* moduleName = Copy(name, allocator);
  if (moduleName == nullptr) {
    ReleaseMethods(methods, filled, allocator);
    allocator.release(module);
    return nullptr;
  }

  module->version = version;
  module->name = moduleName;
  module->methods = methods;
  module->methodCount = count;
  module->properties = properties;
  module->propertyCount = properties ? propertyCount : 0;
  module->mFlags = 4;

  DefaultScope<REALmethodDefinition, &REALmethodDefinition::mFlags>(module->methods,
                                                                    module->methodCount);
  DefaultScope<REALproperty, &REALproperty::flags>(module->properties, module->propertyCount);
  FixFlags(module->methods, static_cast<int64_t>(module->methodCount));
  FixFlags(module->properties, static_cast<int64_t>(module->propertyCount));
  module->version = version;
  return module;
}

}  // namespace quillmark
