// A progress bar on standard error for work over many files: drawn only when stderr is a
// terminal and the work has taken more than a second, and wiped before any other output.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

namespace quillmark::cli {

class Progress {
 public:
  explicit Progress(size_t total);
  ~Progress();  // wipes the bar
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Done(size_t done);  // `done` of the total are finished; redraws at most ten times a second
  void Wipe();             // before a line is written to a terminal

 private:
  size_t total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace quillmark::cli
