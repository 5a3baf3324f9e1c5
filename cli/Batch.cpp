/*
 * Runs numbered work items on the calling thread or on a pool, turns what they throw into a status
 * and message lines, and prints the results in item order. Workers claim indices from a shared
 * counter and leave each Outcome in its own slot; only the calling thread writes those outcomes to
 * the streams. PixelBudget holds items back until their pictures fit, and its Share returns the
 * pixels when it is destroyed.
 */
#include "cli/Batch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/Errors.h"
#include "cli/Progress.h"
#include "simhost/ImageCodecs.h"

namespace quillmark::cli {

void Outcome::Fail(int exitStatus, const std::string& line) {
  status = std::max(status, exitStatus);
  errors.push_back(line);
}

namespace {

Outcome Guarded(const std::function<Outcome(size_t)>& work, size_t i) {
  Outcome outcome;
  try {
    return work(i);
  } catch (const UsageError& e) {
    outcome.Fail(kExitUsage, e.what());
  } catch (const PluginFault& e) {
    outcome.Fail(kExitFault, e.what());
  } catch (const std::bad_alloc&) {
    outcome.Fail(kExitUsage, "not enough memory");
  } catch (const std::exception& e) {
    outcome.Fail(kExitFault, std::string("host error: ") + e.what());
  }
  return outcome;
}

void Write(const Outcome& outcome, Progress& progress) {
  if (outcome.out.empty() && outcome.errors.empty()) return;
  progress.Wipe();
  std::cout << outcome.out;
  std::cout.flush();
  for (const auto& line : outcome.errors) std::cerr << "quillmark: " << EscapedLine(line) << "\n";
}

}  // namespace

int RunBatch(size_t count, int jobs, const std::function<Outcome(size_t)>& work) {
  Progress progress(count);
  int status = 0;
  if (jobs <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      Outcome outcome = Guarded(work, i);
      Write(outcome, progress);
      status = std::max(status, outcome.status);
      progress.Done(i + 1);
    }
    return status;
  }

  std::vector<std::optional<Outcome>> outcomes(count);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      Outcome outcome = Guarded(work, i);
      std::lock_guard lock(mutex);
      outcomes[i] = std::move(outcome);
      finished.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min(size_t(jobs), count); ++t) threads.emplace_back(worker);
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock lock(mutex);
    // A wake-up may be for a later item, so the slot itself is tested each time; the timeout only
    // refreshes the progress bar during a long item.
    while (!outcomes[i]) {
      if (finished.wait_for(lock, std::chrono::milliseconds(200)) == std::cv_status::timeout)
        progress.Done(i);
    }
    Outcome outcome = std::move(*outcomes[i]);
    outcomes[i].reset();
    // Printing happens without the lock, so that workers can store their outcomes meanwhile.
    lock.unlock();
    Write(outcome, progress);
    status = std::max(status, outcome.status);
    progress.Done(i + 1);
  }
  for (auto& thread : threads) thread.join();
  return status;
}

PixelBudget::Share PixelBudget::Take(const std::vector<std::string>& files) {
  int64_t pixels = 0;
  for (const std::string& file : files) {
    int64_t declared = simhost::DeclaredPixels(file);
    // With a capacity of 100, files declaring 40, nothing readable (-1) and 250 count 40 + 100 + 0
    // = 140.
    pixels += declared < 0 ? capacity_ : declared > capacity_ ? 0 : declared;
  }
  std::unique_lock lock(mutex_);
  // The test for zero lets a request above the whole capacity, such as that 140, run alone instead
  // of waiting forever.
  returned_.wait(lock, [&] { return taken_ == 0 || taken_ + pixels <= capacity_; });
  taken_ += pixels;
  return Share(this, pixels);
}

void PixelBudget::Give(int64_t pixels) {
  std::lock_guard lock(mutex_);
  taken_ -= pixels;
  // Waiters need different amounts, so all of them must test again.
  returned_.notify_all();
}

int DefaultJobs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace quillmark::cli
