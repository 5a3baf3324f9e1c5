// Calls of any declared signature, through libffi.
#include <ffi.h>

#include "simhost/HostState.h"
#include "simhost/MethodSignature.h"

namespace simhost {
namespace {

// The types must match the C types of the plug-in's functions: Integer follows the width of
// HostInteger, and Boolean is a signed byte like Bool8.
ffi_type* FfiType(CType type) {
  switch (type) {
    case CType::Integer:
      return sizeof(HostInteger) == 8 ? &ffi_type_sint64 : &ffi_type_sint32;
    case CType::Double:
      return &ffi_type_double;
    case CType::Boolean:
      return &ffi_type_sint8;
    case CType::Picture:
      return &ffi_type_pointer;
    case CType::UInt32:
      return &ffi_type_uint32;
    case CType::None:
      return &ffi_type_void;
  }
  return &ffi_type_void;
}

}  // namespace

// Expects at least as many parameters in the signature as there are slots, because the loop
// indexes both by slot.
RawResult CallWithSignature(const Signature& signature, const std::vector<Slot>& slots) {
  std::vector<ffi_type*> types;
  std::vector<void*> values;
  for (size_t i = 0; i < slots.size(); ++i) {
    types.push_back(FfiType(signature.parameters[i]));
    // libffi takes the address of each argument, so the slots must stay in place until the call
    // returns.
    values.push_back(const_cast<Slot*>(&slots[i]));
  }
  ffi_cif cif;
  // The prepared cif keeps the pointer to the types array, so that vector must not grow or go away
  // before ffi_call.
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()),
                   FfiType(signature.result), types.data()) != FFI_OK) {
    throw HostError("libffi cannot call \"" + signature.declaration + "\"");
  }
  // Integer results narrower than a register come back widened to ffi_arg.
  union {
    ffi_arg word;
    double real;
    void* pointer;
    HostInteger integer;
  } result{};
  ffi_call(&cif, reinterpret_cast<void (*)()>(signature.function), &result, values.data());
  RawResult raw{};
  switch (signature.result) {
    case CType::Double:
      raw.real = result.real;
      break;
    case CType::Picture:
      raw.pointer = result.pointer;
      break;
    case CType::Integer:
      raw.integer = result.integer;
      break;
    default:
      // Boolean and UInt32 results are read here; None leaves the word at its initial zero.
      raw.word = result.word;
      break;
  }
  return raw;
}

}  // namespace simhost
