// The files of two folders paired by their path relative to each folder.
#pragma once

#include <string>
#include <vector>

namespace quillmark::cli {

// A folder below one of the two that could not be walked: its own line, and the rest goes on.
struct FolderProblem {
  std::string relative;  // its path below the folder given, for the order of the lines
  std::string message;   // names it below the folder given
};

struct FolderPairs {
  std::vector<std::string> both;                   // relative paths found in both, sorted
  std::vector<std::string> onlyFirst, onlySecond;  // found on one side only, sorted
  std::vector<FolderProblem> problems;
};

// Walks both folders (through links to folders too, but not into a folder above the link);
// names beginning with a dot are skipped. A folder below that cannot be read is a problem, and
// the files below its path on the other side are neither paired nor listed as on one side only.
// Throws UsageError naming either folder given when it cannot be read.
FolderPairs PairFolders(const std::string& first, const std::string& second);

// The names of the difference pictures of the pairs `both`, below their folder: the relative
// path where it names a PNG, with ".png" added where it does not; where that name is another
// pair's (x.jpg and x.jpg.png) or a folder's, "~2", "~3"... comes before the ".png".
std::vector<std::string> DiffNames(const std::vector<std::string>& both);

}  // namespace quillmark::cli
