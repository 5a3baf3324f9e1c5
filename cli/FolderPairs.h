// The files of two folders paired by their path relative to each folder.
#pragma once

#include <string>
#include <vector>

namespace quillmark::cli {

struct FolderPairs {
  std::vector<std::string> both;                   // relative paths found in both, sorted
  std::vector<std::string> onlyFirst, onlySecond;  // found on one side only, sorted
};

// Walks both folders (through links to folders too); names beginning with a dot are skipped.
// Throws UsageError naming a folder that cannot be read.
FolderPairs PairFolders(const std::string& first, const std::string& second);

}  // namespace quillmark::cli
