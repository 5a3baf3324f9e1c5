/*
 * Turns Google Benchmark's JSON results into text tables and judges them against performance
 * targets. Rows reduces the records to one set of figures per row name, and Judge looks up the
 * names from Methods under each kind and size, checks the targets that apply and returns finished
 * lines. SummaryTable prints one run in full, while SideBySide lines up several runs by row name.
 * Names are matched exactly, and a row that is not found is left out without a message. Judge and
 * SideBySide also depend on the order of the cells, so a new column has to be added in step with
 * the header.
 */
#include "bench/Table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace bench {
namespace {

// A unit not listed here counts as nanoseconds.
double NanosecondsPer(const std::string& unit) {
  if (unit == "s") return 1e9;
  if (unit == "ms") return 1e6;
  if (unit == "us") return 1e3;
  return 1.0;
}

// One row's figures: real time in nanoseconds and the counters.
struct Figures {
  double ns = 0;
  std::map<std::string, double> counters;
  // Keeps a missing counter apart from one that is zero: the first leaves a target undecided, the
  // second is judged as a figure.
  std::optional<double> get(const std::string& counter) const {
    auto found = counters.find(counter);
    if (found == counters.end()) return std::nullopt;
    return found->second;
  }
};

// By row name: the median aggregate when there are repetitions, else the one run.
std::map<std::string, Figures> Rows(const nlohmann::json& benchmarks) {
  // Medians go to rows and plain runs to single, so the order of the records does not decide which
  // one wins.
  std::map<std::string, Figures> rows, single;
  for (const auto& b : benchmarks) {
    // A row that failed is dropped and then looks the same as one that was not run.
    if (b.value("error_occurred", false)) continue;
    // run_name comes first because an aggregate's name carries a suffix such as _median, which
    // would not match the names Judge looks up.
    const std::string name = b.value("run_name", b.value("name", ""));
    const bool aggregate = b.value("run_type", "") == "aggregate";
    if (aggregate && b.value("aggregate_name", "") != "median") continue;
    Figures f;
    f.ns = b.value("real_time", 0.0) * NanosecondsPer(b.value("time_unit", "ns"));
    // rfind at position 0 tests for a prefix. Other counters, such as the rounds set by RoundRow,
    // are ignored.
    for (const auto& [key, value] : b.items())
      if ((key.rfind("x_", 0) == 0 || key.rfind("ns_", 0) == 0) && value.is_number())
        f.counters[key] = value.get<double>();
    (aggregate ? rows : single)[name] = f;
  }
  // try_emplace leaves an existing median alone, so a plain run only fills a gap. Of several plain
  // runs with one name, the last one read remains.
  for (auto& [name, f] : single) rows.try_emplace(name, f);
  return rows;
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

// A missing ratio becomes an empty cell, so callers need not test for it.
std::string Ratio(std::optional<double> r) {
  if (!r) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", *r);
  return text;
}

struct Method {
  std::string row;       // e.g. "GrayInPlace/2"
  std::string limit;     // the limit's name in the target, e.g. "InPlace"
  std::string peer;      // e.g. "OpenCV/Gray"
  double limitTarget;    // x_limit at most this at full size; 0: none
  double peerTarget;     // x_peer below this; 0: none
  bool strictPeer;       // "faster than": strictly below
  bool hard;             // a hard input: x_limit <= 2 and x_noise <= 1.3
  bool inCacheTarget;    // x_limit <= 2 in the cache
  double ownTarget = 0;  // a grey copy at full size: x_own and x_new at most this; 0: none
};

// The order here is the order of the rows within each size. The entries are positional, so a new
// field in Method has to go at the end with a default, as ownTarget does, or each entry must
// change.
std::vector<Method> Methods() {
  std::vector<Method> methods;
  // A peer target of 0 still leaves the peer's name to be shown beside x_peer; it is just not
  // judged.
  methods.push_back({"Hash", "Read", "libdeflate", 1.4, 0, false, false, true});
  for (int m = 0; m < 4; ++m)
    methods.push_back({"GrayInPlace/" + std::to_string(m), "InPlace", "OpenCV/Gray", 1.5, 1.0, true,
                       false, true});
  // Greying a picture that is grey already: reported, no target.
  for (int m = 0; m < 4; ++m)
    methods.push_back(
        {"GrayInPlaceGrey/" + std::to_string(m), "InPlace", "", 0, 0, false, false, false});
  for (int m = 0; m < 4; ++m)
    methods.push_back({"GrayCopy/" + std::to_string(m), "Copy", "OpenCV/GrayRoundTrip", 0, 0, false,
                       false, true, 1.15});
  // The peer target is a share of the peer's time: 0.4 means at most 40 percent of it, printed as
  // 2.5x faster.
  methods.push_back({"Compare", "ReadTwo", "OpenCV/CountDiff", 1.3, 0.4, false, false, true});
  for (int m = 0; m < 4; ++m)
    methods.push_back({"Brightness/" + std::to_string(m), "ReadTwo", "OpenCV/CountDiff",
                       m < 2 ? 1.5 : 2.0, 0, false, false, true});
  // Hard inputs carry no limit target of their own, as Judge gives them all the same two bounds. A
  // target here would be checked in addition to those.
  for (int m = 0; m < 4; ++m) {
    const std::string mode = std::to_string(m);
    methods.push_back({"Brightness/" + mode + "/Shifted", "ReadTwo", "", 0, 0, false, true, false});
    methods.push_back({"Brightness/" + mode + "/Photo", "ReadTwo", "", 0, 0, false, true, false});
    methods.push_back({"GrayInPlace/" + mode + "/Runs", "InPlace", "", 0, 0, false, true, false});
    methods.push_back({"GrayCopy/" + mode + "/Runs", "Copy", "", 0, 0, false, true, false});
    methods.push_back({"GrayInPlace/" + mode + "/Photo", "InPlace", "", 0, 0, false, true, false});
  }
  for (const char* peer :
       {"Peer/libdeflate/GatherCrc32", "Peer/zlib/GatherCrc32", "Peer/OpenCV/Gray",
        "Peer/OpenCV/GrayRoundTrip", "Peer/OpenCV/CountDiff"})
    methods.push_back({peer, "", "", 0, 0, false, false, false});
  methods.push_back({"Host/NewPicture", "Copy", "", 0, 0, false, false, false});
  return methods;
}

// A line without cells stands for a blank line in Render.
struct Line {
  std::vector<std::string> cells;
};

// Measures all the cells first and pads them afterwards. A line may not have more cells than the
// header, which sets the number of widths. Widths count bytes, so only plain ASCII text lines up.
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
  // Each column adds its width and a gap of two, but no gap follows the last: widths 3 and 4 sum
  // to 11, and the rule is 9 long.
  out += std::string(total - 2, '-') + "\n";
  for (const Line& l : lines) out += l.cells.empty() ? "\n" : format(l.cells);
  return out;
}

// Collects the verdicts of one row's targets.
struct Verdict {
  std::vector<std::string> targets;
  // Three states: true while every target so far is met, false after a miss, empty once a figure
  // is missing. Empty is final, even after an earlier miss, because later checks change ok only
  // while it holds true.
  std::optional<bool> ok = true;
  void Check(const std::string& target, std::optional<double> value, double bound, bool strict) {
    targets.push_back(target);
    if (!value)
      ok.reset();
    else if (ok && *ok)
      ok = strict ? *value < bound : *value <= bound;
  }
};

// A format without %s is fine, since printf ignores surplus arguments. Text beyond 95 characters
// is cut off.
std::string Bound(const char* format, double bound, const std::string& what = "") {
  char text[96];
  std::snprintf(text, sizeof text, format, bound, what.c_str());
  return text;
}

// One row of the table: its cells and its targets' verdicts.
struct Judged {
  std::string name;
  // The text of the targets must stay second to last, where SideBySide picks it up.
  std::vector<std::string> cells;  // after the name
  Verdict verdict;
  std::vector<std::string> values;  // the figures the targets judge, in their order
  bool blankAfter = false;          // the last row of its size
};

// Walks kinds, sizes and methods in a fixed order, whatever the order of the JSON, so a partial
// run gives a shorter table in the same sequence.
std::vector<Judged> Judge(const nlohmann::json& benchmarks) {
  const std::map<std::string, Figures> rows = Rows(benchmarks);
  auto find = [&](const std::string& name) -> const Figures* {
    auto found = rows.find(name);
    return found == rows.end() ? nullptr : &found->second;
  };
  std::vector<Judged> judged;
  for (const std::string kind : {"Desktop", "GD"}) {
    for (const std::string size : {"3840x2160", "1024x1024", "64x64", "1x4096", "4096x1", "1x1"}) {
      const bool desktop = kind == "Desktop";
      // Every target below asks for desktop, so the GD rows are shown but not judged.
      const bool full = desktop && size == "3840x2160";
      bool any = false;
      for (const Method& m : Methods()) {
        const std::string suffix = "/" + kind + "/" + size;
        const Figures* f = find(m.row + suffix);
        if (!f) continue;
        any = true;
        const std::optional<double> xLimit = f->get("x_limit");
        std::string peer;
        if (auto p = f->get("x_peer")) {
          peer = Ratio(p) + " " + m.peer;
          if (auto z = f->get("x_zlib")) peer += ", " + Ratio(z) + " zlib";
        }
        std::optional<double> xScalar;
        // Both ratios are taken over a limit, so dividing them compares the methods themselves:
        // 6.0 for the reference and 1.2 for the row give 5.00x. A limit ratio of zero is skipped
        // to avoid the division.
        if (const Figures* ref = find("Reference/" + m.row + suffix))
          if (auto r = ref->get("x_limit"); r && xLimit && *xLimit > 0) xScalar = *r / *xLimit;
        const std::optional<double> perRow = f->get("ns_per_row");
        const std::optional<double> own = f->get("ns_own");
        Judged j;
        j.name = m.row + suffix;
        Verdict& v = j.verdict;
        // Records the verdict and the printed figure together, so values keeps the order of the
        // targets. A missing figure prints as a dash to hold its place, and time only selects the
        // format.
        auto check = [&](const std::string& target, std::optional<double> value, double bound,
                         bool strict, bool time) {
          v.Check(target, value, bound, strict);
          j.values.push_back(!value ? "-" : time ? Time(*value) : Ratio(value));
        };
        if (full && m.limitTarget > 0) {
          check(Bound("x_limit <= %.1f %s", m.limitTarget, m.limit), xLimit, m.limitTarget, false,
                false);
          // Sits inside the limit's block, so a peer target without a limit target would not be
          // checked.
          if (m.peerTarget > 0)
            check(m.strictPeer ? "faster than " + m.peer
                               : Bound("%.1fx faster than %s", 1 / m.peerTarget, m.peer),
                  f->get("x_peer"), m.peerTarget, m.strictPeer, false);
        }
        if (full && m.ownTarget > 0) {
          check(Bound("x_own <= %.2f", m.ownTarget), f->get("x_own"), m.ownTarget, false, false);
          check(Bound("x_new <= %.2f", m.ownTarget), f->get("x_new"), m.ownTarget, false, false);
        }
        if (full && m.hard) {
          check("x_limit <= 2.0", xLimit, 2.0, false, false);
          check("x_noise <= 1.3", f->get("x_noise"), 1.3, false, false);
        }
        // At four bytes a pixel this size takes 4 MiB, within the 8 MiB that PictureSet::inCache
        // allows.
        if (desktop && size == "1024x1024" && m.inCacheTarget)
          check("x_limit <= 2.0 in cache", xLimit, 2.0, false, false);
        // The bounds for times are in nanoseconds, so 1000.0 is the microsecond named in the text.
        if (desktop && size == "64x64" && m.row == "Hash")
          check("own <= 1.0 us", own, 1000.0, false, true);
        if (desktop && size == "1x1" && m.row == "Hash") check("< 1 us", f->ns, 1000.0, true, true);
        // The target exists only where the counter does, so a row without it is not counted as
        // unknown, unlike a missing x_own or x_noise above.
        if (desktop && perRow) check("< 5 ns a row", perRow, 5.0, true, true);
        // A row without targets is shown by its time over its limit, or its time.
        if (v.targets.empty()) j.values.push_back(xLimit ? Ratio(xLimit) : Time(f->ns));
        std::string result;
        // The empty state has to be tested first, because reading the value of an empty optional
        // is undefined.
        if (!v.targets.empty()) result = !v.ok ? "unknown" : *v.ok ? "met" : "MISSED";
        std::string targets;
        for (const std::string& t : v.targets) targets += (targets.empty() ? "" : ", ") + t;
        auto time = [&](const char* counter) {
          const std::optional<double> ns = f->get(counter);
          return ns ? Time(*ns) : "";
        };
        // Twelve cells in the order of SummaryTable's header, which has the row's name in front of
        // them.
        j.cells = {Time(f->ns),
                   Ratio(xLimit),
                   Ratio(f->get("x_own")),
                   Ratio(f->get("x_new")),
                   peer,
                   Ratio(f->get("x_noise")),
                   Ratio(xScalar),
                   perRow ? Time(*perRow) : "",
                   time("ns_host"),
                   time("ns_own"),
                   targets,
                   result};
        judged.push_back(std::move(j));
      }
      // any is set only when a row of this size was found, and each such row is pushed, so back()
      // is the size's last row.
      if (any) judged.back().blankAfter = true;
    }
  }
  // This row stands outside the kinds and sizes. Its word in the target column is plain text: the
  // verdict has no targets, so the tally passes over it and SideBySide shows no target for it.
  if (const Figures* f = find("Overhead/Host/1x1")) {
    Judged j;
    j.name = "Overhead/Host/1x1";
    const std::optional<double> direct = f->get("x_direct");
    j.cells = {Time(f->ns), "", "", "", direct ? Ratio(direct) + " the call made straight" : "",
               "",          "", "", "", "",
               "reported",  ""};
    j.values = {Time(f->ns)};
    judged.push_back(std::move(j));
  }
  return judged;
}

// Counts rows, not single targets: a row with three targets adds one, and a row without targets
// adds nothing.
struct Tally {
  int met = 0, missed = 0, unknown = 0;
  void Add(const Verdict& v) {
    if (v.targets.empty()) return;
    (!v.ok ? unknown : *v.ok ? met : missed)++;
  }
  std::string Text() const {
    char text[96];
    std::snprintf(text, sizeof text, "%d met, %d missed", met, missed);
    std::string out = text;
    // The third figure appears only when it is not zero, as in "12 met, 1 missed, 2 without data".
    if (unknown) out += ", " + std::to_string(unknown) + " without data";
    return out;
  }
};

}  // namespace

