/*
 * Builds test input files and records what is on disk. WritePng turns pixels into scanlines,
 * compresses them with zlib, wraps the result in checksummed chunks and hands the bytes to
 * WriteFile. Snapshot reads a folder tree through ReadFile into a map, so two snapshots can be
 * compared for changes. ScratchFolder owns a temporary folder from construction to destruction and
 * restores permissions before deleting it.
 */
#include "TestFiles.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillmark::test {
namespace {

void Put32(std::string& out, uint32_t v) {
  // The high byte goes first, as PNG requires: 258 becomes 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  // The length counts the data alone, while the CRC below covers the type and the data.
  Put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  Put32(png,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

void WritePng(const std::string& path, int width, int height, const std::vector<Pixel>& pixels) {
  if (pixels.size() != static_cast<size_t>(width) * height)
    throw std::logic_error("pixel count does not match the size");
  // Each row takes one filter byte plus four bytes per pixel, so a 2 x 1 picture gives 9 bytes.
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const Pixel& p = pixels[static_cast<size_t>(y) * width + x];
      raw += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b),
              static_cast<char>(p.a)};
    }
  }
  // compress reads size as the buffer's capacity and overwrites it with the packed length, hence
  // the resize afterwards.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);

  std::string header;
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));
  header += {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, no filter set, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  WriteFile(path, png);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

ScratchFolder::ScratchFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/quillmark-cli-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // Access is granted in the loop body, before the iterator's next step descends into that
  // directory.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    if (entry.is_directory(ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::map<std::string, FileState> Snapshot(const std::string& folder) {
  std::map<std::string, FileState> files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string name = entry.path().lexically_relative(folder).string();
    struct stat st {};
    // lstat gives a symbolic link's own time, not its target's.
    lstat(entry.path().c_str(), &st);
    FileState state;
    // For example, 2 s and 5 ns become 2000000005.
    state.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (entry.is_regular_file()) state.bytes = ReadFile(entry.path());
    if (entry.is_directory()) state.mtimeNs = 0;  // a probe file may come and go
    files[name] = state;
  }
  return files;
}

}  // namespace quillmark::test
