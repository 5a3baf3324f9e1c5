// The host's services, found by name through the resolver and cached once found.
#pragma once

#include <atomic>
#include <optional>

#include "host/HostRecords.h"

namespace quillmark::host {

// Affects later lookups only: an address that an EntryPoint has already cached stays in use, since
// nothing here clears it.
void SetResolver(REALResolver resolver);
REALResolver Resolver();
// Asks the resolver every time; nil without a resolver.
void* Resolve(const char* name);

// One host entry point: looked up on first use; a found address is kept, a missing one is
// asked for again on the next use.
template <typename Fn>
class EntryPoint {
 public:
  // Keeps the pointer, not a copy of the text, so the name must outlive the object; the list below
  // passes string literals. Being constexpr lets the definitions be constinit, so an entry point
  // can be used before dynamic initialisation of other files has run.
  constexpr explicit EntryPoint(const char* name) : name_(name) {}
  // Threads may race here: each one that reads null asks the resolver and stores its answer, which
  // does no harm as long as a name keeps resolving to the same address. Relaxed order is enough
  // because the pointer carries no other data that a reader would have to see with it.
  Fn* Find() {
    Fn* address = cache_.load(std::memory_order_relaxed);
    if (address == nullptr) {
      // The resolver returns void*, so nothing checks the signature in the list against the host's
      // function; a wrong one still compiles, and the call is then undefined behaviour.
      address = reinterpret_cast<Fn*>(Resolve(name_));
      if (address != nullptr) cache_.store(address, std::memory_order_relaxed);
    }
    return address;
  }
  const char* name() const { return name_; }

 private:
  const char* name_;
  std::atomic<Fn*> cache_{nullptr};
};

// identifier, resolver name, C signature
// clang-format off
#define QUILLMARK_HOST_ENTRY_POINTS(X)                                                            \
  X(RegisterClassExtension, "PluginRegisterClassExtension", void(REALclassDefinition*))           \
  X(RegisterModule, "PluginRegisterModule", void(REALmoduleDefinition*))                          \
  X(LockObject, "REALLockObject", void(REALobject))                                               \
  X(UnlockObject, "REALUnlockObject", void(REALobject))                                           \
  X(NewInstance, "PluginNewInstance", REALobject(const char*))                                    \
  X(LoadObjectMethod, "REALLoadObjectMethod", REALproc(REALobject, const char*))                  \
  X(GetClassRef, "pluginObjectType", REALclassRef(const char*))                                   \
  X(GetPropValueInteger, "REALGetPropValueInteger", RBBoolean(REALobject, const char*, RBInteger*)) \
  X(GetPropValueBool, "REALGetPropValueBool", RBBoolean(REALobject, const char*, RBBoolean*))     \
  X(SetPropValueInteger, "REALSetPropValueInteger", RBBoolean(REALobject, const char*, RBInteger)) \
  X(NewPicture, "newPicture", REALpictureStruct(RBInteger, RBInteger, RBInteger))                 \
  X(PictureGetType, "PluginPictureGetType", RBInteger(REALpictureStruct))                         \
  X(GetPictureMask, "REALGetPictureMask", REALpictureStruct(REALpictureStruct, RBBoolean))        \
  X(PictureGraphics, "pluginPictureGraphicsGetter", REALgraphics(REALpictureStruct))              \
  X(LockPictureDescription, "REALLockPictureDescription",                                         \
    RBBoolean(REALpictureStruct, REALpictureDescription*, uint32_t))                              \
  X(UnlockPictureDescription, "unlockPictureDescription", void(REALpictureStruct))                \
  X(PictureClearCache, "REALPictureClearCache", void(REALpictureStruct))
// clang-format on

#define QUILLMARK_DECLARE_ENTRY_POINT(id, resolverName, signature) extern EntryPoint<signature> id;
// Declarations and definitions expand from the same list, so a new service takes one line there,
// plus a wrapper below if callers are to use it without checking for null.
QUILLMARK_HOST_ENTRY_POINTS(QUILLMARK_DECLARE_ENTRY_POINT)
#undef QUILLMARK_DECLARE_ENTRY_POINT

}  // namespace quillmark::host

