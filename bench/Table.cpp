#include "bench/Table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace bench {
namespace {

double NanosecondsPer(const std::string& unit) {
  if (unit == "s") return 1e9;
  if (unit == "ms") return 1e6;
  if (unit == "us") return 1e3;
  return 1.0;
}

// Median real time in nanoseconds by row name: the median aggregate, else the median of the
// repetitions.
std::map<std::string, double> Medians(const nlohmann::json& benchmarks) {
  std::map<std::string, double> medians;
  std::map<std::string, std::vector<double>> repetitions;
  for (const auto& b : benchmarks) {
    if (b.value("error_occurred", false)) continue;
    const std::string name = b.value("run_name", b.value("name", ""));
    const double ns = b.value("real_time", 0.0) * NanosecondsPer(b.value("time_unit", "ns"));
    if (b.value("run_type", "") == "aggregate") {
      if (b.value("aggregate_name", "") == "median") medians[name] = ns;
    } else {
      repetitions[name].push_back(ns);
    }
  }
  for (auto& [name, values] : repetitions) {
    if (medians.count(name) || values.empty()) continue;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    medians[name] = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
  return medians;
}

std::string Time(double ns) {
  char text[32];
  if (ns >= 1e6)
    std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
  else if (ns >= 1e3)
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  return text;
}

std::string Ratio(std::optional<double> r) {
  if (!r) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", *r);
  return text;
}

struct Method {
  std::string row;    // e.g. "GrayInPlace/2"
  std::string limit;  // e.g. "Limit/InPlace"
  std::vector<std::string> peers;
  double limitTarget = 0;      // time / limit at most this; 0: none
  std::string peerTarget;      // the peer a target names
  double peerTargetRatio = 0;  // time / that peer below this; 0: none
  bool strictPeer = false;     // "faster than": strictly below
};

std::vector<Method> Methods() {
  const std::vector<std::string> grey = {"Peer/OpenCV/Gray", "Peer/OpenCV/GrayRoundTrip"};
  const std::vector<std::string> count = {"Peer/OpenCV/CountDiff"};
  std::vector<Method> methods;
  methods.push_back({"Hash",
                     "Limit/Read",
                     {"Peer/libdeflate/Crc32Plane", "Peer/zlib/Crc32Plane"},
                     1.4,
                     "",
                     0,
                     false});
  for (int m = 0; m < 4; ++m)
    methods.push_back({"GrayInPlace/" + std::to_string(m), "Limit/InPlace", grey, 1.5,
                       "Peer/OpenCV/Gray", 1.0, true});
  // Greying a picture that is grey already: reported, no target.
  for (int m = 0; m < 4; ++m)
    methods.push_back(
        {"GrayInPlaceGrey/" + std::to_string(m), "Limit/InPlace", grey, 0, "", 0, false});
  for (int m = 0; m < 4; ++m)
    methods.push_back({"GrayCopy/" + std::to_string(m), "Limit/Copy", grey, 1.6, "", 0, false});
  methods.push_back(
      {"Compare", "Limit/ReadTwo", count, 1.3, "Peer/OpenCV/CountDiff", 1.0 / 2.5, false});
  for (int m = 0; m < 4; ++m)
    methods.push_back({"Brightness/" + std::to_string(m), "Limit/ReadTwo", count, m < 2 ? 1.5 : 2.0,
                       "", 0, false});
  return methods;
}

std::string Short(const std::string& peer) {
  return peer.substr(peer.find('/') + 1);  // "OpenCV/Gray"
}

struct Line {
  std::vector<std::string> cells;
};

std::string Render(const std::vector<std::string>& header, const std::vector<Line>& lines) {
  std::vector<size_t> widths(header.size());
  for (size_t c = 0; c < header.size(); ++c) widths[c] = header[c].size();
  for (const Line& l : lines)
    for (size_t c = 0; c < l.cells.size(); ++c) widths[c] = std::max(widths[c], l.cells[c].size());
  auto format = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t c = 0; c < cells.size(); ++c) {
      std::string cell = cells[c];
      cell.resize(widths[c], ' ');
      out += (c ? "  " : "") + cell;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::string out = format(header);
  size_t total = 0;
  for (size_t w : widths) total += w + 2;
  out += std::string(total - 2, '-') + "\n";
  for (const Line& l : lines) out += l.cells.empty() ? "\n" : format(l.cells);
  return out;
}

}  // namespace

std::string SummaryTable(const nlohmann::json& benchmarks) {
  const std::map<std::string, double> t = Medians(benchmarks);
  auto get = [&](const std::string& name) -> std::optional<double> {
    auto found = t.find(name);
    if (found == t.end()) return std::nullopt;
    return found->second;
  };
  std::vector<Line> lines;
  int met = 0, missed = 0, unknown = 0;
  for (const std::string kind : {"Desktop", "GD"}) {
    for (const std::string size : {"3840x2160", "1024x1024"}) {
      bool any = false;
      for (const Method& m : Methods()) {
        const std::string suffix = "/" + kind + "/" + size;
        std::optional<double> time = get(m.row + suffix);
        if (!time) continue;
        any = true;
        std::optional<double> limit = get(m.limit + suffix);
        std::optional<double> scalar = get("Reference/" + m.row + suffix);
        std::optional<double> bestPeer;
        std::string bestPeerName = "-";
        for (const std::string& peer : m.peers)
          if (auto p = get(peer + "/" + size); p && (!bestPeer || *p < *bestPeer)) {
            bestPeer = p;
            bestPeerName = Short(peer);
          }
        auto over = [&](std::optional<double> base) -> std::optional<double> {
          if (!base || *base <= 0) return std::nullopt;
          return *time / *base;
        };
        std::string target = "", result = "";
        if (kind == std::string("Desktop") && size == std::string("3840x2160") &&
            m.limitTarget > 0) {
          char text[96];
          std::snprintf(text, sizeof text, "<=%.1fx %s", m.limitTarget, m.limit.substr(6).c_str());
          target = text;
          std::optional<bool> ok;
          if (auto r = over(limit)) ok = *r <= m.limitTarget;
          if (!m.peerTarget.empty()) {
            auto peer = over(get(m.peerTarget + "/" + size));
            if (m.strictPeer)
              target += ", faster than " + Short(m.peerTarget);
            else {
              std::snprintf(text, sizeof text, ", %.1fx faster than %s", 1.0 / m.peerTargetRatio,
                            Short(m.peerTarget).c_str());
              target += text;
            }
            if (!peer)
              ok.reset();
            else if (ok)
              ok = *ok && (m.strictPeer ? *peer < m.peerTargetRatio : *peer <= m.peerTargetRatio);
          }
          result = !ok ? "unknown" : *ok ? "met" : "MISSED";
          (!ok ? unknown : *ok ? met : missed)++;
        }
        std::optional<double> vsScalar;
        if (scalar && *time > 0) vsScalar = *scalar / *time;
        lines.push_back({{m.row + suffix, Time(*time), Ratio(over(limit)), bestPeerName,
                          Ratio(over(bestPeer)), Ratio(vsScalar), target, result}});
      }
      if (auto made = get("Host/NewPicture/" + kind + "/" + size))
        lines.push_back({{"Host/NewPicture/" + kind + "/" + size, Time(*made), "", "", "", "",
                          "host's part of GrayCopy", ""}});
      if (any) lines.push_back({});
    }
  }
  if (auto host = get("Overhead/Host/1x1"))
    lines.push_back({{"Overhead/Host/1x1", Time(*host), "", "", "", "", "reported", ""}});
  if (auto plugin = get("Overhead/Plugin/1x1")) {
    bool ok = *plugin < 1000.0;
    lines.push_back(
        {{"Overhead/Plugin/1x1", Time(*plugin), "", "", "", "", "< 1 us", ok ? "met" : "MISSED"}});
    (ok ? met : missed)++;
  }
  while (!lines.empty() && lines.back().cells.empty()) lines.pop_back();
  std::string out =
      "\nMedian real time; xLimit and xPeer: time / that row's time (below 1: "
      "faster); xScalar: how many times faster than the scalar reference.\n";
  out += Render({"Method", "Time", "xLimit", "Best peer", "xPeer", "xScalar", "Target", "Result"},
                lines);
  char text[96];
  std::snprintf(text, sizeof text, "Targets: %d met, %d missed", met, missed);
  out += text;
  if (unknown) out += ", " + std::to_string(unknown) + " without data";
  return out + "\n";
}

}  // namespace bench
