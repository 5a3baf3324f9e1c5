#include "plugin/ExtensionDeclaration.h"

#include <cstring>
#include <string_view>

namespace quillmark {
namespace {

// Appends to a zero-filled buffer and drops whatever does not fit before its last byte.
class BoundedText {
 public:
  BoundedText(char* out, size_t size) : out_(out), size_(size) {
    if (size_ > 0) std::memset(out_, 0, size_);
  }
  BoundedText& operator<<(std::string_view text) {
    if (size_ == 0) return *this;
    size_t room = size_ - 1 - length_;
    size_t n = text.size() < room ? text.size() : room;
    if (n == 0) return *this;
    std::memcpy(out_ + length_, text.data(), n);
    length_ += n;
    return *this;
  }

 private:
  char* out_;
  size_t size_;
  size_t length_ = 0;
};

std::string_view Text(const char* s) {
  return s ? std::string_view(s) : std::string_view();
}

// The first n characters, and the rest from position n on; n is at most the text's size.
// (substr would check again, and throw.)
std::string_view Before(std::string_view s, size_t n) {
  return std::string_view(s.data(), n);
}
std::string_view From(std::string_view s, size_t n) {
  return std::string_view(s.data() + n, s.size() - n);
}

}  // namespace

void ExtensionDeclaration(const char* declaration, const char* className, char* out, size_t size) {
  std::string_view d = Text(declaration);
  std::string_view cls = Text(className);
  BoundedText result(out, size);
  size_t stop = d.find_first_of(" (");
  if (stop == std::string_view::npos) {
    result << d << "(extends ref as " << cls << ")";
    return;
  }
  std::string_view name = Before(d, stop);
  if (d[stop] == ' ') {
    result << name << "(extends ref as " << cls << ")" << From(d, stop);
    return;
  }
  std::string_view parameters = From(d, stop + 1);
  size_t first = parameters.find_first_not_of(" \t");
  if (first != std::string_view::npos && parameters[first] == ')') {
    // An empty parameter list: no comma without a parameter after it.
    result << name << "(extends ref as " << cls << From(parameters, first);
  } else {
    result << name << "(extends ref as " << cls << ", " << parameters;
  }
}

void SetterDeclaration(const char* declaration, const char* className, char* out, size_t size) {
  char extension[kDeclarationBufferSize];
  ExtensionDeclaration(declaration, className, extension, sizeof extension);
  std::string_view e(extension);
  BoundedText result(out, size);
  if (size_t close = e.find(')'); close != std::string_view::npos) {
    result << Before(e, close) << ", assigns value" << From(e, close + 1) << ")";
  } else if (size_t space = e.find(' '); space != std::string_view::npos) {
    result << Before(e, space) << "(assigns value" << From(e, space) << ")";
  } else {
    result << e << "(assigns value)";
  }
}

}  // namespace quillmark