// Wrappers named after the host SDK. A service the host does not offer does nothing and answers
// nil, false or 0, as a refusal would.
namespace quillmark {

// The call is dropped silently when the lookup fails, so the caller cannot tell from here whether
// the class was extended.
inline void REALRegisterClassExtension(REALclassDefinition* d) {
  if (auto f = host::RegisterClassExtension.Find()) f(d);
}
inline void REALRegisterModule(REALmoduleDefinition* d) {
  if (auto f = host::RegisterModule.Find()) f(d);
}
inline void REALLockObject(REALobject o) {
  if (auto f = host::LockObject.Find()) f(o);
}
inline void REALUnlockObject(REALobject o) {
  if (auto f = host::UnlockObject.Find()) f(o);
}
// Null has two causes that look alike to the caller: the lookup failed, or the host returned null
// for className.
inline REALobject REALnewInstance(const char* className) {
  auto f = host::NewInstance.Find();
  return f ? f(className) : nullptr;
}
// The result has the placeholder type void (*)(); cast it to the method's real signature before
// calling it, and check it for null first.
inline REALproc REALLoadObjectMethod(REALobject o, const char* declaration) {
  auto f = host::LoadObjectMethod.Find();
  return f ? f(o, declaration) : nullptr;
}
inline REALclassRef REALGetClassRef(const char* className) {
  auto f = host::GetClassRef.Find();
  return f ? f(className) : nullptr;
}
// When the lookup fails, *value is not written, so read it only after true or give it a starting
// value.
inline bool REALGetPropValueInteger(REALobject o, const char* name, RBInteger* value) {
  auto f = host::GetPropValueInteger.Find();
  return f && f(o, name, value) != 0;
}
// value points to the host's one-byte RBBoolean, not to a C++ bool; compare the result with 0
// instead of casting the pointer.
inline bool REALGetPropValueBoolean(REALobject o, const char* name, RBBoolean* value) {
  auto f = host::GetPropValueBool.Find();
  return f && f(o, name, value) != 0;
}
inline bool REALSetPropValueInteger(REALobject o, const char* name, RBInteger value) {
  auto f = host::SetPropValueInteger.Find();
  return f && f(o, name, value) != 0;
}
inline REALpictureStruct REALNewPicture(RBInteger width, RBInteger height, RBInteger depth) {
  auto f = host::NewPicture.Find();
  return f ? f(width, height, depth) : nullptr;
}
// Empty when the host has no picture kinds.
inline std::optional<RBInteger> REALGetPictureType(REALpictureStruct p) {
  // The optional keeps a missing service apart from a type of 0: if f(p) is 0 the result holds 0,
  // while a failed lookup gives nullopt.
  auto f = host::PictureGetType.Find();
  return f ? std::optional<RBInteger>(f(p)) : std::nullopt;
}
inline REALpictureStruct REALGetPictureMask(REALpictureStruct p, bool create) {
  auto f = host::GetPictureMask.Find();
  return f ? f(p, create ? 1 : 0) : nullptr;
}
inline REALgraphics REALGetPictureGraphics(REALpictureStruct p) {
  auto f = host::PictureGraphics.Find();
  return f ? f(p) : nullptr;
}
// A failed lookup returns false and leaves *d untouched, so its fields mean something only after
// true.
inline bool REALLockPictureDescription(REALpictureStruct p, REALpictureDescription* d,
                                       uint32_t wantedType) {
  auto f = host::LockPictureDescription.Find();
  return f && f(p, d, wantedType) != 0;
}
inline void REALUnlockPictureDescription(REALpictureStruct p) {
  if (auto f = host::UnlockPictureDescription.Find()) f(p);
}
inline void REALPictureClearCache(REALpictureStruct p) {
  if (auto f = host::PictureClearCache.Find()) f(p);
}

}  // namespace quillmark
