/*
 * Keeps one bar on the terminal's current line, which Done redraws over itself and Wipe erases,
 * both through shown_ and without a lock, so threads must take turns calling them.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace quillmark::cli {

namespace {
constexpr int kBarWidth = 30;
}

Progress::Progress(size_t total)
    : total_(total), enabled_(total > 1 && isatty(STDERR_FILENO) == 1) {
  start_ = lastDraw_ = std::chrono::steady_clock::now();
}

Progress::~Progress() {
  Wipe();
}

void Progress::Done(size_t done) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  // The first draw and the last file skip the throttle.
  if (shown_ && done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  // 7 files of 20 give 7 * 30 / 20 = 10 marks; done must not exceed total_, or the dot count turns
  // negative.
  int filled = int(done * kBarWidth / total_);
  std::string bar = "\r[" + std::string(size_t(filled), '#') +
                    std::string(size_t(kBarWidth - filled), '.') + "] " + std::to_string(done) +
                    "/" + std::to_string(total_) + " files";
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Wipe() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace quillmark::cli
