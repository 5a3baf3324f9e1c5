// Inside the emulated host: the C signature of a registered method, its argument slots, and the
// call through that signature (by libffi, or by the few signatures the plug-in registers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simhost/HostInterface.h"

namespace simhost {

enum class CType { Integer, Double, Boolean, Picture, UInt32, None };

// The C parameters of a method: the receiver (when it has one), then the declared parameters.
struct Signature {
  std::string declaration;
  void* function = nullptr;
  std::vector<CType> parameters;
  CType result = CType::None;
};

union Slot {
  HostInteger integer;
  double real;
  int8_t boolean;
  void* pointer;
  uint32_t word;
};

// A result; integers narrower than 64 bits are in the low bits of `word`.
union RawResult {
  uint64_t word;
  HostInteger integer;
  double real;
  void* pointer;
};

// Calls signature.function with the slots as its arguments. Throws HostError when the build
// cannot make a call of this signature.
RawResult CallWithSignature(const Signature& signature, const std::vector<Slot>& slots);

}  // namespace simhost
