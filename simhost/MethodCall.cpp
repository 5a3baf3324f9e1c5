// Calls the plug-in's registered methods as a host program does: arguments checked against the
// declaration, then passed with the C signature the declaration implies (simhost/Call*.cpp).
#include <strings.h>

#include "simhost/HostState.h"
#include "simhost/MethodSignature.h"

namespace simhost {
namespace {

// Calls plug-in functions by name with type-checked arguments and turns the raw result back into a
// Value. SimHost::Call finds a Signature in the registry, marshals each argument into a Slot and
// hands both to CallWithSignature. The registry and the object table are read under the state's
// mutex, but the plug-in always runs without it, so whatever is needed for the call is copied out
// first. The Debugging accessors follow the same order with a fixed signature. Bad requests throw
// HostError, while bad plug-in results are only recorded.
bool SameWord(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// An empty type is what a method without a result declares, and gives None. As a parameter type it
// also passes here, but Marshal then refuses it.
CType TypeOf(const std::string& type) {
  if (type.empty()) return CType::None;
  if (SameWord(type, "integer")) return CType::Integer;
  if (SameWord(type, "double")) return CType::Double;
  if (SameWord(type, "boolean")) return CType::Boolean;
  if (SameWord(type, "picture")) return CType::Picture;
  if (SameWord(type, "uint32")) return CType::UInt32;
  throw HostError("unsupported type " + type);
}

const char* ValueTypeName(const Value& value) {
  // Indexed by the variant's alternative, so the names must stay in the order in which Value lists
  // its types.
  static const char* const names[] = {"nothing", "int64_t", "double", "bool", "uint32_t", "Handle"};
  return names[value.index()];
}

// Candidates are matched by name (as the host language does, ignoring case) and argument count.
Signature FindMethod(const Registry& registry, const std::string& name, size_t argumentCount) {
  // Tells the two failures apart: a name that exists with another argument count, and a name that
  // is not registered at all.
  bool named = false;
  auto consider = [&](const RegisteredMethod& method, bool classReceiver,
                      std::optional<Signature>& found) {
    // The first match wins, and class methods are considered before shared ones.
    if (found || method.name.empty() || !SameWord(method.name, name.c_str())) return;
    named = true;
    // A class method takes its receiver as an extra first argument: one declared with two
    // parameters is called with three arguments. Shared methods and methods outside a class
    // extension have none.
    size_t count = method.parameters.size() + (classReceiver ? 1 : 0);
    if (count != argumentCount) return;
    Signature signature;
    signature.declaration = method.declaration;
    signature.function = method.function;
    if (classReceiver) signature.parameters.push_back(CType::Picture);
    // Types are resolved only for the method that matched, so an unsupported type in another
    // declaration does not disturb this call.
    for (const auto& parameter : method.parameters) {
      signature.parameters.push_back(TypeOf(parameter.type));
    }
    signature.result = TypeOf(method.returnType);
    // A method whose last parameter is marked `assigns` may be registered with only a setter; that
    // function is then the one to call.
    if (signature.function == nullptr && !method.parameters.empty() &&
        method.parameters.back().assigns) {
      signature.function = method.setter;
    }
    found = std::move(signature);
  };
  std::optional<Signature> found;
  bool isClass = registry.kind == Registry::Kind::ClassExtension;
  for (const auto& method : registry.methods) consider(method, isClass, found);
  for (const auto& method : registry.sharedMethods) consider(method, false, found);
  if (!found) {
    if (named) {
      throw HostError("no registered " + name + " takes " + std::to_string(argumentCount) +
                      " arguments");
    }
    throw HostError("no method " + name + " is registered");
  }
  if (found->function == nullptr) {
    throw HostError("\"" + found->declaration + "\" was registered without a function");
  }
  return *found;
}

// Fills `slot` from `value` as the C parameter of type `type` wants it.
void Marshal(const Signature& signature, size_t index, CType type, const Value& value, Slot& slot) {
  // Builds the error without throwing it, so each case can throw where its check fails. The index
  // counts from 0 and includes the receiver, which is argument 0 of a class method.
  auto mismatch = [&](const char* wanted) {
    return HostError("\"" + signature.declaration + "\": argument " + std::to_string(index) +
                     " must be " + wanted + ", not " + ValueTypeName(value));
  };
  switch (type) {
    case CType::Integer:
      if (!std::holds_alternative<int64_t>(value)) throw mismatch("int64_t");
      // Types must match exactly; an int64_t is not converted for a Double parameter. The cast is
      // checked by comparing back: with a 32-bit HostInteger, 4294967296 would become 0 and be
      // refused.
      slot.integer = static_cast<HostInteger>(std::get<int64_t>(value));
      // A host's Integer is as wide as the target's: a wider value cannot be passed.
      if (slot.integer != std::get<int64_t>(value)) {
        throw HostError("\"" + signature.declaration + "\": argument " + std::to_string(index) +
                        " does not fit the host's Integer");
      }
      return;
    case CType::Double:
      if (!std::holds_alternative<double>(value)) throw mismatch("double");
      slot.real = std::get<double>(value);
      return;
    case CType::Boolean:
      if (!std::holds_alternative<bool>(value)) throw mismatch("bool");
      slot.boolean = std::get<bool>(value) ? 1 : 0;
      return;
    case CType::Picture: {
      if (!std::holds_alternative<Handle>(value)) throw mismatch("a picture Handle");
      Handle handle = std::get<Handle>(value);
      // A host hands over nil or a live picture, never anything else.
      if (handle != nullptr && LookUpPicture(handle, "Call") == nullptr) {
        throw HostError("\"" + signature.declaration + "\": argument " + std::to_string(index) +
                        " is not a live picture");
      }
      slot.pointer = handle;
      return;
    }
    case CType::UInt32:
      if (!std::holds_alternative<uint32_t>(value)) throw mismatch("uint32_t");
      slot.word = std::get<uint32_t>(value);
      return;
    case CType::None:
      break;
  }
  throw HostError("\"" + signature.declaration + "\": parameter without a type");
}

}  // namespace

// The argument types decide nothing about which method is chosen: only name and count do, and
// Marshal then throws if a type is wrong.
Value SimHost::Call(const std::string& method, const std::vector<Value>& arguments) {
  Signature signature;
  std::vector<Slot> slots(arguments.size());
  {
    std::lock_guard lock(state_->mutex);
    // The signature is a copy, so it stays valid after the lock is gone. Its parameter count
    // equals arguments.size(), which keeps the indexing below in range.
    signature = FindMethod(state_->registry, method, arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
      Marshal(signature, i, signature.parameters[i], arguments[i], slots[i]);
    }
  }
  // Without the mutex: the plug-in calls back into the host.
  const RawResult result = CallWithSignature(signature, slots);
  switch (signature.result) {
    case CType::None:
      return std::monostate{};
    case CType::Integer:
      return int64_t{result.integer};
    case CType::Double:
      return result.real;
    case CType::Boolean: {
      // Only the low byte belongs to a Boolean result; the rest of the word may hold leftovers. A
      // byte of 0xFF becomes -1, which is recorded as an error and still returned as true.
      auto flag = static_cast<int8_t>(result.word);
      if (flag != 0 && flag != 1) {
        RecordError("\"" + signature.declaration + "\" returned the Boolean " +
                    std::to_string(flag));
      }
      return flag != 0;
    }
    case CType::UInt32:
      return static_cast<uint32_t>(result.word);
    case CType::Picture: {
      Handle picture = static_cast<Handle>(result.pointer);
      if (picture != nullptr) {
        std::string what = "\"" + signature.declaration + "\" result";
        // The lookup is made only for its error reports; the handle is returned to the caller even
        // if it is not a live picture.
        LookUpPicture(picture, what.c_str());  // reports anything but a live picture
      }
      return picture;
    }
  }
  return std::monostate{};
}

namespace {

// The reference points into the registry, so callers hold the mutex while using it and take out
// just the function pointer.
const RegisteredProperty& DebuggingProperty(const Registry& registry) {
  for (const auto& property : registry.sharedProperties) {
    if (SameWord(property.name, "Debugging")) return property;
  }
  throw HostError("no shared property Debugging is registered");
}

}  // namespace

// Shared accessors have no receiver, so the getter is called without arguments. Any nonzero byte
// counts as true.
bool SimHost::GetDebugging() {
  void* getter;
  {
    std::lock_guard lock(state_->mutex);
    getter = DebuggingProperty(state_->registry).getter;
  }
  if (getter == nullptr) throw HostError("the shared property Debugging has no getter");
  return reinterpret_cast<Bool8 (*)()>(getter)() != 0;
}

// The setter runs after the lock's scope has ended, so it may call back into the host, and it
// receives exactly 0 or 1.
void SimHost::SetDebugging(bool on) {
  void* setter;
  {
    std::lock_guard lock(state_->mutex);
    setter = DebuggingProperty(state_->registry).setter;
  }
  if (setter == nullptr) throw HostError("the shared property Debugging has no setter");
  reinterpret_cast<void (*)(Bool8)>(setter)(on ? 1 : 0);
}

}  // namespace simhost
