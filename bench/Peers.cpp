/*
 * Builds timed parts that do the plug-in's kind of work with general libraries: CRC-32 of the blue
 * bytes through libdeflate and zlib, and grey conversion and difference counting through OpenCV.
 * Each function sets up its buffers once and returns a closure sharing them, so only the work
 * itself is timed. The closures point into the set's pictures, which must outlive them.
 */
#include "bench/Peers.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "operations/kernels/Kernels.h"

namespace bench {
namespace {

// The picture's memory as an OpenCV matrix; the desktop pictures' rows are one block.
cv::Mat MatOf(const PictureSet& set, const Rows& rows) {
  // Wraps the memory without copying. The step is the distance between the first two rows; a
  // single row has no second, so its own length serves.
  return cv::Mat(int(set.height), int(set.width), CV_8UC4, rows.rows[0],
                 size_t(rows.rows.size() > 1 ? rows.rows[1] - rows.rows[0] : rows.rowLength));
}

int BlueOffset(int group) {
  return group == quillmark::kColourFirst ? 2 : group == quillmark::kAlphaFirst ? 3 : 0;
}

// What a user with a CRC library writes: each row's blue bytes into a buffer, then the CRC.
template <class Crc>
Part GatherCrc(const PictureSet& set, Crc crc) {
  const PictureSet* s = &set;
  auto line = std::make_shared<std::vector<uint8_t>>(size_t(set.width));
  const int offset = BlueOffset(set.group);
  return {[s, line, offset, crc] {
            // Both libraries invert the value themselves on entry and exit, so the chain starts at
            // 0, not at all ones as in ReferenceHash.
            uint32_t value = 0;
            uint8_t* out = line->data();
            const int64_t width = s->width;
            for (uint8_t* row : s->rowsA.rows) {
              // With offset 2, pixel 3 is read from byte 14.
              for (int64_t x = 0; x < width; ++x) out[x] = row[4 * x + offset];
              value = crc(value, out, size_t(width));
            }
            benchmark::DoNotOptimize(value);
          },
          {}};
}

}  // namespace

Part LibdeflateGatherCrc(const PictureSet& set) {
  return GatherCrc(set, [](uint32_t c, const uint8_t* p, size_t n) {
    return uint32_t(libdeflate_crc32(c, p, n));
  });
}

Part ZlibGatherCrc(const PictureSet& set) {
  return GatherCrc(
      set, [](uint32_t c, const uint8_t* p, size_t n) { return uint32_t(crc32_z(c, p, n)); });
}

Part OpenCvGray(const PictureSet& set) {
  // Keeps OpenCV to one thread, for the whole process.
  cv::setNumThreads(1);
  // OpenCV allocates the output on the first run and reuses it while size and type stay the same.
  auto grey = std::make_shared<cv::Mat>();
  const cv::Mat a = MatOf(set, set.rowsA);
  return {[a, grey] {
            cv::cvtColor(a, *grey, cv::COLOR_RGBA2GRAY);
            benchmark::DoNotOptimize(grey->data);
          },
          {}};
}

Part OpenCvGrayRoundTrip(const PictureSet& set) {
  cv::setNumThreads(1);
  auto grey = std::make_shared<cv::Mat>(), back = std::make_shared<cv::Mat>();
  const cv::Mat a = MatOf(set, set.rowsA);
  return {[a, grey, back] {
            cv::cvtColor(a, *grey, cv::COLOR_RGBA2GRAY);
            cv::cvtColor(*grey, *back, cv::COLOR_GRAY2RGBA);
            benchmark::DoNotOptimize(back->data);
          },
          {}};
}

// The usual idiom for "how many pixels differ": absolute difference, its grey, a threshold.
Part OpenCvCountDiff(const PictureSet& set) {
  cv::setNumThreads(1);
  auto diff = std::make_shared<cv::Mat>(), grey = std::make_shared<cv::Mat>(),
       mask = std::make_shared<cv::Mat>();
  const cv::Mat a = MatOf(set, set.rowsA), b = MatOf(set, set.rowsB);
  return {[a, b, diff, grey, mask] {
            cv::absdiff(a, b, *diff);
            cv::cvtColor(*diff, *grey, cv::COLOR_RGBA2GRAY);
            // Only values strictly above 2 count: 2 becomes 0, 3 becomes 255.
            cv::threshold(*grey, *mask, 2, 255, cv::THRESH_BINARY);
            benchmark::DoNotOptimize(cv::countNonZero(*mask));
          },
          {}};
}

}  // namespace bench
