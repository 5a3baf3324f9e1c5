// Records and handles of the host's plug-in interface, laid out as the host reads them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Never defined here, so handles can be passed and compared but not dereferenced. Pictures and
// graphics share REALobject's type, so the compiler does not notice when one is passed for the
// other.
struct REALobjectOpaque;
struct REALclassOpaque;

using REALobject = REALobjectOpaque*;
using REALpictureStruct = REALobject;  // pictures are host objects
using REALgraphics = REALobject;
using REALclassRef = REALclassOpaque*;

using RBBoolean = int8_t;    // the host's Boolean in C calls: 0 or 1
using RBInteger = intptr_t;  // the host's Integer: as wide as a pointer (64 or 32 bits)

using REALproc = void (*)();
using REALResolver = void* (*)(const char* entryPointName);

struct REALattribute {
  const char* name;
  const char* value;
};

// Order and widths are the layout. On 64-bit targets mFlags takes 4 bytes plus 4 of padding, so
// six slots of 8 give 48; on 32-bit targets six fields of 4 give 24.
struct REALmethodDefinition {
  REALproc function;
  REALproc setterFunction;
  const char* declaration;
  uint32_t mFlags;
  size_t attributeCount;
  REALattribute* attributes;
};

struct REALproperty {
  const char* group;
  const char* name;
  const char* type;
  uint32_t flags;
  REALproc getter;
  REALproc setter;
  int32_t param;
  REALproc editor;
  size_t enumCount;
  const char** enumEntries;
  // The count comes before its pointer here and in REALmethodDefinition, but after it in the class
  // and module definitions; positional initialisers must follow each record's own order.
  size_t attributeCount;
  REALattribute* attributes;
};

struct REALclassDefinition {
  uint32_t version;
  const char* name;
  const char* superName;
  size_t dataSize;
  RBInteger forSystemUse;
  REALproc constructor;
  REALproc destructor;
  REALproperty* properties;
  size_t propertyCount;
  REALmethodDefinition* methods;
  size_t methodCount;
  void* events;
  size_t eventCount;
  void* eventInstances;
  size_t eventInstanceCount;
  const char* interfaces;
  REALattribute* attributes;
  size_t attributeCount;
  void* constants;
  size_t constantCount;
  uint32_t mFlags;
  REALproperty* sharedProperties;
  size_t sharedPropertyCount;
  REALmethodDefinition* sharedMethods;
  size_t sharedMethodCount;
  void* delegates;
  size_t delegateCount;
  void* enums;
  size_t enumCount;
};

struct REALmoduleDefinition {
  uint32_t version;
  const char* name;
  REALmethodDefinition* methods;
  size_t methodCount;
  void* constants;
  size_t constantCount;
  REALproperty* properties;
  size_t propertyCount;
  void* structures;
  size_t structureCount;
  void* enums;
  size_t enumCount;
  REALattribute* attributes;
  size_t attributeCount;
  void* delegates;
  size_t delegateCount;
  void* classes;
  size_t classCount;
  void* interfaces;
  size_t interfaceCount;
  void* modules;
  size_t moduleCount;
  void* controls;
  size_t controlCount;
  uint32_t mFlags;
  void* mobileControls;
  size_t mobileControlCount;
};

enum : uint32_t {
  pictureUnknown = 0,
  pictureCGBitmapContext = 8,
  pictureGDCopy = 9,
  pictureGDImagePtr = 10,
};

// On 64-bit targets the type is padded to 8 bytes, the pointer ends at 16, the three integers at
// 28 and the flag at 29, which rounds up to 32. On 32-bit targets the flag ends at 21, rounded up
// to 24.
struct REALpictureDescription {
  uint32_t pictureType;
  void* pictureData;  // the native handle: a bitmap context or a gdImage
  int32_t width;
  int32_t height;
  int32_t depth;
  RBBoolean transparent;
};

}  // extern "C"

// The sizes the host reads, on 64-bit and on 32-bit targets.
inline constexpr bool kHost64 = sizeof(void*) == 8;
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
static_assert(sizeof(RBInteger) == sizeof(void*) && sizeof(size_t) == sizeof(void*));
static_assert(sizeof(REALmethodDefinition) == (kHost64 ? 48 : 24));
static_assert(sizeof(REALproperty) == (kHost64 ? 96 : 48));
static_assert(sizeof(REALpictureDescription) == (kHost64 ? 32 : 24));
// Twenty fields precede mFlags, each filling one pointer-sized slot: 20 * 8 = 160 or 20 * 4 = 80.
// Adding or dropping one of them breaks the build here; the fields after mFlags are not covered by
// this check.
static_assert(offsetof(REALclassDefinition, mFlags) == (kHost64 ? 160 : 80));
