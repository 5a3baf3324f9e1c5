#include "cli/FolderPairs.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "cli/Errors.h"

namespace quillmark::cli {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink,
                                      error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (path.filename().string().rfind('.', 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) continue;
    files.push_back(path.lexically_relative(folder).string());
  }
  if (error) throw UsageError(folder + ": cannot read folder: " + error.message());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

FolderPairs PairFolders(const std::string& first, const std::string& second) {
  std::vector<std::string> a = FilesBelow(first), b = FilesBelow(second);
  FolderPairs pairs;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(pairs.both));
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(pairs.onlyFirst));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(pairs.onlySecond));
  return pairs;
}

}  // namespace quillmark::cli
