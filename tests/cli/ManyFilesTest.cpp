// Many files at once, folders compared by relative path, difference pictures, output formats,
// long names and a plug-in named without a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TestFiles.h"
#include "ToolRunner.h"
#include "simhost/ImageCodecs.h"

namespace quillmark::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string Data(const std::string& name) {
  return std::string(QUILLMARK_SOURCE_DIR) + "/tests/data/" + name;
}

// getline treats a line break as an end and not a separator, so text ending in one gives no empty
// last entry, and empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ManyFilesTest : public ::testing::Test {
 protected:
  // The name may hold folders, which are made as needed. What is written is PNG data whatever the
  // extension says, so a test can use a name such as x.jpg. Callers pass width × height pixels.
  std::string Png(const std::string& name, int width, int height,
                  const std::vector<Pixel>& pixels) {
    std::string path = folder_ / name;
    fs::create_directories(fs::path(path).parent_path());
    WritePng(path, width, height, pixels);
    return path;
  }
  ScratchFolder folder_;
};

TEST_F(ManyFilesTest, HashOfSeveralFilesKeepsTheirOrderAndGoesOnPastABadOne) {
  std::string a = Png("a.png", 1, 1, {{10, 20, 0, 255}});
  std::string b = Png("b.png", 1, 1, {{0, 0, 255, 255}});
  std::string bad = folder_ / "bad.png";
  WriteFile(bad, "no picture");
  for (std::string jobs : {"1", "4"}) {
    // File a is given twice and must be printed twice. With four jobs the hashes may be finished
    // in another order, but the lines still follow the arguments, and the bad file costs only its
    // own line and the exit status.
    ToolResult r = RunTool({"--jobs", jobs, "hash", a, bad, b, a});
    EXPECT_EQ(r.status, 2) << jobs;
    EXPECT_EQ(r.out, "0xD202EF8D  " + a + "\n0xFF000000  " + b + "\n0xD202EF8D  " + a + "\n");
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("bad.png"), std::string::npos);

    r = RunTool({"--json", "--jobs", jobs, "hash", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[1]),
              json({{"file", b}, {"method", "HashZRV"}, {"result", 0xFF000000u}}));
  }
  // A name with a line break is escaped as sha256sum does.
  std::string odd = Png("odd\nname.png", 1, 1, {{0, 0, 255, 255}});
  // The backslash before the hash marks a line whose name is escaped, so a reader knows to undo
  // it. The plain name on the line before gets no mark.
  EXPECT_EQ(RunTool({"hash", a, odd}).out,
            "0xD202EF8D  " + a + "\n\\0xFF000000  " + folder_.path() + "/odd\\nname.png\n");
}

TEST_F(ManyFilesTest, FoldersAreComparedByRelativePath) {
  const Pixel black{0, 0, 0, 255}, white{255, 255, 255, 255};
  Png("old/same.png", 2, 1, {black, white});
  Png("new/same.png", 2, 1, {black, white});
  Png("old/sub/half.png", 2, 1, {black, white});
  Png("new/sub/half.png", 2, 1, {white, white});
  Png("old/gone.png", 1, 1, {black});
  Png("new/added.png", 1, 1, {black});
  Png("new/.hidden.png", 1, 1, {black});
  std::string old = folder_ / "old", now = folder_ / "new";

  // half.png differs in one of its two pixels, hence 0.5. The names of both folders are merged in
  // sorted order, added before gone before same, and the hidden file is left out though only new
  // has it.
  ToolResult r = RunTool({"--jobs", "3", "compare", old, now});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "only in " + now + ": added.png\nonly in " + old +
                       ": gone.png\n0  same.png\n0.5  sub/half.png\n");

  r = RunTool({"--json", "brightness", old, now, "--mode", "1"});
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(json::parse(lines[0]), json({{"file", "added.png"}, {"only_in", now}}));
  EXPECT_EQ(json::parse(lines[3]),
            json({{"file", "sub/half.png"}, {"method", "CompareBrightnessZRV"}, {"result", 0.5}}));

  // The gate: fractions above F, or files on one side only, exit 1 with one line why.
  fs::remove(folder_ / "old/gone.png");
  fs::remove(folder_ / "new/added.png");
  struct Case {
    std::string above;
    int status;
  } cases[] = {{"0.5", 0}, {"0.49", 1}, {"0", 1}};
  // The one-sided files were removed first because either would cause exit status 1 by itself. The
  // test is strictly above: a fraction of 0.5 passes at a limit of 0.5 and fails at 0.49.
  for (const auto& c : cases) {
    r = RunTool({"compare", old, now, "--fail-above", c.above});
    EXPECT_EQ(r.status, c.status) << c.above << r.err;
    EXPECT_EQ(r.errLines().size(), c.status == 0 ? 0u : 1u) << r.err;
  }
  Png("new/added.png", 1, 1, {black});
  // No fraction is above 1, so here the exit status can come only from the file on one side.
  r = RunTool({"compare", old, now, "--fail-above", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("1 on one side only"), std::string::npos) << r.err;
}

