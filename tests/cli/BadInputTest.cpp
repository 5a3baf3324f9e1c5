// Bad input: exit status 2, one line on stderr naming the culprit, and nothing changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "TestFiles.h"
#include "ToolRunner.h"
#include "simhost/HostInterface.h"

namespace quillmark::test {
namespace {

// The ends of the host's Integer (64 or 32 bits, as the target's), and one beyond each.
const uint64_t kLargest = std::numeric_limits<simhost::HostInteger>::max();
const std::string kMaxInteger = std::to_string(kLargest);
const std::string kMinInteger = "-" + std::to_string(kLargest + 1);
const std::string kAboveMax = std::to_string(kLargest + 1);
const std::string kBelowMin = "-" + std::to_string(kLargest + 2);

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePng(folder_ / "in.png", 2, 2, std::vector<Pixel>(4, Pixel{1, 2, 3, 255}));
    std::string png = ReadFile(folder_ / "in.png");
    WriteFile(folder_ / "corrupt.png", "this is not a picture at all\n");
    WriteFile(folder_ / "truncated.png", png.substr(0, png.size() / 2));
    WriteFile(folder_ / "plain", "a file, not a folder");
    std::string jpeg = ReadFile(std::string(QUILLMARK_SOURCE_DIR) + "/tests/data/demoin.jpg");
    WriteFile(folder_ / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    mkfifo((folder_ / "pipe").c_str(), 0600);
    mkdir((folder_ / "out").c_str(), 0755);
    mkdir((folder_ / "readonly").c_str(), 0555);
  }

  // Runs the tool in the scratch folder's terms and checks the whole outcome.
  void ExpectRefused(const std::vector<std::string>& arguments, const std::string& named,
                     int status = 2) {
    auto before = Snapshot(folder_.path());
    ToolResult r = RunTool(arguments);
    std::string shown;
    for (const auto& a : arguments) shown += a + " ";
    EXPECT_EQ(r.status, status) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    ASSERT_EQ(r.errLines().size(), 1u) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(named), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("quillmark: ", 0), 0u) << r.err;
    EXPECT_EQ(Snapshot(folder_.path()), before) << shown;
  }

  std::string In() { return folder_ / "in.png"; }
  std::string Out() { return folder_ / "out/o.png"; }

  ScratchFolder folder_;
};

TEST_F(BadInputTest, UnreadableImages) {
  for (std::string name :
       {"missing.png", "corrupt.png", "truncated.png", "truncated.jpg", "pipe", "out"}) {
    std::string image = folder_ / name;
    ExpectRefused({"hash", image}, name);
    ExpectRefused({"compare", In(), image}, name);
    ExpectRefused({"brightness", image, In()}, name);
    ExpectRefused({"gray", image, Out()}, name);
    ExpectRefused({"gray-inplace", image, Out()}, name);
  }
}

TEST_F(BadInputTest, DevicesAreRefusedUnread) {
  ExpectRefused({"hash", "/dev/zero"}, "/dev/zero: not a regular file");
}

