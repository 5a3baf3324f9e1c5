// Calls without libffi (where the build has none, as on Windows): the C signatures of the
// plug-in's five methods, written out. Any other signature is refused.
#include "simhost/HostState.h"
#include "simhost/MethodSignature.h"

namespace simhost {
namespace {

using P = void*;

// The sizes are compared first because std::equal reads as many elements from the signature as the
// list has.
bool Shape(const Signature& s, std::initializer_list<CType> parameters, CType result) {
  return s.result == result && s.parameters.size() == parameters.size() &&
         std::equal(parameters.begin(), parameters.end(), s.parameters.begin());
}

// Converts to the width the C function expects, which is 32 bits on 32-bit targets.
HostInteger Int(const Slot& slot) {
  return static_cast<HostInteger>(slot.integer);
}

}  // namespace

// Matches the signature's parameters in order, together with its result type, and sets only the
// raw field for that result. The number of slots is not checked, so the caller must supply one for
// each parameter.
RawResult CallWithSignature(const Signature& signature, const std::vector<Slot>& s) {
  using enum CType;
  void* f = signature.function;
  RawResult raw{};
  if (Shape(signature, {Picture}, UInt32)) {
    raw.word = reinterpret_cast<uint32_t (*)(P)>(f)(s[0].pointer);
  } else if (Shape(signature, {Picture, Integer}, Picture)) {
    // The same parameters also occur with a Boolean result, so only the result type separates this
    // branch from the next.
    raw.pointer = reinterpret_cast<P (*)(P, HostInteger)>(f)(s[0].pointer, Int(s[1]));
  } else if (Shape(signature, {Picture, Integer}, Boolean)) {
    // Going through uint8_t prevents sign extension: a returned -1 is stored as 255, not
    // 0xFFFFFFFF.
    raw.word = static_cast<uint8_t>(
        reinterpret_cast<Bool8 (*)(P, HostInteger)>(f)(s[0].pointer, Int(s[1])));
  } else if (Shape(signature, {Picture, Picture, Integer}, Double)) {
    raw.real =
        reinterpret_cast<double (*)(P, P, HostInteger)>(f)(s[0].pointer, s[1].pointer, Int(s[2]));
  } else if (Shape(signature, {Picture, Picture, Integer, Integer}, Double)) {
    raw.real = reinterpret_cast<double (*)(P, P, HostInteger, HostInteger)>(f)(
        s[0].pointer, s[1].pointer, Int(s[2]), Int(s[3]));
  } else {
    throw HostError("\"" + signature.declaration +
                    "\": this host calls only the signatures of the plug-in's five methods");
  }
  return raw;
}

}  // namespace simhost
