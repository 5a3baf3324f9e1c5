// The CRC of blue bytes against zlib's crc32, through every table and layout group.
#include <zlib.h>

#include <random>

#include "tests/kernels/KernelTestSupport.h"

namespace quillmark::testing {
namespace {

class HashRowTest : public ::testing::TestWithParam<const char*> {};

uint32_t HashPixels(const KernelTable& t, int group, const std::vector<uint8_t>& pixels,
                    int64_t width) {
  return t.hashRow[group](0xFFFFFFFFu, pixels.data(), width) ^ 0xFFFFFFFFu;
}

TEST_P(HashRowTest, KnownValues) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  struct Case {
    std::vector<int> blues;
    uint32_t crc;
  };
  const Case cases[] = {
      {{}, 0x00000000u}, {{0}, 0xD202EF8Du}, {{255}, 0xFF000000u}, {{1, 2}, 0xB6CC4292u}};
  for (int group = 0; group < kLayoutGroups; ++group) {
    for (const Case& c : cases) {
      std::vector<uint8_t> row(4 * c.blues.size() + 4);
      for (size_t i = 0; i < c.blues.size(); ++i) SetPixel(group, &row[4 * i], 7, 9, c.blues[i], 3);
      EXPECT_EQ(HashPixels(*t, group, row, static_cast<int64_t>(c.blues.size())), c.crc)
          << "group " << group << ", " << c.blues.size() << " pixels";
    }
  }
}

// Every length covers each vector loop's tail and the folding paths' thresholds; the other
// three bytes of each pixel are random too and must not enter the CRC.
TEST_P(HashRowTest, MatchesZlibAtEveryLength) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  constexpr int kMaxLength = 4096;
  std::mt19937 random(12345);
  std::vector<uint8_t> blues(kMaxLength);
  for (uint8_t& b : blues) b = static_cast<uint8_t>(random());
  const int step = kSanitized ? 7 : 1;
  for (int group = 0; group < kLayoutGroups; ++group) {
    std::vector<uint8_t> row(4 * kMaxLength);
    for (int i = 0; i < kMaxLength; ++i) {
      SetPixel(group, &row[4 * i], random() & 0xFF, random() & 0xFF, blues[i], random() & 0xFF);
    }
    for (int n = 0; n <= kMaxLength; n += step) {
      const uint32_t expected = static_cast<uint32_t>(crc32(0, blues.data(), n));
      ASSERT_EQ(HashPixels(*t, group, row, n), expected) << "group " << group << ", length " << n;
    }
  }
}

// A running register carries across calls: a picture hashed row by row equals one long row,
// at every split point and unaligned starts.
TEST_P(HashRowTest, RegisterCarriesAcrossRows) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  constexpr int kLength = 3000;
  std::mt19937 random(99);
  std::vector<uint8_t> row(4 * kLength);
  for (uint8_t& b : row) b = static_cast<uint8_t>(random());
  for (int group = 0; group < kLayoutGroups; ++group) {
    const uint32_t whole = t->hashRow[group](0xFFFFFFFFu, row.data(), kLength);
    for (int split : {1, 15, 16, 17, 63, 64, 65, 257, 2047, 2048, 2049, 2999}) {
      uint32_t crc = t->hashRow[group](0xFFFFFFFFu, row.data(), split);
      crc = t->hashRow[group](crc, row.data() + 4 * split, kLength - split);
      EXPECT_EQ(crc, whole) << "group " << group << ", split " << split;
    }
    // A width of 0 or below leaves the register alone.
    EXPECT_EQ(t->hashRow[group](0x12345678u, row.data(), 0), 0x12345678u);
    EXPECT_EQ(t->hashRow[group](0x12345678u, row.data(), -5), 0x12345678u);
  }
}

// Gathered blue bytes of rows of any width, run through one register, give zlib's CRC of
// their concatenation; the register alone matches zlib at every length.
TEST_P(HashRowTest, GatheredRowsRunOneRegister) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  if (t->crc32 == nullptr) GTEST_SKIP() << "hashes row by row only";
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(4100);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const int step = kSanitized ? 7 : 1;
  for (int n = 0; n <= 4100; n += step)
    ASSERT_EQ(t->crc32(0xFFFFFFFFu, bytes.data(), n) ^ 0xFFFFFFFFu,
              static_cast<uint32_t>(crc32(0, bytes.data(), n)))
        << "length " << n;
  for (int group = 0; group < kLayoutGroups; ++group) {
    ASSERT_NE(t->gatherBlue[group], nullptr);
    std::vector<uint8_t> packed, expected;
    for (int64_t width : {1, 15, 16, 17, 31, 32, 33, 64, 100, 1000, 0, 2}) {
      std::vector<uint8_t> row(4 * width + 4);
      for (int64_t i = 0; i < width; ++i) {
        const uint8_t blue = static_cast<uint8_t>(random());
        SetPixel(group, &row[4 * i], random() & 0xFF, random() & 0xFF, blue, random() & 0xFF);
        expected.push_back(blue);
      }
      const size_t at = packed.size();
      packed.resize(at + width + 1, 0xAB);
      t->gatherBlue[group](row.data(), width, packed.data() + at);
      EXPECT_EQ(packed[at + width], 0xAB) << "wrote past " << width << " bytes";
      packed.pop_back();
    }
    EXPECT_EQ(packed, expected) << "group " << group;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, HashRowTest, ::testing::ValuesIn(kTableNames), TableName());

}  // namespace
}  // namespace quillmark::testing
