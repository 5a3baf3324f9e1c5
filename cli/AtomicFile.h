// Writes an output file through a temporary file in the target's folder, renamed into place,
// so that the target is either left as it was or replaced by a complete file.
#pragma once

#include <exception>
#include <string>

namespace quillmark::cli {

class AtomicFile {
 public:
  // Resolves the target (an existing symbolic link is followed) and creates the temporary
  // file at once, which proves the folder writable. Throws UsageError naming the path.
  explicit AtomicFile(const std::string& target);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& temporaryPath() const { return temporary_; }
  const std::string& target() const { return target_; }  // as given

  // Flushes the temporary file, gives it the target's mode and renames it over the target.
  void Commit();

 private:
  std::string target_;    // as given, for messages
  std::string resolved_;  // where the rename goes
  std::string temporary_;
  unsigned mode_ = 0;  // permissions of the finished file
  bool committed_ = false;
  int slot_ = -1;  // where a signal handler finds the temporary file
};

// What a writer's exception says about the temporary file, without the temporary's name.
std::string WriteFailure(const std::exception& e, const std::string& temporary);

// Creates the folder (and its parents) when missing and checks that files can be made in it.
void PrepareOutputFolder(const std::string& folder);

}  // namespace quillmark::cli
