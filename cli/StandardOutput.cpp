/*
 * Gives std::cout a 64 KiB buffer whose bytes Drain passes to descriptor 1 when it fills or is
 * flushed. The first failure stays in error_, and each later Drain reports it too.
 * CheckStandardOutput has to run before the output it should watch, and FinishStandardOutput last,
 * since it closes the descriptor.
 */
#include "cli/StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/Errors.h"

namespace quillmark::cli {

CheckedOutput::CheckedOutput() : buffer_(1 << 16) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool CheckedOutput::Drain() {
  const char* at = pbase();
  while (at < pptr()) {
    ssize_t n = write(1, at, size_t(pptr() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in.
      if (error_ == 0) error_ = n < 0 ? errno : EIO;
      break;
    }
    at += n;
  }
  // What could not be written is dropped: the run ends with the first error.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int CheckedOutput::sync() {
  return Drain() ? 0 : -1;
}

CheckedOutput& CheckStandardOutput() {
  // Never destroyed: std::cout is flushed after every static object is gone.
  static CheckedOutput* output = new CheckedOutput;
  std::cout.rdbuf(output);
  return *output;
}

int FinishStandardOutput(CheckedOutput& output, int status) {
  std::cout.flush();
  int error = output.error();
  // close can report a delayed write error; EBADF means the descriptor was not open, which is not
  // counted as lost output.
  if (error == 0 && close(1) != 0 && errno != EBADF) error = errno;
  if (error == 0) return status;
  std::cerr << "quillmark: cannot write standard output: " << std::strerror(error) << "\n";
  return status > kExitUsage ? status : kExitUsage;
}

}  // namespace quillmark::cli
