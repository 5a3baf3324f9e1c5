#include "cli/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "cli/Errors.h"

namespace quillmark::cli {
namespace {

// The temporary files of the writes in progress, one slot each (every job writes one file at a
// time), removed when a signal ends the process. A slot is free, being filled, or pending.
enum SlotState : int { kFree, kFilling, kPending };
struct PendingSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX + 1];
};
constexpr int kSlots = 1040;  // above the most jobs
PendingSlot gPending[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

void RemovePendingAndReraise(int signal) {
  for (PendingSlot& slot : gPending)
    if (slot.state.load() == kPending) unlink(slot.path);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// The slot of the temporary file, or -1 when it is not watched.
int WatchSignals(const std::string& temporary) {
  if (temporary.size() > PATH_MAX) return -1;
  static std::once_flag installed;
  std::call_once(installed, [] {
    // With nothing pending the handler does what the default would.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, RemovePendingAndReraise);
  });
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (gPending[i].state.compare_exchange_strong(expected, kFilling)) {
      std::memcpy(gPending[i].path, temporary.c_str(), temporary.size() + 1);
      gPending[i].state.store(kPending);
      return i;
    }
  }
  return -1;
}

void ForgetSignals(int slot) {
  if (slot >= 0) gPending[slot].state.store(kFree);
}

std::string Reason() {
  return std::strerror(errno);
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

unsigned DefaultMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& target) : target_(target), resolved_(target) {
  if (target.empty()) throw UsageError("output path is empty");
  if (target.back() == '/') throw UsageError(target + ": output path names a folder");
  mode_ = DefaultMode();

  struct stat st {};
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Write through a link to its file; a dangling link is replaced itself.
    char real[PATH_MAX];
    if (realpath(target.c_str(), real) != nullptr) resolved_ = real;
  }
  if (stat(resolved_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw UsageError(target + ": output path is a folder");
    if (!S_ISREG(st.st_mode)) throw UsageError(target + ": output path is not a regular file");
    mode_ = st.st_mode & 07777;
  }

  std::string folder = FolderOf(resolved_);
  struct stat fst {};
  if (stat(folder.c_str(), &fst) != 0)
    throw UsageError(target + ": cannot write to folder " + folder + ": " + Reason());
  if (!S_ISDIR(fst.st_mode)) throw UsageError(target + ": " + folder + " is not a folder");

  // The temporary name is the target's with a dot before and a suffix after, or a short one of
  // its own when that would pass the file system's limit on names.
  long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  std::string base = BaseOf(resolved_);
  std::string pattern = base.size() + 8 <= size_t(nameMax) ? folder + "/." + base + ".XXXXXX"
                                                           : folder + "/.quillmark.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw UsageError(target + ": cannot write to folder " + folder + ": " + Reason());
  close(fd);
  temporary_ = name.data();
  slot_ = WatchSignals(temporary_);
}

AtomicFile::~AtomicFile() {
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
  ForgetSignals(slot_);
}

void AtomicFile::Commit() {
  int fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UsageError(target_ + ": cannot write: " + Reason());
  bool ok = fchmod(fd, mode_) == 0 && fsync(fd) == 0;
  std::string reason = ok ? "" : Reason();
  close(fd);
  if (!ok) throw UsageError(target_ + ": cannot write: " + reason);
  if (rename(temporary_.c_str(), resolved_.c_str()) != 0)
    throw UsageError(target_ + ": cannot write: " + Reason());
  committed_ = true;
  // Make the rename itself durable.
  int dir = open(FolderOf(resolved_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

std::string WriteFailure(const std::exception& e, const std::string& temporary) {
  std::string what = e.what();
  if (what.rfind(temporary + ": ", 0) == 0) what.erase(0, temporary.size() + 2);
  return what;
}

void PrepareOutputFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw UsageError(folder + ": cannot create output folder: " + error.message());
  if (!std::filesystem::is_directory(folder, error))
    throw UsageError(folder + ": output path is not a folder");
  std::string pattern = folder + "/.quillmark-probe.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw UsageError(folder + ": cannot write to output folder: " + Reason());
  close(fd);
  unlink(name.data());
}

}  // namespace quillmark::cli
