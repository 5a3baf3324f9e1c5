// Files for the tool's tests: tiny PNGs written by hand, a scratch folder, file snapshots.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillmark::test {

struct Pixel {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// An 8-bit RGBA PNG, rows top to bottom.
void WritePng(const std::string& path, int width, int height, const std::vector<Pixel>& pixels);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
uint32_t Crc32(const std::vector<uint8_t>& bytes);
std::string Hex(uint32_t value);  // 0xD202EF8D

// A fresh folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Names, bytes and modification times of everything below a folder.
struct FileState {
  std::string bytes;
  int64_t mtimeNs = 0;
  bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> Snapshot(const std::string& folder);

}  // namespace quillmark::test
