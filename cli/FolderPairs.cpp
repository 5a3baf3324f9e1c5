/*
 * Walks each folder tree into a sorted list of relative paths, then splits the two lists by set
 * operations into shared and one-sided files. Trouble below the top is collected instead of ending
 * the walk, and it then removes one-sided files that the other side may merely have failed to
 * show. A separate step turns the shared paths into picture names that do not collide.
 */
#include "cli/FolderPairs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <utility>

#include "cli/Errors.h"
#include "simhost/ImageCodecs.h"

namespace quillmark::cli {
namespace {

namespace fs = std::filesystem;

struct Walk {
  std::string top;
  std::vector<std::string> files;
  std::vector<FolderProblem> problems;
  // Device and inode identify a folder whatever path or link led to it.
  std::vector<std::pair<dev_t, ino_t>> above;  // the folders being walked, for loops

  void Folder(const std::string& relative) {
    const std::string path = relative.empty() ? top : top + "/" + relative;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      Problem(relative, path + ": cannot read folder: " + std::strerror(errno));
      return;
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(above.begin(), above.end(), id) != above.end()) {
      Problem(relative, path + ": a link to a folder above it, not followed");
      return;
    }
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) {
      Problem(relative, path + ": cannot read folder: " + error.message());
      return;
    }
    std::vector<std::string> folders;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.rfind('.', 0) == 0) continue;
      const std::string below = relative.empty() ? name : relative + "/" + name;
      std::error_code kind;
      // Links are followed here; an entry whose kind cannot be told, such as a broken link, counts
      // as a file.
      if (it->is_directory(kind))
        folders.push_back(below);
      else
        files.push_back(below);
    }
    // A listing that breaks off midway keeps the entries already read.
    if (error) Problem(relative, path + ": cannot read folder: " + error.message());
    // Held only while the subfolders are walked, so two sibling links to one folder are both
    // walked and just a true loop is refused.
    above.push_back(id);
    for (const std::string& folder : folders) Folder(folder);
    above.pop_back();
  }

  void Problem(const std::string& relative, const std::string& message) {
    // An empty path is the folder the user gave, without which there is nothing to pair.
    if (relative.empty()) throw UsageError(message);
    problems.push_back({relative, message});
  }
};

Walk FilesBelow(const std::string& folder) {
  Walk walk;
  walk.top = folder;
  walk.Folder("");
  // The set operations need both lists in this same order.
  std::sort(walk.files.begin(), walk.files.end());
  return walk;
}

// Drops the files below a folder the other side could not read.
std::vector<std::string> Unhidden(const std::vector<std::string>& files,
                                  const std::vector<FolderProblem>& problems) {
  std::vector<std::string> kept;
  for (const std::string& file : files) {
    bool hidden = false;
    // The added slash makes a problem at "a" hide "a/x" but not "ab/x".
    for (const FolderProblem& p : problems)
      hidden = hidden || file == p.relative || file.rfind(p.relative + "/", 0) == 0;
    if (!hidden) kept.push_back(file);
  }
  return kept;
}

}  // namespace

FolderPairs PairFolders(const std::string& first, const std::string& second) {
  Walk a = FilesBelow(first), b = FilesBelow(second);
  FolderPairs pairs;
  std::set_intersection(a.files.begin(), a.files.end(), b.files.begin(), b.files.end(),
                        std::back_inserter(pairs.both));
  std::set_difference(a.files.begin(), a.files.end(), b.files.begin(), b.files.end(),
                      std::back_inserter(pairs.onlyFirst));
  std::set_difference(b.files.begin(), b.files.end(), a.files.begin(), a.files.end(),
                      std::back_inserter(pairs.onlySecond));
  // Each side is filtered by the other side's problems, not by its own.
  pairs.onlyFirst = Unhidden(pairs.onlyFirst, b.problems);
  pairs.onlySecond = Unhidden(pairs.onlySecond, a.problems);
  pairs.problems = std::move(a.problems);
  pairs.problems.insert(pairs.problems.end(), b.problems.begin(), b.problems.end());
  return pairs;
}

std::vector<std::string> DiffNames(const std::vector<std::string>& both) {
  std::set<std::string> taken;
  std::vector<bool> png(both.size());
  // The first pass reserves PNG names and folder names, so that no made-up name can take one that
  // comes later in the list.
  for (size_t i = 0; i < both.size(); ++i) {
    png[i] = simhost::FormatOfName(both[i]) == simhost::ImageFormat::Png;
    if (png[i]) taken.insert(both[i]);
    // For "a/b/c.jpg" this reserves "a" and "a/b".
    for (auto slash = both[i].find('/'); slash != std::string::npos;
         slash = both[i].find('/', slash + 1))
      taken.insert(both[i].substr(0, slash));
  }
  std::vector<std::string> names(both.size());
  for (size_t i = 0; i < both.size(); ++i) {
    if (png[i]) {
      names[i] = both[i];
      continue;
    }
    std::string name = both[i] + ".png";
    // With x.jpg and x.jpg.png both present, x.jpg.png is taken and x.jpg gets "x.jpg~2.png".
    for (int n = 2; taken.count(name) != 0; ++n) name = both[i] + "~" + std::to_string(n) + ".png";
    taken.insert(name);
    names[i] = name;
  }
  return names;
}

}  // namespace quillmark::cli
