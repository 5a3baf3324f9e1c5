// Standard error redirected into a temporary file while a capture lives. The plug-in writes its
// log copy to the process's standard-error handle, which the C runtime's descriptor 2 follows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "simhost/SimHost.h"

namespace simhost {

StderrCapture::StderrCapture() {
  char folder[MAX_PATH + 1], file[MAX_PATH + 1];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "sim", 0, file) == 0)
    throw std::runtime_error("cannot make a file to capture standard error");
  path_ = file;
  int fd = _open(file, _O_WRONLY | _O_TRUNC | _O_BINARY);
  if (fd < 0) throw std::runtime_error("cannot open " + path_ + " to capture standard error");
  std::fflush(stderr);
  savedFd_ = _dup(2);
  _dup2(fd, 2);  // also sets the standard-error handle
  _close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  if (savedFd_ >= 0) {
    _dup2(savedFd_, 2);
    _close(savedFd_);
  }
  DeleteFileA(path_.c_str());
}

std::string StderrCapture::Text() {
  std::fflush(stderr);
  std::ifstream file(path_, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace simhost