// Counts pure red pixels and hands back the picture's size through total. Equal pixels cannot be
// mistaken for red: the fade 255 - (255 - g) / 3 leaves a grey g at 170 or more in all three
// channels.
int64_t RedPixels(const std::string& path, int64_t& total) {
  simhost::RgbaImage image = simhost::ReadImageFile(path);
  total = image.width * image.height;
  int64_t red = 0;
  for (int64_t i = 0; i < total; ++i) {
    const uint8_t* p = image.pixels.get() + 4 * i;
    red += p[0] == 255 && p[1] == 0 && p[2] == 0;
  }
  return red;
}

// The red pixels of a difference picture are exactly the pixels the method counted, on
// premultiplied and straight layouts and console pictures, for both methods and every mode.
TEST_F(ManyFilesTest, DiffPicturesCountWhatTheMethodCounts) {
  std::string grey = folder_ / "grey.png";
  ASSERT_EQ(RunTool({"gray", Data("pngtest.png"), grey, "--mode", "2"}).status, 0);
  struct Pair {
    std::string a, b;
  } pairs[] = {{Data("demoin.png"), Data("demoin.jpg")}, {Data("pngtest.png"), grey}};
  std::vector<std::vector<std::string>> hosts = {
      {"--layout", "1"}, {"--layout", "2"}, {"--layout", "4"}, {"--host", "console"}};
  std::vector<std::vector<std::string>> methods = {
      {"compare", "--threshold", "0"},
      {"compare", "--threshold", "300"},
      {"brightness", "--mode", "0", "--threshold", "4"},
      {"brightness", "--mode", "1", "--threshold", "0"},
      {"brightness", "--mode", "2", "--threshold", "9"},
      {"brightness", "--mode", "3", "--threshold", "1"},
  };
  std::string diff = folder_ / "diff.png";
  for (const auto& pair : pairs)
    for (const auto& host : hosts)
      for (const auto& method : methods) {
        // The host options go before the command and the method's own after the files. Each run
        // writes over the same diff.png, so the status is asserted before the picture is read, or
        // an older one could be counted.
        std::vector<std::string> arguments = host;
        arguments.push_back(method[0]);
        arguments.insert(arguments.end(), {pair.a, pair.b, "--diff", diff});
        arguments.insert(arguments.end(), method.begin() + 1, method.end());
        ToolResult r = RunTool(arguments);
        std::string shown = host[1] + " " + method[0] + " " + method.back() + " " + pair.b;
        ASSERT_EQ(r.status, 0) << shown << r.err;
        int64_t total = 0;
        int64_t red = RedPixels(diff, total);
        double fraction = std::stod(r.out);
        // Exact equality needs the printed fraction to read back as the same double. The zero case
        // keeps an empty picture from dividing 0 by 0, which gives NaN and equals nothing.
        EXPECT_EQ(red == 0 ? 0.0 : double(red) / double(total), fraction) << shown;
      }
}

