// The debug log: entry formatting and cutting, the sink, the switch, the standard-error copy.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/Debugging.h"
#include "plugin/Log.h"
#include "simhost/SimHost.h"

namespace quillmark {
namespace {

// Runs log calls and compares what arrives with the exact text expected. The fixture's tests
// install Collect as the sink, which copies each entry into one static vector; the last test
// leaves the sink unset and reads captured standard error instead. The vector outlives a test, so
// SetUp empties it, and TearDown puts back the nil sink and the switched-off state. LogMessageX
// writes whatever the switch says, QM_LOG only while debugging is on.
std::vector<std::string>& Entries() {
  static std::vector<std::string> entries;
  return entries;
}
void Collect(const char* entry) {
  Entries().push_back(entry);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Entries().clear();
    SetLogSink(&Collect);
  }
  void TearDown() override {
    SetLogSink(nullptr);
    setDebugging(0);
  }
};

TEST_F(LogTest, FormatsOneEntryPerCall) {
  LogMessageX("%s%s %lld", kLogPrefix, "y is too small", -1LL);
  LogMessageX("%s%s %p", kLogPrefix, "r is nil!", static_cast<void*>(nullptr));
  LogMessageX("y too big: %d of %d in %s", 5, 5, "GetRow");
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"ZRV Debug: y is too small -1", "ZRV Debug: r is nil! (nil)",
                                      "y too big: 5 of 5 in GetRow"}));
}

TEST_F(LogTest, CutsTextBeyond4095Characters) {
  for (size_t length : {0u, 1u, 4094u, 4095u, 4096u, 4097u, 20000u}) {
    SCOPED_TRACE(length);
    Entries().clear();
    std::string text(length, 'x');
    LogMessageX("%s", text.c_str());
    ASSERT_EQ(Entries().size(), 1u);
    // Lengths up to 4095 arrive whole; 4096, 4097 and 20000 all give the same 4095 characters.
    // Empty text still makes an entry.
    EXPECT_EQ(Entries()[0], text.substr(0, 4095));
  }
  // The cut counts the prefix too.
  Entries().clear();
  // The macro supplies the prefix for the first %s itself, so just the second argument is passed.
  QM_LOG("%s%s", std::string(5000, 'y').c_str());
  EXPECT_TRUE(Entries().empty()) << "logged while debugging is off";
  setDebugging(1);
  QM_LOG("%s%s", std::string(5000, 'y').c_str());
  ASSERT_EQ(Entries().size(), 1u);
  // The prefix takes 11 of the 4095 characters, which leaves 4084 for the text.
  EXPECT_EQ(Entries()[0], std::string(kLogPrefix) + std::string(4095 - 11, 'y'));
}

TEST_F(LogTest, DebuggingSwitchesTheLog) {
  EXPECT_EQ(getDebugging(), 0) << "off at load";
  struct Step {
    RBBoolean set;
    RBBoolean reads;
  };
  // Every nonzero value reads back as 1, so 2 and -1 count as on.
  for (Step step : {Step{1, 1}, Step{0, 0}, Step{2, 1}, Step{-1, 1}, Step{0, 0}}) {
    SCOPED_TRACE(static_cast<int>(step.set));
    Entries().clear();
    setDebugging(step.set);
    EXPECT_EQ(getDebugging(), step.reads);
    QM_LOG("%s%s", "clear");
    EXPECT_EQ(Entries().size(), static_cast<size_t>(step.reads));
  }
}

// Without a sink every entry goes to standard error as one line, also from many threads at once.
TEST(LogStderrTest, WritesWholeLinesToStandardError) {
  constexpr int kThreads = 4, kLines = 50;
  std::string text;
  {
    simhost::StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread has its own letter and length, 3000 to 3003, so a line mixed from two
        // threads matches no expected one.
        std::string payload(3000 + t, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) LogMessageX("%s%s %d", kLogPrefix, payload.c_str(), i);
      });
    }
    // Joining first makes the z entry the last line.
    for (auto& thread : threads) thread.join();
    LogMessageX("%s", std::string(5000, 'z').c_str());
    text = capture.Text();
  }
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      expected.insert(kLogPrefix + std::string(3000 + t, static_cast<char>('a' + t)) + " " +
                      std::to_string(i));
    }
  }
  std::istringstream lines(text);
  std::string line;
  std::set<std::string> seen;
  std::string last;
  while (std::getline(lines, line)) {
    if (line.rfind("zzz", 0) == 0) {
      last = line;
      continue;
    }
    EXPECT_EQ(expected.count(line), 1u) << "broken line of " << line.size() << " characters";
    seen.insert(line);
  }
  // 4 threads times 50 lines give 200 distinct lines.
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(last, std::string(4095, 'z'));
  // The line end comes on top of the 4095 characters.
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace quillmark
