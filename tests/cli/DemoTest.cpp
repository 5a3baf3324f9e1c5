// The demo: every method on the built-in samples, on both host kinds.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "ToolRunner.h"

namespace quillmark::test {
namespace {

using nlohmann::json;

TEST(DemoTest, WritesEveryGreyCopyAndAgreesAcrossHosts) {
  ScratchFolder folder;
  const std::string out = folder / "demo";
  ToolResult r = RunTool({"--json", "demo", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json demo = json::parse(r.out);
  ASSERT_EQ(demo["hosts"].size(), 2u);
  const json& desktop = demo["hosts"][0];
  const json& console = demo["hosts"][1];
  EXPECT_EQ(desktop["host"], "desktop");
  EXPECT_EQ(console["host"], "console");
  // The samples hold the same bytes on both hosts, so every answer agrees.
  auto answers = [](json host) {
    // The host comes in by value, so erasing the file names here leaves them in demo for the loops
    // below. They must go before the comparison because each host writes to a folder of its own.
    for (auto& sample : host["samples"])
      for (auto& grey : sample["grey"]) grey.erase("file");
    return json({host["samples"], host["comparisons"]});
  };
  EXPECT_EQ(answers(desktop), answers(console));

  size_t files = 0;
  for (const auto& host : demo["hosts"]) {
    ASSERT_EQ(host["samples"].size(), 4u);
    for (const auto& sample : host["samples"]) {
      EXPECT_FALSE(sample["hash"].is_null());
      for (const auto& grey : sample["grey"]) {
        EXPECT_EQ(grey["copy_hash"], grey["in_place_hash"]) << sample["name"];
        ASSERT_TRUE(grey.contains("file"));
        std::string file = grey["file"];
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
        ++files;
      }
    }
    for (const auto& c : host["comparisons"]) {
      double result = c["result"];
      EXPECT_GE(result, 0.0);
      EXPECT_LE(result, 1.0);
      if (c["a"] == c["b"]) EXPECT_EQ(result, 0.0);
      // A sample paired with itself must give 0 and a gradient pair must give 1, so the two checks
      // hold together only while the demo never compares gradient with itself.
      if (c["a"] == "gradient") EXPECT_EQ(result, 1.0);  // sizes differ
    }
  }
  // 32 is 2 hosts × 4 samples × 4 grey copies on average. The loop counts names and Snapshot
  // counts what is on disk, so two copies written under one name would show as a missing entry.
  EXPECT_EQ(files, 32u);
  EXPECT_EQ(Snapshot(out).size(), 2u + 32u);  // two folders, no temporary files

  // A copy read back from its file hashes as the demo said.
  const json& grey = desktop["samples"][0]["grey"][2];
  // The grey entry points into demo, which parse built as a value of its own, so r can be reused.
  // A lone file's hash is printed without its name.
  r = RunTool({"hash", grey["file"]});
  EXPECT_EQ(r.out, Hex(grey["copy_hash"].get<uint32_t>()) + "\n");
}

TEST(DemoTest, TextTableNamesHostsMethodsAndFolder) {
  ScratchFolder folder;
  ToolResult r = RunTool({"demo", folder / "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text : {"desktop host", "console host", "HashZRV", "CompareZRV",
                           "CompareBrightnessZRV mode 3", "noise-edited", "grey copies"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  EXPECT_NE(r.out.find(folder / "d"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::test
