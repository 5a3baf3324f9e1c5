// Work on many files at once: each item runs on one of `jobs` threads, and its outcome is
// written in the items' order as soon as it and every item before it are done.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quillmark::cli {

// What one item left to say: its exit status, its lines for stdout and for stderr.
struct Outcome {
  int status = 0;
  std::string out;                  // written as is
  std::vector<std::string> errors;  // each written as "quillmark: <line>"
  void Fail(int exitStatus, const std::string& line);
};

// Runs work(i) for every i below count, on the calling thread when jobs is 1, and writes the
// outcomes in order (with a progress bar on a terminal). UsageError and PluginFault thrown by
// work become the item's outcome. Returns the highest status.
int RunBatch(size_t count, int jobs, const std::function<Outcome(size_t)>& work);

// The processor count this process may use.
int DefaultJobs();

}  // namespace quillmark::cli
