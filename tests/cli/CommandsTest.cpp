// The commands on tiny pictures with known answers, in text and as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "ToolRunner.h"

namespace quillmark::test {
namespace {

using nlohmann::json;

// Fixture for running the tool on small PNG files written by the test itself. The helpers use
// non-fatal checks, so a failed run is reported and the test goes on with whatever was printed.
class ToolTest : public ::testing::Test {
 protected:
  std::string Png(const std::string& name, int width, int height,
                  const std::vector<Pixel>& pixels) {
    std::string path = folder_ / name;
    WritePng(path, width, height, pixels);
    return path;
  }

  // Runs the tool and expects success with one line on stdout and nothing on stderr.
  std::string Answer(const std::vector<std::string>& arguments) {
    ToolResult r = RunTool(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The newline is dropped so that callers compare bare answers.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // The option is put in front of the command, and the reply passes through Answer, so JSON output
  // must also be a single line on stdout with nothing on stderr.
  json JsonAnswer(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--json");
    return json::parse(Answer(arguments));
  }

  // Each test gets its own fixture object and so its own folder; the tests that count files rely
  // on nothing else being in it.
  ScratchFolder folder_;
};

// Only blue bytes count, taken row by row. The 2 by 1 and 1 by 2 pictures both give the bytes 1, 2
// and so the same hash: neither the shape nor red and green enter into it.
TEST_F(ToolTest, HashGivesTheCrcOfTheBlueBytes) {
  struct Case {
    int width, height;
    std::vector<Pixel> pixels;
    uint32_t hash;
  } cases[] = {
      {1, 1, {{10, 20, 0, 255}}, 0xD202EF8D},
      {1, 1, {{0, 0, 255, 255}}, 0xFF000000},
      {2, 1, {{9, 9, 1, 255}, {200, 0, 2, 255}}, 0xB6CC4292},
      {1, 2, {{0, 0, 1, 255}, {0, 0, 2, 255}}, 0xB6CC4292},
  };
  for (const auto& c : cases) {
    std::string picture = Png("p.png", c.width, c.height, c.pixels);
    EXPECT_EQ(Answer({"hash", picture}), Hex(c.hash));
    json answer = JsonAnswer({"hash", picture});
    // Parsed objects compare without regard to key order or spacing; the literal text is pinned
    // once, after the loop, where the hash is a decimal number (0xD202EF8D is 3523407757).
    EXPECT_EQ(answer, json({{"file", picture}, {"method", "HashZRV"}, {"result", c.hash}}));
  }
  std::string blue0 = Png("b.png", 1, 1, {{0, 0, 0, 255}});
  EXPECT_EQ(Answer({"--json", "hash", blue0}),
            R"({"file":")" + blue0 + R"(","method":"HashZRV","result":3523407757})");
}

TEST_F(ToolTest, HashIsTheSameOnEveryHostAndLayout) {
  std::vector<Pixel> pixels = {{1, 2, 3, 255},     {40, 50, 60, 255}, {7, 8, 9, 255},
                               {255, 0, 128, 255}, {0, 0, 0, 255},    {9, 99, 199, 255}};
  std::string picture = Png("p.png", 3, 2, pixels);
  // The blue values of the first row, then those of the second.
  uint32_t expected = Crc32({3, 60, 9, 128, 0, 199});
  std::vector<std::vector<std::string>> hosts = {
      {"--host", "console"}, {"--host", "web"}, {"--host-version", "none"}};
  // Layouts 1 to 6 are the ones tried here. Each host entry is a pair of options that goes before
  // the command.
  for (int layout = 1; layout <= 6; ++layout) hosts.push_back({"--layout", std::to_string(layout)});
  for (auto arguments : hosts) {
    arguments.insert(arguments.end(), {"hash", picture});
    EXPECT_EQ(Answer(arguments), Hex(expected)) << arguments[0] << " " << arguments[1];
  }
}

// A pixel counts as different when its squared colour distance is above the threshold. In a and b
// the second pixels differ by 3 and 4, so the distance is 9 + 16 = 25: threshold 24 counts it,
// giving 1 of 2, and 25 does not. With -1 even equal pixels count, giving 1. Black against white
// is 3 × 255 × 255 = 195075, the largest distance there is.
TEST_F(ToolTest, CompareGivesTheFractionInShortestForm) {
  std::string a = Png("a.png", 2, 1, {{10, 20, 30, 255}, {0, 0, 0, 255}});
  std::string b = Png("b.png", 2, 1, {{10, 20, 30, 255}, {3, 4, 0, 255}});
  std::string black = Png("black.png", 3, 1, {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}});
  std::string white =
      Png("white.png", 3, 1, {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}});
  struct Case {
    std::string a, b, threshold, answer;
  } cases[] = {
      {a, b, "0", "0.5"},
      {a, b, "24", "0.5"},
      {a, b, "25", "0"},
      {a, b, "-1", "1"},
      {black, white, "195074", "0.3333333333333333"},
      {black, white, "195075", "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Answer({"compare", c.a, c.b, "--threshold", c.threshold}), c.answer)
        << c.a << " " << c.b << " " << c.threshold;
  EXPECT_EQ(Answer({"compare", a, b}), "0.5");  // threshold 0 by default
  EXPECT_EQ(Answer({"--json", "compare", a, b}), R"({"method":"CompareZRV","result":0.5})");
}

// Neighbouring thresholds enclose the squared brightness difference of red and green: in mode 1 it
// is above 99 and at most 100, in mode 2 above 4538 and at most 4539. Mode 2 fits unrounded
// weights 0.2126 and 0.7152: 54.21 against 121.58 differs by 67.37, whose square is about 4538.85.
// Rounding the brightness to whole numbers first would give 67 × 67 = 4489 and fail.
TEST_F(ToolTest, BrightnessFollowsModeAndThreshold) {
  // The faint pixel {1, 1, 0} must equal black in modes 0 and 1 but differ from it in modes 2 and
  // 3, where fractions survive. The other pixel is equal in both pictures, hence 0.5.
  std::string dim = Png("dim.png", 2, 1, {{1, 1, 0, 255}, {0, 0, 0, 255}});
  std::string dark = Png("dark.png", 2, 1, {{0, 0, 0, 255}, {0, 0, 0, 255}});
  std::string red = Png("red.png", 1, 1, {{255, 0, 0, 255}});
  std::string green = Png("green.png", 1, 1, {{0, 170, 0, 255}});
  struct Case {
    std::string a, b, mode, threshold, answer;
  } cases[] = {
      {dim, dark, "0", "0", "0"},    {dim, dark, "1", "0", "0"},     {dim, dark, "2", "0", "0.5"},
      {dim, dark, "3", "0", "0.5"},  {red, green, "0", "0", "0"},    {red, green, "1", "99", "1"},
      {red, green, "1", "100", "0"}, {red, green, "2", "4538", "1"}, {red, green, "2", "4539", "0"},
      {red, green, "3", "554", "1"}, {red, green, "3", "555", "0"},  {dim, dim, "0", "-1", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Answer({"brightness", c.a, c.b, "--mode", c.mode, "--threshold", c.threshold}),
              c.answer)
        << c.a << " " << c.b << " mode " << c.mode << " threshold " << c.threshold;
  EXPECT_EQ(JsonAnswer({"brightness", dim, dark, "--mode", "2"}),
            json({{"method", "CompareBrightnessZRV"}, {"result", 0.5}}));
}

TEST_F(ToolTest, GrayWritesTheGreyPictureAndLeavesTheInputAlone) {
  std::vector<Pixel> white(4, Pixel{255, 255, 255, 255});
  std::string input = Png("white.png", 2, 2, white);
  const std::string bytes = ReadFile(input);
  struct Case {
    std::string command, method, mode;
    uint8_t level;
  } cases[] = {
      {"gray", "GrayScaleZRV", "0", 255},
      {"gray", "GrayScaleZRV", "2", 254},
      {"gray-inplace", "GrayScale2ZRV", "3", 255},
      {"gray-inplace", "GrayScale2ZRV", "2", 254},
  };
  for (const auto& c : cases) {
    // Command and mode together make each name unique, so the file count at the end can be one
    // input plus one output per case.
    std::string out = folder_ / ("out-" + c.command + c.mode + ".png");
    EXPECT_EQ(Answer({c.command, input, out, "--mode", c.mode}), out);
    // The hash reads only blue bytes, so for a grey 2 by 2 picture it is the CRC of four bytes
    // equal to the level.
    EXPECT_EQ(Answer({"hash", out}), Hex(Crc32(std::vector<uint8_t>(4, c.level))))
        << c.command << " mode " << c.mode;
    // Removed so that the JSON run has to write the file anew; otherwise the permission check
    // could pass on the earlier output.
    std::filesystem::remove(out);
    EXPECT_EQ(JsonAnswer({c.command, input, out, "--mode", c.mode}),
              json({{"method", c.method}, {"result", true}, {"output", out}}));
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::owner_read,
              std::filesystem::perms::owner_read);
  }
  // Holds for gray-inplace too: what changes in place is the loaded picture, not the file it came
  // from.
  EXPECT_EQ(ReadFile(input), bytes);
  // Only the input and the outputs: no temporary file is left behind.
  EXPECT_EQ(Snapshot(folder_.path()).size(), 1u + std::size(cases));
}

// A 1 that says "cannot compare", a nil or a false: printed still, exit 1, and why on stderr.
TEST_F(ToolTest, NeutralAnswersSayWhy) {
  // Both pictures hold the same two pixels in the same order, so a check of the pixel count or of
  // the raw colours alone would not tell them apart.
  std::string wide = Png("wide.png", 2, 1, {{10, 20, 30, 255}, {0, 0, 0, 255}});
  std::string tall = Png("tall.png", 1, 2, {{10, 20, 30, 255}, {0, 0, 0, 255}});
  std::string out = folder_ / "out.png";
  struct Case {
    std::vector<std::string> arguments;
    std::string answer, why;
  } cases[] = {
      {{"compare", wide, tall}, "1", "differ in size: 2 × 1 and 1 × 2"},
      {{"brightness", wide, tall, "--mode", "1"}, "1", "differ in size: 2 × 1 and 1 × 2"},
      {{"brightness", wide, wide, "--mode", "4"}, "1", "--mode 4 is not a brightness formula"},
      {{"brightness", wide, wide, "--mode", "-1"}, "1", "--mode -1 is not a brightness formula"},
      {{"gray", wide, out, "--mode", "4"}, "nil", "--mode 4 is not a grey formula"},
      {{"gray-inplace", wide, out, "--mode", "9"}, "false", "--mode 9 is not a grey formula"},
  };
  for (const auto& c : cases) {
    ToolResult r = RunTool(c.arguments);
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_EQ(r.out, c.answer + "\n");
    // The reason must be the only line on stderr, while the neutral answer still goes to stdout.
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
}

TEST_F(ToolTest, GrayWithAModeItRefusesWritesNothing) {
  std::string input = Png("in.png", 1, 1, {{10, 20, 30, 255}});
  std::string out = folder_ / "out.png";
  // Taken once, before any run, because no case may add or change a file; the same snapshot
  // therefore serves every round.
  auto before = Snapshot(folder_.path());
  struct Case {
    std::string command, method, mode, text;
    json result;
  } cases[] = {
      {"gray", "GrayScaleZRV", "4", "nil", nullptr},
      {"gray", "GrayScaleZRV", "-1", "nil", nullptr},
      {"gray-inplace", "GrayScale2ZRV", "4", "false", false},
  };
  for (const auto& c : cases) {
    ToolResult r = RunTool({c.command, input, out, "--mode", c.mode});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.text + "\n");
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    r = RunTool({"--json", c.command, input, out, "--mode", c.mode});
    EXPECT_EQ(r.status, 1);
    // The result is null for gray and false for gray-inplace, and the whole object is compared, so
    // an "output" key would fail the test.
    EXPECT_EQ(json::parse(r.out), json({{"method", c.method}, {"result", c.result}}));
    EXPECT_EQ(Snapshot(folder_.path()), before) << c.command << " mode " << c.mode;
  }
}

TEST_F(ToolTest, GrayReplacesAnExistingOutputOrItsOwnInput) {
  std::string input = Png("in.png", 2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}});
  std::string out = folder_ / "out.png";
  WriteFile(out, "old contents");
  EXPECT_EQ(Answer({"gray", input, out}), out);
  // Red gives 85 and blue 42, which fits (2 × red + 3 × green + blue) / 6 rounded down: 510 / 6 =
  // 85 and 255 / 6 = 42.5.
  const std::string grey = Hex(Crc32({85, 42}));  // mode 0 of red and blue
  EXPECT_EQ(Answer({"hash", out}), grey);
  // The input is read whole before the output is renamed over it.
  EXPECT_EQ(Answer({"gray-inplace", input, input}), input);
  // The input file now holds the grey picture, made from the original colours since the first run
  // wrote elsewhere.
  EXPECT_EQ(Answer({"hash", input}), grey);
  // Just the input and out.png: replacing a file must leave no temporary one beside it.
  EXPECT_EQ(Snapshot(folder_.path()).size(), 2u);
}

// Every table this CPU runs can be forced, and info names the one in use.
TEST_F(ToolTest, InfoNamesTheKernelTableInUse) {
  // The environment belongs to the whole test process, so a value set by the caller is cleared
  // before the default is read, and the test clears its own at the end for the tests that follow.
  unsetenv("QUILLMARK_KERNELS");
  const json runnable = JsonAnswer({"info"})["kernels_runnable"];
  ASSERT_GE(runnable.size(), 1u);
  EXPECT_EQ(runnable.back(), "scalar");
  // The list runs from the default table to "scalar", so its first entry is what the tool picks
  // when nothing is forced.
  EXPECT_EQ(JsonAnswer({"info"})["kernels"], runnable.front());
  for (const auto& name : runnable) {
    setenv("QUILLMARK_KERNELS", name.get<std::string>().c_str(), 1);
    EXPECT_EQ(JsonAnswer({"info"})["kernels"], name);
  }
  // An unknown name is not an error: the tool falls back to the default table.
  setenv("QUILLMARK_KERNELS", "no-such-table", 1);
  EXPECT_EQ(JsonAnswer({"info"})["kernels"], runnable.front());
  unsetenv("QUILLMARK_KERNELS");
}

TEST_F(ToolTest, InfoOnAModuleHost) {
  for (std::string host : {"desktop", "console", "web"}) {
    json info = JsonAnswer({"--host", host, "info"});
    EXPECT_EQ(info["registration"], "module");
    EXPECT_EQ(info["name"], "PictureQuillmarkExtensionZRV");
    EXPECT_EQ(info["sdk_version"], 13);
    // Fatal, because the checks below index entries 0 and 4.
    ASSERT_EQ(info["methods"].size(), 5u);
    EXPECT_EQ(
        info["methods"][0],
        json({{"declaration", "HashZRV(extends ref as Picture) as UInt32"}, {"flags", 0x14}}));
    EXPECT_EQ(info["methods"][4]["declaration"],
              "CompareBrightnessZRV(extends ref as Picture, other as picture, mode as integer, "
              "threshold as integer) as double");
    for (const auto& m : info["methods"]) EXPECT_EQ(m["flags"], 0x14);
    // Comparing the whole array also proves that there is no second property. The flags 38 are the
    // 0x26 of the text form below.
    EXPECT_EQ(info["properties"], json::parse(R"([{"name":"Debugging","type":"Boolean",
              "flags":38,"attributes":{"Hidden":""}}])"));
  }
  ToolResult text = RunTool({"info"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("registration: module PictureQuillmarkExtensionZRV"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("0x00000014  GrayScale2ZRV(extends ref as Picture, mode as integer) as "
                          "boolean"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("0x00000026  Debugging as Boolean"), std::string::npos) << text.out;
}

// Here the methods belong to the Picture class itself, so their declarations have no "extends"
// parameter, and no property is registered. A host that tells no version gets SDK version 9 and
// flags 0. Version 3000 shares SDK version 13 with the module hosts but still registers a class,
// so the SDK version alone does not tell the two forms apart.
TEST_F(ToolTest, InfoOnClassExtensionHosts) {
  struct Case {
    std::string version;
    int sdk;
    uint32_t flags;
  } cases[] = {{"none", 9, 0}, {"2012.5", 10, 4}, {"3000", 13, 4}};
  for (const auto& c : cases) {
    json info = JsonAnswer({"--host-version", c.version, "info"});
    EXPECT_EQ(info["registration"], "class") << c.version;
    EXPECT_EQ(info["name"], "Picture");
    EXPECT_EQ(info["sdk_version"], c.sdk) << c.version;
    ASSERT_EQ(info["methods"].size(), 5u);
    EXPECT_EQ(info["methods"][3]["declaration"],
              "CompareZRV(other as picture, threshold as integer) as double");
    for (const auto& m : info["methods"]) EXPECT_EQ(m["flags"], c.flags) << c.version;
    EXPECT_EQ(info["properties"], json::array());
  }
  // The missing version decides even for a console host, which registers a module otherwise.
  EXPECT_EQ(JsonAnswer({"--host-version", "none", "--host", "console", "info"})["sdk_version"], 9);
}

// The log must not disturb the answer, so stdout is compared exactly while stderr is only searched
// for the log's prefix.
TEST_F(ToolTest, DebugLogGoesToStandardError) {
  std::string picture = Png("p.png", 1, 1, {{0, 0, 0, 255}});
  ToolResult r = RunTool({"--debug", "hash", picture});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0xD202EF8D\n");
  EXPECT_NE(r.err.find("ZRV Debug: GetPictureReader"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("quillmark:"), std::string::npos) << r.err;  // no warning of the tool

  r = RunTool({"--debug", "--host", "console", "compare", picture, picture});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  EXPECT_NE(r.err.find("ZRV Debug: "), std::string::npos);

  // A class extension has no Debugging property: a warning, and the command still runs.
  r = RunTool({"--debug", "--host-version", "none", "hash", picture});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0xD202EF8D\n");
  // Exactly one line: the warning stands alone, without any log output from the plug-in.
  ASSERT_EQ(r.errLines().size(), 1u) << r.err;
  EXPECT_NE(r.err.find("warning"), std::string::npos);
  EXPECT_NE(r.err.find("Debugging"), std::string::npos);
}

TEST_F(ToolTest, HelpAndVersion) {
  ToolResult r = RunTool({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"hash", "gray-inplace", "brightness", "demo", "--host-version"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  r = RunTool({"--version"});
  EXPECT_EQ(r.status, 0);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the version number open.
  EXPECT_EQ(r.out.rfind("quillmark ", 0), 0u) << r.out;
}

}  // namespace
}  // namespace quillmark::test
