// Where the host reads each field of the records the plug-in hands it (and writes each field
// of the picture description), worked out from the fields' kinds at this target's widths with
// natural C alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace simhost::records {

enum class Kind : uint8_t {
  Ptr,      // any pointer
  Size,     // size_t count
  U32,      // unsigned 32-bit word
  I32,      // signed 32-bit word
  Integer,  // the host's Integer: pointer-wide
  Bool8,    // the host's Boolean
};

constexpr size_t WidthOf(Kind kind) {
  switch (kind) {
    case Kind::Ptr:
    case Kind::Integer:
      return sizeof(void*);
    case Kind::Size:
      return sizeof(size_t);
    case Kind::U32:
    case Kind::I32:
      return 4;
    case Kind::Bool8:
      return 1;
  }
  return 0;
}

template <size_t N>
struct Layout {
  Kind kind[N];
  size_t offset[N];
  size_t width[N];
  size_t size;  // with the tail padding an array of records has
  static constexpr size_t kFields = N;
};

// Each field at the next multiple of its width (every kind is aligned to its own width).
template <size_t N>
constexpr Layout<N> LayOut(const Kind (&kinds)[N]) {
  Layout<N> layout{};
  size_t at = 0, alignment = 1;
  for (size_t i = 0; i < N; ++i) {
    const size_t width = WidthOf(kinds[i]);
    at = (at + width - 1) / width * width;
    layout.kind[i] = kinds[i];
    layout.offset[i] = at;
    layout.width[i] = width;
    at += width;
    if (width > alignment) alignment = width;
  }
  layout.size = (at + alignment - 1) / alignment * alignment;
  return layout;
}

using K = Kind;

struct Attribute {
  enum Field { kName, kValue, kFieldCount };
  static constexpr Kind kKinds[] = {K::Ptr, K::Ptr};
};

struct Method {
  enum Field {
    kFunction,
    kSetter,
    kDeclaration,
    kFlags,
    kAttributeCount,
    kAttributes,
    kFieldCount
  };
  static constexpr Kind kKinds[] = {K::Ptr, K::Ptr, K::Ptr, K::U32, K::Size, K::Ptr};
};

struct Property {
  enum Field {
    kGroup,
    kName,
    kType,
    kFlags,
    kGetter,
    kSetter,
    kParam,
    kEditor,
    kEnumCount,
    kEnumEntries,
    kAttributeCount,
    kAttributes,
    kFieldCount,
  };
  static constexpr Kind kKinds[] = {K::Ptr, K::Ptr, K::Ptr,  K::U32, K::Ptr,  K::Ptr,
                                    K::I32, K::Ptr, K::Size, K::Ptr, K::Size, K::Ptr};
};

struct ClassExtension {
  enum Field {
    kVersion,
    kName,
    kSuperName,
    kDataSize,
    kForSystemUse,
    kConstructor,
    kDestructor,
    kProperties,
    kPropertyCount,
    kMethods,
    kMethodCount,
    kEvents,
    kEventCount,
    kEventInstances,
    kEventInstanceCount,
    kInterfaces,
    kAttributes,
    kAttributeCount,
    kConstants,
    kConstantCount,
    kFlags,
    kSharedProperties,
    kSharedPropertyCount,
    kSharedMethods,
    kSharedMethodCount,
    kDelegates,
    kDelegateCount,
    kEnums,
    kEnumCount,
    kFieldCount,
  };
  static constexpr Kind kKinds[] = {
      K::U32,  K::Ptr, K::Ptr,  K::Size, K::Integer, K::Ptr, K::Ptr,  K::Ptr,  K::Size, K::Ptr,
      K::Size, K::Ptr, K::Size, K::Ptr,  K::Size,    K::Ptr, K::Ptr,  K::Size, K::Ptr,  K::Size,
      K::U32,  K::Ptr, K::Size, K::Ptr,  K::Size,    K::Ptr, K::Size, K::Ptr,  K::Size};
};

struct Module {
  enum Field {
    kVersion,
    kName,
    kMethods,
    kMethodCount,
    kConstants,
    kConstantCount,
    kProperties,
    kPropertyCount,
    kStructures,
    kStructureCount,
    kEnums,
    kEnumCount,
    kAttributes,
    kAttributeCount,
    kDelegates,
    kDelegateCount,
    kClasses,
    kClassCount,
    kInterfaces,
    kInterfaceCount,
    kModules,
    kModuleCount,
    kControls,
    kControlCount,
    kFlags,
    kMobileControls,
    kMobileControlCount,
    kFieldCount,
  };
  static constexpr Kind kKinds[] = {K::U32,  K::Ptr,  K::Ptr,  K::Size, K::Ptr,  K::Size, K::Ptr,
                                    K::Size, K::Ptr,  K::Size, K::Ptr,  K::Size, K::Ptr,  K::Size,
                                    K::Ptr,  K::Size, K::Ptr,  K::Size, K::Ptr,  K::Size, K::Ptr,
                                    K::Size, K::Ptr,  K::Size, K::U32,  K::Ptr,  K::Size};
};

struct PictureDescription {
  enum Field { kType, kHandle, kWidth, kHeight, kDepth, kTransparent, kFieldCount };
  static constexpr Kind kKinds[] = {K::U32, K::Ptr, K::I32, K::I32, K::I32, K::Bool8};
};

// One kind per named field, in the order of the names.
template <class Record>
requires(std::size(Record::kKinds) ==
         Record::kFieldCount) inline constexpr auto kLayout = LayOut(Record::kKinds);

// One record in the plug-in's memory, read field by field at the host's offsets.
template <class Record>
class View {
 public:
  explicit View(const void* record) : bytes_(static_cast<const unsigned char*>(record)) {}
  // The index-th record of an array that starts at `list`.
  static View At(const void* list, size_t index) {
    return View(static_cast<const unsigned char*>(list) + index * kLayout<Record>.size);
  }

  const void* Ptr(typename Record::Field f) const { return Read<const void*>(f, Kind::Ptr); }
  const char* Text(typename Record::Field f) const { return static_cast<const char*>(Ptr(f)); }
  size_t Size(typename Record::Field f) const { return Read<size_t>(f, Kind::Size); }
  uint32_t U32(typename Record::Field f) const { return Read<uint32_t>(f, Kind::U32); }
  int32_t I32(typename Record::Field f) const { return Read<int32_t>(f, Kind::I32); }
  // Function pointers are pointer-wide on every target the host serves.
  void* Function(typename Record::Field f) const { return const_cast<void*>(Ptr(f)); }

 private:
  template <typename T>
  T Read(typename Record::Field f, Kind kind) const {
    static_assert(sizeof(T) <= 8);
    // A field read as another kind than the layout gives it is a fault of this host.
    if (kLayout<Record>.kind[f] != kind) __builtin_trap();
    T value;
    std::memcpy(&value, bytes_ + kLayout<Record>.offset[f], sizeof value);
    return value;
  }
  const unsigned char* bytes_;
};

// Writes one field of a record the host fills.
template <class Record, typename T>
void Write(void* record, typename Record::Field f, T value) {
  static_assert(sizeof(T) <= 8);
  if (kLayout<Record>.width[f] != sizeof value) __builtin_trap();
  std::memcpy(static_cast<unsigned char*>(record) + kLayout<Record>.offset[f], &value,
              sizeof value);
}

}  // namespace simhost::records
