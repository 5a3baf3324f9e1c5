// Any bytes as a method declaration (and as the class name) through the rewriting of
// declarations for the extension module: no write or read outside the buffers (ASan), the
// result NUL-terminated and zero-filled within its buffer, the method's name kept in front, and
// a smaller buffer holding exactly the start of what a large one holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/ExtensionDeclaration.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "declaration fuzzer: %s\n", what);
    std::abort();
  }
}

using Rewrite = void (*)(const char*, const char*, char*, size_t);

// The result in a buffer of exactly `size` bytes on the heap, so that ASan sees any overrun.
std::string RunInBuffer(Rewrite rewrite, const char* declaration, const char* className,
                        size_t size) {
  std::unique_ptr<char[]> out(new char[size == 0 ? 1 : size]);
  std::memset(out.get(), 0x5A, size == 0 ? 1 : size);
  rewrite(declaration, className, size == 0 ? out.get() + 1 : out.get(), size);
  if (size == 0) return std::string();
  const char* end = static_cast<const char*>(std::memchr(out.get(), 0, size));
  Check(end != nullptr, "result not NUL-terminated within its buffer");
  for (const char* p = end; p < out.get() + size; ++p) Check(*p == 0, "buffer not zero-filled");
  return std::string(out.get(), size_t(end - out.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t flags = input.ConsumeIntegral<uint8_t>();
  size_t bufferSize = flags & 1 ? input.ConsumeIntegralInRange<size_t>(0, 64)
                                : input.ConsumeIntegralInRange<size_t>(0, 1200);
  if (flags & 2) bufferSize = quillmark::kDeclarationBufferSize;
  std::string className = flags & 4 ? input.ConsumeRandomLengthString(40) : "Picture";
  std::string declaration = input.ConsumeRemainingBytesAsString();
  // As C texts: up to the first NUL, on the heap at their exact length.
  declaration = declaration.c_str();
  className = className.c_str();
  std::unique_ptr<char[]> d(new char[declaration.size() + 1]);
  std::memcpy(d.get(), declaration.c_str(), declaration.size() + 1);
  std::unique_ptr<char[]> c(new char[className.size() + 1]);
  std::memcpy(c.get(), className.c_str(), className.size() + 1);
  const char* dText = flags & 8 ? nullptr : d.get();
  const char* cText = flags & 16 ? nullptr : c.get();
  std::string_view dView = dText ? std::string_view(dText) : std::string_view();

  for (Rewrite rewrite : {&quillmark::ExtensionDeclaration, &quillmark::SetterDeclaration}) {
    const std::string full = RunInBuffer(rewrite, dText, cText, 8192);
    const std::string cut = RunInBuffer(rewrite, dText, cText, bufferSize);
    if (bufferSize > 0) {
      Check(cut == full.substr(0, bufferSize - 1), "a small buffer does not hold the start");
    }
    // The extension declaration starts with the name, then the extends parameter.
    std::string name(dView.substr(0, dView.find_first_of(" (")));
    std::string head = name + "(extends ref as " + (cText ? cText : "");
    if (rewrite == &quillmark::ExtensionDeclaration) {
      Check(full.compare(0, head.size(), head) == 0, "name and extends parameter not in front");
    } else {
      // The setter keeps the extension declaration up to its first ")" or, when it has none
      // within its buffer, up to its first space.
      size_t front =
          std::min({head.find(')'), head.find(' '), quillmark::kDeclarationBufferSize - 1});
      std::string kept = head.substr(0, front);
      Check(full.compare(0, kept.size(), kept) == 0, "setter lost the front of its declaration");
      Check(full.find("assigns value") != std::string::npos, "setter without its value");
    }
  }
  return 0;
}
