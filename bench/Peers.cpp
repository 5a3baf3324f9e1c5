// What a user would pick instead: OpenCV's grey conversions and difference count, and the
// CRC-32 of libdeflate and zlib over the gathered blue plane. All on one thread.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/Rows.h"

namespace bench {
namespace {

// The picture's memory as an OpenCV matrix; the desktop pictures' rows are one block.
cv::Mat MatOf(const PictureSet& set, const Rows& rows) {
  return cv::Mat(int(set.height), int(set.width), CV_8UC4, rows.rows[0],
                 size_t(rows.rows.size() > 1 ? rows.rows[1] - rows.rows[0] : rows.rowLength));
}

template <class Body>
void PeerRow(const std::string& name, const PictureSet& set, int64_t bytes, Body body) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [bytes, body](benchmark::State& state) mutable {
                                 for (auto _ : state) body();
                                 state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
                               })
      ->UseRealTime()
      ->Unit(set.pixels() >= 4'000'000 ? benchmark::kMillisecond : benchmark::kMicrosecond);
}

}  // namespace

void RegisterPeerRows(PictureSet& set) {
  cv::setNumThreads(1);
  const std::string size = "/" + set.size;
  const cv::Mat a = MatOf(set, set.rowsA);
  const cv::Mat b = MatOf(set, set.rowsB);
  const PictureSet* s = &set;

  PeerRow("Peer/OpenCV/Gray" + size, set, set.bytes() + set.pixels(),
          [a, grey = cv::Mat()]() mutable {
            cv::cvtColor(a, grey, cv::COLOR_RGBA2GRAY);
            benchmark::DoNotOptimize(grey.data);
          });
  PeerRow("Peer/OpenCV/GrayRoundTrip" + size, set, 2 * set.bytes() + 2 * set.pixels(),
          [a, grey = cv::Mat(), back = cv::Mat()]() mutable {
            cv::cvtColor(a, grey, cv::COLOR_RGBA2GRAY);
            cv::cvtColor(grey, back, cv::COLOR_GRAY2RGBA);
            benchmark::DoNotOptimize(back.data);
          });
  // The usual idiom for "how many pixels differ": absolute difference, its grey, a threshold.
  PeerRow("Peer/OpenCV/CountDiff" + size, set, 2 * set.bytes(),
          [a, b, diff = cv::Mat(), grey = cv::Mat(), mask = cv::Mat()]() mutable {
            cv::absdiff(a, b, diff);
            cv::cvtColor(diff, grey, cv::COLOR_RGBA2GRAY);
            cv::threshold(grey, mask, 2, 255, cv::THRESH_BINARY);
            benchmark::DoNotOptimize(cv::countNonZero(mask));
          });
  PeerRow("Peer/libdeflate/Crc32Plane" + size, set, set.pixels(), [s] {
    benchmark::DoNotOptimize(libdeflate_crc32(0, s->bluePlane.data(), s->bluePlane.size()));
  });
  PeerRow("Peer/zlib/Crc32Plane" + size, set, set.pixels(),
          [s] { benchmark::DoNotOptimize(crc32_z(0, s->bluePlane.data(), s->bluePlane.size())); });
}

}  // namespace bench