std::string SummaryTable(const nlohmann::json& benchmarks) {
  std::vector<Line> lines;
  Tally tally;
  for (const Judged& j : Judge(benchmarks)) {
    Line l;
    l.cells = {j.name};
    l.cells.insert(l.cells.end(), j.cells.begin(), j.cells.end());
    lines.push_back(std::move(l));
    tally.Add(j.verdict);
    // The blank line after the last size is taken off again below, before the table is rendered.
    if (j.blankAfter) lines.push_back({});
  }
  while (!lines.empty() && lines.back().cells.empty()) lines.pop_back();
  std::string out =
      "\nMedian of per-round ratios, each round timing the row and what it is measured against "
      "one after the other:\nxLimit over the fastest limit, xOwn the same less the host's making "
      "of the new picture,\nxNew over the limit and the host's making of the new picture "
      "together, xPeer over the peer,\nxNoise over the same call on the noise pictures; "
      "xScalar: times faster than the scalar reference;\nPer row: the extra time of 4096 rows "
      "of 1 pixel over 1 row of 4096; Host: the host calls of one call made\nagain on their "
      "own; Own: the time less theirs.\n";
  out += Render({"Row", "Time", "xLimit", "xOwn", "xNew", "xPeer", "xNoise", "xScalar", "Per row",
                 "Host", "Own", "Target", "Result"},
                lines);
  return out + "Targets: " + tally.Text() + "\n";
}

