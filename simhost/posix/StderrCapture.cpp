// Standard error redirected into a temporary file while a capture lives.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "simhost/SimHost.h"

namespace simhost {

StderrCapture::StderrCapture() {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/simhost-stderr-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot make a file to capture standard error");
  path_ = pattern;
  // Text still buffered belongs to the old destination and must leave before descriptor 2 is
  // switched.
  std::fflush(stderr);
  savedFd_ = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  // Descriptor 2 now keeps the file open by itself.
  close(fd);
}

StderrCapture::~StderrCapture() {
  // Flushed while still redirected, so that late text does not reach the restored stream.
  std::fflush(stderr);
  if (savedFd_ >= 0) {
    dup2(savedFd_, STDERR_FILENO);
    close(savedFd_);
  }
  unlink(path_.c_str());
}

std::string StderrCapture::Text() {
  // Reading through a separate stream leaves the writing position alone, so capture continues.
  std::fflush(stderr);
  std::ifstream file(path_, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace simhost