// With folders a difference picture is written for each pair that differs, under a name that
// no other pair's takes, and its equal pixels are A's grey faded to the upper third.
TEST_F(ManyFilesTest, FolderDiffsAreNamedApartAndOnlyForPairsThatDiffer) {
  const Pixel colour{30, 60, 90, 255}, other{200, 10, 10, 255};
  struct Pair {
    std::string name;
    int width;  // tells the pictures apart when read back
    bool differs;
  } pairs[] = {
      {"p.png", 1, true},        {"same.png", 2, false},   {"x.jpg", 3, true},
      {"x.jpg.png", 4, true},    {"sub/s.BMP", 5, true},   {"sub/s.BMP.png", 6, false},
      {"q.gif", 7, true},        {"q.gif~2.png", 8, true}, {"t", 9, true},
      {"t.png/u.png", 10, true},
  };
  for (const Pair& p : pairs) {
    std::vector<Pixel> a(size_t(p.width), colour), b = a;
    if (p.differs) b[0] = other;
    Png("a/" + p.name, p.width, 1, a);
    Png("b/" + p.name, p.width, 1, b);
  }
  ToolResult r = RunTool({"compare", folder_ / "a", folder_ / "b", "--diff", folder_ / "d"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Each name and the width of the pair it came from.
  std::map<std::string, int64_t> written;
  for (const auto& entry : fs::recursive_directory_iterator(folder_ / "d"))
    if (entry.is_regular_file())
      written[fs::relative(entry.path(), folder_ / "d").string()] =
          simhost::ReadImageFile(entry.path().string()).width;
  // A name without .png gets it added: q.gif becomes q.gif.png. If another pair has that name, ~2
  // goes in before the ending: x.jpg becomes x.jpg~2.png. s.BMP.png stays reserved although its
  // pair is equal and writes nothing, and t cannot become t.png because that is a folder here.
  const std::map<std::string, int64_t> expected = {
      {"p.png", 1},     {"x.jpg~2.png", 3}, {"x.jpg.png", 4}, {"sub/s.BMP~2.png", 5},
      {"q.gif.png", 7}, {"q.gif~2.png", 8}, {"t~2.png", 9},   {"t.png/u.png", 10},
  };
  EXPECT_EQ(written, expected);

  simhost::RgbaImage diff = simhost::ReadImageFile(folder_ / "d/x.jpg~2.png");
  const uint8_t* px = diff.pixels.get();
  // (2 * 30 + 3 * 60 + 90) / 6 = 55, faded: 255 - (255 - 55) / 3 = 189.
  EXPECT_EQ(std::vector<int>(px, px + 12),
            std::vector<int>({255, 0, 0, 255, 189, 189, 189, 255, 189, 189, 189, 255}));
}

// A link back to a folder above it, and a folder that cannot be opened, each get their line;
// the rest is compared.
TEST_F(ManyFilesTest, FoldersWithALoopOrAnUnreadableFolderGoOn) {
  const Pixel black{0, 0, 0, 255};
  for (const char* side : {"a", "b"}) {
    Png(std::string(side) + "/x.png", 1, 1, {black});
    Png(std::string(side) + "/sub/y.png", 1, 1, {black});
  }
  // The link's target is taken from the folder it lies in, a/sub, so it leads back to a, and
  // following it would list the same files again.
  fs::create_symlink("..", folder_ / "a/sub/loop");
  // A folder whose path is longer than the system takes cannot be opened, by root either.
  std::string deep = "deep";
  const std::string level(200, 'd');
  int fd = open((folder_ / "b").c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(fd, 0);
  // deep and 23 levels of 200 letters add 23 × 201 = 4623 bytes and more to the path, past Linux's
  // PATH_MAX of 4096, though each name is under the limit of 255. Working from the descriptor of
  // the folder above keeps the long path out of the calls.
  for (int i = 0; i < 24; ++i) {
    const std::string name = i == 0 ? "deep" : level;
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  close(openat(fd, "z.png", O_CREAT | O_WRONLY, 0644));
  close(fd);
  Png("a/deep/only-a.png", 1, 1, {black});

  const std::string a = folder_ / "a", b = folder_ / "b";
  ToolResult r = RunTool({"compare", a, b});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "only in " + a + ": deep/only-a.png\n0  sub/y.png\n0  x.png\n");
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  // rfind at position 0 tests for a prefix. Only the start is fixed, as the level at which the
  // path gets too long depends on the length of the scratch folder's own path.
  EXPECT_EQ(lines[0].rfind("quillmark: " + b + "/deep/" + level + "/", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(": cannot read folder: File name too long"), std::string::npos);
  EXPECT_EQ(lines[1], "quillmark: " + a + "/sub/loop: a link to a folder above it, not followed");

  // The deep folder goes before the scratch folder is removed.
  fd = open((folder_ / "b").c_str(), O_DIRECTORY | O_RDONLY);
  std::vector<int> fds = {fd};
  for (int i = 0; i < 24; ++i)
    fds.push_back(openat(fds.back(), i == 0 ? "deep" : level.c_str(), O_DIRECTORY | O_RDONLY));
  unlinkat(fds.back(), "z.png", 0);
  // fds[0] is b and fds[24] the deepest folder; all were kept open because each folder is removed
  // through its parent's descriptor. AT_REMOVEDIR takes only empty folders, so this goes from the
  // bottom up: i = 24 removes the last level from fds[23], and i = 1 removes deep from b.
  for (int i = 24; i > 0; --i) {
    close(fds[size_t(i)]);
    unlinkat(fds[size_t(i - 1)], i == 1 ? "deep" : level.c_str(), AT_REMOVEDIR);
  }
  close(fd);
}

TEST_F(ManyFilesTest, OutputFormatFollowsTheExtension) {
  std::string input = Data("demoin.png");
  struct Case {
    std::string name, magic;
  } cases[] = {{"o.png", "\x89PNG"}, {"o.JPG", "\xff\xd8\xff"}, {"o.jpeg", "\xff\xd8\xff"},
               {"o.webp", "RIFF"},   {"o.bmp", "BM"},           {"o.gif", "GIF8"}};
  for (const auto& c : cases) {
    std::string out = folder_ / c.name;
    ToolResult r = RunTool({"gray", input, out});
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    // Hashing the copy would not notice a wrong format, since reading goes by content and not by
    // name, so the first bytes are checked too. o.JPG shows that the case of the extension does
    // not matter.
    EXPECT_EQ(ReadFile(out).substr(0, c.magic.size()), c.magic) << c.name;
    EXPECT_EQ(RunTool({"hash", out}).status, 0) << c.name;
  }
  // Opaque grey pixels make an 8-bit grey PNG (colour type 0), at any compression level,
  // holding the same pixels.
  std::string hash = RunTool({"hash", folder_ / "o.png"}).out;
  for (std::string level : {"0", "9"}) {
    std::string out = folder_ / ("level" + level + ".png");
    ASSERT_EQ(RunTool({"--compression", level, "gray", input, out}).status, 0);
    // Byte 25 is the colour type: before it come 8 bytes of signature, 8 of chunk length and type,
    // 4 of width, 4 of height and 1 of bit depth.
    EXPECT_EQ(ReadFile(out)[25], '\0') << level;
    EXPECT_EQ(RunTool({"hash", out}).out, hash) << level;
  }
  // The grey copy of a translucent picture is opaque, so grey as well.
  std::string copy = folder_ / "alpha.png";
  ASSERT_EQ(RunTool({"--host", "console", "gray", Data("pngtest.png"), copy}).status, 0);
  EXPECT_EQ(ReadFile(copy)[25], '\0');
}

TEST_F(ManyFilesTest, NamesUpToTheFileSystemsLimit) {
  std::string input = Png("in.png", 1, 1, {{1, 2, 3, 255}});
  // 251 letters and .png make 255 bytes, the longest name common Linux file systems take; the 252
  // letters below make 256. A temporary name made by adding to this one would be too long.
  std::string longest = folder_ / (std::string(251, 'n') + ".png");
  ToolResult r = RunTool({"gray", input, longest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(longest));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 2);

  r = RunTool({"gray", input, folder_ / (std::string(252, 'n') + ".png")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;
}

TEST_F(ManyFilesTest, APluginNamedWithoutAFolderIsInTheCurrentFolder) {
  std::string input = Png("in.png", 1, 1, {{10, 20, 0, 255}});
  fs::copy_file(QUILLMARK_PLUGIN_PATH, folder_ / "libQuillmark.so");
  std::string here = fs::current_path();
  // The current folder belongs to the whole process and is inherited by the tool, so both runs are
  // made before it is set back, and their results are checked only afterwards.
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  // dlopen looks for a name without a slash in the library search path and not in the current
  // folder, so the bare name has to be given a folder before it is loaded.
  ToolResult r = RunTool({"--plugin", "libQuillmark.so", "hash", input});
  ToolResult missing = RunTool({"--plugin", "libNothing.so", "hash", input});
  ASSERT_EQ(chdir(here.c_str()), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0xD202EF8D\n");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("libNothing.so"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::test