std::string SideBySide(const std::vector<std::pair<std::string, nlohmann::json>>& tables) {
  // Row names in the order of the first table that has them.
  std::vector<std::string> order;
  // The pointers look into judged, which is filled completely before the first one is taken and
  // stays unchanged until the text is built.
  std::map<std::string, std::vector<const Judged*>> byRow;
  std::map<std::string, std::string> targets;
  // A row that ends its size in any one of the tables gets the blank line, even if other tables
  // have more rows there.
  std::set<std::string> blankAfter;
  std::vector<std::vector<Judged>> judged;
  std::vector<Tally> tallies(tables.size());
  for (const auto& [name, benchmarks] : tables) judged.push_back(Judge(benchmarks));
  for (size_t t = 0; t < judged.size(); ++t) {
    for (const Judged& j : judged[t]) {
      auto& cells = byRow[j.name];
      // On first sight a row gets one slot per table, null where a table lacks it. A row known
      // only to a later table is placed after all the rows of the earlier ones.
      if (cells.empty()) {
        order.push_back(j.name);
        cells.resize(tables.size(), nullptr);
      }
      cells[t] = &j;
      // When several tables have targets for a row, the text of the last one is shown.
      if (!j.verdict.targets.empty()) targets[j.name] = j.cells[j.cells.size() - 2];
      if (j.blankAfter) blankAfter.insert(j.name);
      tallies[t].Add(j.verdict);
    }
  }
  std::vector<std::string> header = {"Row", "Target"};
  for (const auto& table : tables) header.push_back(table.first);
  std::vector<Line> lines;
  for (const std::string& row : order) {
    Line l;
    // A row without targets gets an empty string here, since operator[] creates the missing entry.
    l.cells = {row, targets[row]};
    for (const Judged* j : byRow[row]) {
      std::string cell;
      if (j) {
        for (const std::string& value : j->values) cell += (cell.empty() ? "" : " ") + value;
        // Only a definite miss is marked. An undecided row already shows a dash for its missing
        // figure, and a table without the row leaves its cell empty.
        if (j->verdict.ok && !*j->verdict.ok) cell += " MISSED";
      }
      l.cells.push_back(cell);
    }
    lines.push_back(std::move(l));
    if (blankAfter.count(row)) lines.push_back({});
  }
  while (!lines.empty() && lines.back().cells.empty()) lines.pop_back();
  std::string out =
      "\nThe tables side by side: in each cell the figures the row's targets judge, in their "
      "order\n(a row without targets: its time over its limit, or its time).\n";
  out += Render(header, lines);
  for (size_t t = 0; t < tables.size(); ++t)
    out += "Targets, " + tables[t].first + ": " + tallies[t].Text() + "\n";
  return out;
}

}  // namespace bench
