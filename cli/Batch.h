// Work on many files at once: each item runs on one of `jobs` threads, and its outcome is
// written in the items' order as soon as it and every item before it are done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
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

// Pixels that the items in progress hold together: an item waits until its pixels fit beside
// those already taken, or until no other item holds any.
class PixelBudget {
 public:
  explicit PixelBudget(int64_t capacity) : capacity_(capacity) {}

  class Share {
   public:
    Share(PixelBudget* budget, int64_t pixels) : budget_(budget), pixels_(pixels) {}
    Share(Share&& other) noexcept : budget_(other.budget_), pixels_(other.pixels_) {
      other.budget_ = nullptr;
    }
    Share& operator=(Share&&) = delete;
    ~Share() {
      if (budget_) budget_->Give(pixels_);
    }

   private:
    PixelBudget* budget_;
    int64_t pixels_;
  };

  // The pixels the files declare, each counted at most at the limit of one picture (a larger one
  // is refused before any pixel is allocated; one whose header does not say counts in full).
  Share Take(const std::vector<std::string>& files);

 private:
  void Give(int64_t pixels);

  const int64_t capacity_;
  int64_t taken_ = 0;
  std::mutex mutex_;
  std::condition_variable returned_;
};

// The processor count this process may use.
int DefaultJobs();

}  // namespace quillmark::cli