// libpng warns of a damaged ancillary chunk and drops it; the pixels stand, and stderr stays
// empty.
TEST_F(BadInputTest, DecoderWarningsStayOffStderr) {
  std::string png = ReadFile(In());
  std::string chunk("\0\0\0\4tEXtab\0c\0\0\0\0", 16);  // CRC left zero
  WriteFile(folder_ / "warns.png",
            png.substr(0, png.size() - 12) + chunk + png.substr(png.size() - 12));
  ToolResult clean = RunTool({"hash", In()});
  ToolResult r = RunTool({"hash", folder_ / "warns.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, clean.out);
}

TEST_F(BadInputTest, OutputsThatCannotBeWritten) {
  struct Case {
    std::string out, named;
  } cases[] = {
      {folder_ / "nowhere/o.png", "nowhere"},
      {folder_ / "plain/o.png", "plain"},
      {folder_ / "out", "out"},
      {folder_ / "out/", "out"},
  };
  for (const auto& c : cases) {
    ExpectRefused({"gray", In(), c.out}, c.named);
    ExpectRefused({"gray-inplace", In(), c.out}, c.named);
  }
  ExpectRefused({"demo", folder_ / "plain/demo"}, "plain");
  if (geteuid() != 0) {  // root writes into read-only folders anyway
    ExpectRefused({"gray", In(), folder_ / "readonly/o.png"}, "readonly");
    ExpectRefused({"demo", folder_ / "readonly"}, "readonly");
  }
}

TEST_F(BadInputTest, CommandsOptionsAndNumbers) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  } cases[] = {
      {{"frobnicate", In()}, "frobnicate"},
      {{"--host", "console", "hashes", In()}, "hashes"},
      {{}, "command"},
      {{"--bogus", "hash", In()}, "--bogus"},
      {{"hash", In(), "--bogus"}, "--bogus"},
      {{"gray", In(), Out(), "extra"}, "extra"},
      {{"gray", In(), folder_ / "out/o.tiff"}, "o.tiff"},
      {{"gray", In(), folder_ / "out/o"}, "out/o"},
      {{"compare", In(), folder_ / "out"}, "is a folder"},
      {{"--jobs", "0", "hash", In()}, "--jobs"},
      {{"--compression", "10", "gray", In(), Out()}, "--compression"},
      {{"compare", In(), In(), "--fail-above", "much"}, "--fail-above"},
      {{"compare", In(), In(), "--diff", folder_ / "out/d.xyz"}, "d.xyz"},
      {{"hash"}, "IMAGE"},
      {{"gray", In()}, "OUT"},
      {{"compare", In(), In(), "--mode", "1"}, "--mode"},
      {{"gray", In(), Out(), "--mode", "abc"}, "--mode"},
      {{"gray", In(), Out(), "--mode", "1.5"}, "--mode"},
      {{"gray", In(), Out(), "--mode", ""}, "--mode"},
      {{"gray-inplace", In(), Out(), "--mode", "0x1"}, "--mode"},
      {{"brightness", In(), In(), "--mode", "99999999999999999999"}, "--mode"},
      {{"compare", In(), In(), "--threshold", kAboveMax}, "--threshold"},
      {{"compare", In(), In(), "--threshold", kBelowMin}, "--threshold"},
      {{"brightness", In(), In(), "--threshold", "ten"}, "--threshold"},
      {{"--layout", "7", "hash", In()}, "--layout"},
      {{"--layout", "0", "hash", In()}, "--layout"},
      {{"--host", "tv", "hash", In()}, "--host"},
      {{"--host-version", "soon", "hash", In()}, "--host-version"},
      {{"--plugin", folder_ / "missing.so", "info"}, "missing.so"},
  };
  for (const auto& c : cases) ExpectRefused(c.arguments, c.named);
}

TEST_F(BadInputTest, BoundaryIntegersAreAccepted) {
  for (std::string t : {kMaxInteger, kMinInteger, std::string("+5")}) {
    ToolResult r = RunTool({"compare", In(), In(), "--threshold", t});
    EXPECT_EQ(r.status, 0) << t << ": " << r.err;
  }
}

TEST_F(BadInputTest, APluginThatDoesNotLoadIsAFault) {
  // Exists, so not a usage error; it is just no plug-in.
  ExpectRefused({"--plugin", In(), "info"}, "in.png", 3);
}

// Every run is a leak check: what the plug-in still holds at the end is its fault (exit 3).
TEST_F(BadInputTest, LeaksOfThePluginAreReportedAsFaults) {
  ToolResult r = RunTool({"--plugin", QUILLMARK_LEAKY_PLUGIN_PATH, "hash", In()});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "0x00000007\n");  // the answer stands; the audit follows on stderr
  EXPECT_NE(r.err.find("quillmark: host audit: "), std::string::npos) << r.err;

  r = RunTool({"--plugin", QUILLMARK_LEAKY_PLUGIN_PATH, "gray-inplace", In(), Out()});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err.rfind("quillmark: host audit: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("lock"), std::string::npos) << r.err;

  // With many files each file's leak is found: after each file with one job, by the file's
  // own pictures with several.
  for (std::string jobs : {"1", "3"}) {
    r = RunTool(
        {"--jobs", jobs, "--plugin", QUILLMARK_LEAKY_PLUGIN_PATH, "hash", In(), In(), In()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out,
              "0x00000007  " + In() + "\n0x00000007  " + In() + "\n0x00000007  " + In() + "\n");
    EXPECT_GE(r.errLines().size(), 3u) << r.err;
    for (const auto& line : r.errLines())
      EXPECT_EQ(line.rfind("quillmark: host audit: ", 0), 0u) << line;
  }

  // A method the plug-in did not register is a fault too, not bad input.
  ExpectRefused({"--plugin", QUILLMARK_LEAKY_PLUGIN_PATH, "compare", In(), In()}, "CompareZRV", 3);
}

}  // namespace
}  // namespace quillmark::test
