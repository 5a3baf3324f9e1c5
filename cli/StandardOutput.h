// Standard output through a buffer of the tool's own, so that a failed write keeps its reason
// (a full disk, /dev/full) for the one line at the end of the run.
#pragma once

#include <streambuf>
#include <vector>

namespace quillmark::cli {

class CheckedOutput : public std::streambuf {
 public:
  CheckedOutput();
  // errno of the first write that failed, 0 when none has.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Drain();
  std::vector<char> buffer_;
  int error_ = 0;
};

// Puts std::cout through a CheckedOutput for the rest of the process.
CheckedOutput& CheckStandardOutput();

// Flushes and closes standard output: the exit status with the run's own, exit 2 and one line
// on stderr when anything written to it was lost.
int FinishStandardOutput(CheckedOutput& output, int status);

}  // namespace quillmark::cli
