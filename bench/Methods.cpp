// Limits, the plug-in's five methods and their scalar references, on the same pictures, each
// method timed in rounds with its limit and, where there is one, its peer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <stdexcept>

#include "bench/HostCalls.h"
#include "bench/Peers.h"
#include "bench/Rounds.h"
#include "bench/Rows.h"
#include "operations/kernels/Kernels.h"

namespace bench {
namespace {

using quillmark::KernelTable;
using quillmark::kModes;

// Both bounds are inclusive and look at the pixel count alone, so all rows of one set are shown in
// the same unit: 2000 x 2000 is exactly 4,000,000 pixels and gives milliseconds, while 64 x 64 is
// 4,096 and gives nanoseconds.
benchmark::TimeUnit UnitFor(const PictureSet& set) {
  if (set.pixels() >= 4'000'000) return benchmark::kMillisecond;
  return set.pixels() >= 100'000 ? benchmark::kMicrosecond : benchmark::kNanosecond;
}

std::string Name(const std::string& row, const std::string& kind, const PictureSet& set) {
  return row + "/" + kind + "/" + set.size;
}

// The scalar forms, row by row.
uint32_t ReferenceHash(const KernelTable& k, int group, const Rows& a, int64_t width) {
  // The running value starts as all ones and goes from row to row uninverted, so the rows chain
  // into one CRC as if they were a single stream.
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t* row : a.rows) crc = k.hashRow[group](crc, row, width);
  // The inversion happens once, after the last row; doing it for each row would break the chain.
  // With no rows the result is 0.
  return crc ^ 0xFFFFFFFFu;
}

// The one group picks both the source and the destination layout, so the copy keeps its channel
// order. The row count comes from the source, and the destination needs at least as many rows.
void ReferenceGreyCopy(const KernelTable& k, int group, int mode, const Rows& from, const Rows& to,
                       int64_t width) {
  for (size_t y = 0; y < from.rows.size(); ++y)
    k.greyCopy[group][group][mode](from.rows[y], to.rows[y], width);
}

// A zero count returns before the division, so an empty picture gives 0.0 and not the NaN of 0 /
// 0. Otherwise 3 differing pixels of 12 give 0.25.
double Fraction(int64_t count, int64_t pixels) {
  return count == 0 ? 0.0 : double(count) / double(pixels);
}

double ReferenceCompare(const KernelTable& k, int group, const Rows& a, const Rows& b,
                        int64_t width) {
  // The count is summed in 64 bits over all rows and divided once at the end; averaging a fraction
  // for each row could round differently, and the checks compare results exactly.
  int64_t count = 0;
  for (size_t y = 0; y < a.rows.size(); ++y)
    count += k.countColourDiff[group](a.rows[y], b.rows[y], width, kCompareThreshold);
  return Fraction(count, width * int64_t(a.rows.size()));
}

double ReferenceBrightness(const KernelTable& k, int group, int mode, const Rows& a, const Rows& b,
                           int64_t width) {
  int64_t count = 0;
  for (size_t y = 0; y < a.rows.size(); ++y)
    count += k.countBrightnessDiff[group][mode](a.rows[y], b.rows[y], width, kBrightnessThreshold);
  return Fraction(count, width * int64_t(a.rows.size()));
}

// Compares every channel byte, alpha included, but nothing beyond rowLength, so row padding may
// differ. Row count and length come from x, so y must have at least as many rows, each at least as
// long.
bool SameRows(const Rows& x, const Rows& y) {
  for (size_t r = 0; r < x.rows.size(); ++r)
    if (std::memcmp(x.rows[r], y.rows[r], size_t(x.rowLength)) != 0) return false;
  return true;
}

// Asks the host for each row's address instead of working out a stride. The addresses point into
// the picture itself, so the result is usable only until the picture is released.
Rows RowsOf(simhost::SimHost& host, simhost::Handle picture) {
  simhost::PictureInfo info = host.Info(picture);
  Rows rows;
  rows.rowLength = info.width * 4;
  for (int64_t y = 0; y < info.height; ++y) rows.rows.push_back(host.RowAddress(picture, y));
  return rows;
}

// The tail of each mismatch message; the checks put "hash ", "pixels " or "result " in front of
// it.
const char* kDiffers = "differs from the scalar reference";

// Pictures up to this size also report the host's part of a call and the plug-in's own time.
constexpr int64_t kOwnTimePixels = 64 * 64;

// The rows and calls one set offers; every part reads or writes that set's pictures only.
struct Bench {
  // Null for the limit, reference and peer rows, which use only parts that touch neither the host
  // nor m. The calls that go through the plug-in or make pictures need both set.
  simhost::SimHost* host;
  PluginMethods m;
  // Parts copy this pointer, never the Bench's own address, so they can outlive the Bench that
  // built them. The PictureSet itself must stay alive and in place as long as a part may run.
  PictureSet* s;

  // The limits. InPlace and the in-place methods work on s->grey, restored before each call.
  Part Read(const Rows* a) const {
    // A Part holds the timed run first and an untimed prepare step second, here empty. The rows
    // are captured by address, so they must outlive the part; DoNotOptimize keeps the otherwise
    // unused result from being dropped along with the reads.
    return {[a] { benchmark::DoNotOptimize(LimitRead(*a)); }, {}};
  }
  Part ReadTwo(const Rows* a, const Rows* b) const {
    return {[a, b] { benchmark::DoNotOptimize(LimitReadTwo(*a, *b)); }, {}};
  }
  Part InPlace(const Rows* input) const {
    // A local copy lets the lambda capture the set's pointer by value; naming s inside it would
    // capture this, and with it a Bench that may be gone.
    PictureSet* set = s;
    return {[set] {
              LimitInPlace(set->rowsGrey);
              benchmark::ClobberMemory();
            },
            Restoring(input)};
  }
  // The order of the two parts is relied on: the limit rows take [0] as the plain copy and [1] as
  // the streaming one. Passed whole as a limit, the faster of the two counts. Both write rowsCopy,
  // the same rows the checks use for their reference pixels.
  std::vector<Part> Copy(const Rows* from) const {
    PictureSet* set = s;
    return {{[set, from] {
               LimitCopy(*from, set->rowsCopy);
               benchmark::ClobberMemory();
             },
             {}},
            {[set, from] {
               LimitStreamCopy(*from, set->rowsCopy);
               benchmark::ClobberMemory();
             },
             {}}};
  }
  Part StreamWrite() const {
    PictureSet* set = s;
    return {[set] {
              LimitStreamWrite(set->rowsCopy);
              benchmark::ClobberMemory();
            },
            {}};
  }
  // Gives the prepare step of the in-place parts. Without it the second call would get the grey
  // result of the first and no longer the intended input. The input is read when the step runs, so
  // it must not change in between.
  std::function<void()> Restoring(const Rows* input) const {
    PictureSet* set = s;
    return [set, input] { Restore(*input, set->rowsGrey, set->inCache()); };
  }

  // The methods, called as the host calls them.
  Part Hash(simhost::Handle a) const {
    const PluginMethods f = m;
    return {[f, a] { benchmark::DoNotOptimize(f.hash(a)); }, {}};
  }
  Part GreyInPlace(int mode, const Rows* input) const {
    const PluginMethods f = m;
    // The run writes through the handle while the prepare step writes through rowsGrey, so the two
    // must name the same picture.
    const simhost::Handle grey = s->grey;
    return {[f, grey, mode] { benchmark::DoNotOptimize(f.greyInPlace(grey, mode)); },
            Restoring(input)};
  }
  // The new picture is made and released in every call, as a host program would.
  Part GreyCopy(int mode, simhost::Handle from) const {
    const PluginMethods f = m;
    simhost::SimHost* h = host;
    // Releasing inside the run keeps pictures from piling up over the iterations, but puts the
    // host's work into the time. That is why the GrayCopy rows also pass NewPicture, whose time
    // MethodRow takes off again.
    return {[f, h, from, mode] {
              simhost::Handle copy = f.greyCopy(from, mode);
              benchmark::DoNotOptimize(copy);
              h->Release(copy);
            },
            {}};
  }
  // The host making and releasing a picture of the set's size.
  Part NewPicture() const {
    simhost::SimHost* h = host;
    PictureSet* set = s;
    return {[set, h] {
              // Only the size is set; every other property keeps the spec's default.
              simhost::PictureSpec shape;
              shape.width = set->width;
              shape.height = set->height;
              simhost::Handle made = h->NewPicture(shape);
              benchmark::DoNotOptimize(made);
              h->Release(made);
            },
            {}};
  }
  Part Compare(simhost::Handle a, simhost::Handle b) const {
    const PluginMethods f = m;
    return {[f, a, b] { benchmark::DoNotOptimize(f.compare(a, b, kCompareThreshold)); }, {}};
  }
  // The mode comes first here but after the two pictures in the plug-in's own call. The threshold
  // is the one ReferenceBrightness uses, so the timed call and the checked one do the same work.
  Part Brightness(int mode, simhost::Handle a, simhost::Handle b) const {
    const PluginMethods f = m;
    return {[f, a, b, mode] {
              benchmark::DoNotOptimize(f.brightness(a, b, mode, kBrightnessThreshold));
            },
            {}};
  }

  // The host calls that one run of part made, made again: the host's part of its time. A call
  // the host cannot make again leaves the part empty and sets error.
  std::optional<Part> HostPart(const Part& part, std::string& error) const {
    // The bound is inclusive: 64 x 64 is still recorded, 65 x 64 is not. A larger picture returns
    // nothing and leaves error alone, so its row simply lacks ns_host and ns_own.
    if (s->pixels() > kOwnTimePixels) return std::nullopt;
    // Recording really runs the part once, so an in-place part needs its input restored first,
    // just as before a timed run.
    if (part.prepare) part.prepare();
    HostCalls calls = RecordHostCalls(part.run);
    if (!calls.error.empty()) {
      error = calls.error;
      return std::nullopt;
    }
    // The recorded calls are copied into the lambda, since the local object ends with this
    // function.
    return Part{[calls] { calls.Replay(); }, {}};
  }

  // What the plug-in gives against the scalar reference; empty when they agree.
  std::string CheckGreyInPlace(int mode, const Rows& input) const {
    // The reference is written to rowsCopy from the untouched input, not from the grey picture,
    // which the plug-in is about to overwrite. Anything held in rowsCopy before is lost.
    ReferenceGreyCopy(quillmark::ScalarKernels(), s->group, mode, input, s->rowsCopy, s->width);
    Restore(input, s->rowsGrey, true);
    // A false return from the plug-in skips the comparison and is reported with the same message
    // as wrong pixels.
    const bool same = m.greyInPlace(s->grey, mode) && SameRows(s->rowsGrey, s->rowsCopy);
    return same ? "" : std::string("pixels ") + kDiffers;
  }
  std::string CheckGreyCopy(int mode, simhost::Handle from, const Rows& input) const {
    ReferenceGreyCopy(quillmark::ScalarKernels(), s->group, mode, input, s->rowsCopy, s->width);
    simhost::Handle copy = m.greyCopy(from, mode);
    if (copy == nullptr) return "no picture returned";
    // The comparison must come before the release, because RowsOf hands out addresses inside the
    // new picture.
    const bool same = SameRows(RowsOf(*host, copy), s->rowsCopy);
    host->Release(copy);
    return same ? "" : std::string("pixels ") + kDiffers;
  }
  std::string CheckBrightness(int mode, simhost::Handle a, simhost::Handle b, const Rows& ra,
                              const Rows& rb) const {
    const double want =
        ReferenceBrightness(quillmark::ScalarKernels(), s->group, mode, ra, rb, s->width);
    // The results are compared exactly, without a tolerance. That holds when both sides divide the
    // same whole count by the same pixel number, as equal divisions round equally; a count off by
    // a single pixel shows up even in a large picture.
    return m.brightness(a, b, mode, kBrightnessThreshold) == want
               ? ""
               : std::string("result ") + kDiffers;
  }
};

// A part of another set, timed in the same rounds: its time per row apart from this one's.
// For a grey copy, the host's making of the new picture on both sets is taken out.
struct PerRow {
  Part part;
  int64_t rowsApart = 0;  // this set's rows minus the other's
  // Both or neither: MethodRow corrects for the host only when the two are present. Only the
  // GrayCopy rows fill them, as the other methods make no new picture.
  std::optional<Part> hostOwn, hostOther;
};

// A method row: x_limit over the fastest of the limits, x_<name> over each named part,
// ns_per_row from a per-row part; with the host's making of a new picture, x_own, the row's time
// less it, over the limit, and x_new, the row's time over the limit and it together; with the
// host's calls made again, ns_host, their time, and ns_own, the row's time less it.
void MethodRow(const std::string& name, const PictureSet& set, const std::string& error,
               int64_t bytes, Part method, std::vector<Part> limits,
               std::vector<std::pair<std::string, Part>> against = {},
               const std::optional<PerRow>& perRow = std::nullopt,
               std::optional<Part> host = std::nullopt,
               std::optional<Part> hostCalls = std::nullopt) {
  // The method always sits at index 0, so t[0] is the row's own time. It also frees 0 to mean "not
  // present" in hostPart, callsPart, perRowPart, hostOwn and hostOther; putting anything before
  // the method would break those tests.
  std::vector<Part> parts = {std::move(method)};
  std::vector<size_t> limitParts;
  for (Part& l : limits) {
    // Each index is noted before its part is added. For a GrayCopy row the method is 0, the two
    // copy limits are 1 and 2, the host's part is 3, and peers and per-row parts follow.
    limitParts.push_back(parts.size());
    parts.push_back(std::move(l));
  }
  std::vector<std::pair<std::string, size_t>> counters;
  size_t hostPart = 0;
  if (host) {
    hostPart = parts.size();
    parts.push_back(std::move(*host));
  }
  size_t callsPart = 0;
  if (hostCalls) {
    callsPart = parts.size();
    parts.push_back(std::move(*hostCalls));
  }
  // against is taken by value, so its parts can be moved out here while a caller that passes the
  // same list to several rows keeps its own.
  for (auto& [counter, part] : against) {
    counters.push_back({counter, parts.size()});
    parts.push_back(std::move(part));
  }
  size_t perRowPart = 0, hostOwn = 0, hostOther = 0;
  int64_t rowsApart = 0;
  if (perRow) {
    perRowPart = parts.size();
    rowsApart = perRow->rowsApart;
    parts.push_back(perRow->part);
    // Without both host parts the indexes stay 0 and ns_per_row is left uncorrected.
    if (perRow->hostOwn && perRow->hostOther) {
      hostOwn = parts.size();
      parts.push_back(*perRow->hostOwn);
      hostOther = parts.size();
      parts.push_back(*perRow->hostOther);
    }
  }
  // The lambda copies the indexes and counter names, since this function's locals may be gone when
  // the times arrive. It must not use parts, which is moved away in the same call.
  RoundRow(name, UnitFor(set), bytes, error, std::move(parts),
           [=](benchmark::State& state, const Times& t) {
             if (!limitParts.empty())
               state.counters["x_limit"] = MedianRatio(t[0], Fastest(t, limitParts));
             if (hostPart) {
               // A row with a host part must also have limits, because both ratios below are built
               // on them.
               const std::vector<double> limit = Fastest(t, limitParts);
               std::vector<double> own(t[0]), withNew(limit);
               // The host's time is taken off round by round, before the median, so that a slow
               // round affects both sides alike. With a row of 100 ns, a host part of 60 and a
               // limit of 30, x_own is 40 / 30 = 1.33 and x_new is 100 / 90 = 1.11.
               for (size_t r = 0; r < own.size(); ++r) {
                 own[r] -= t[hostPart][r];
                 withNew[r] += t[hostPart][r];
               }
               state.counters["x_own"] = MedianRatio(own, limit);
               state.counters["x_new"] = MedianRatio(t[0], withNew);
             }
             if (callsPart) {
               std::vector<double> own(t[0]);
               for (size_t r = 0; r < own.size(); ++r) own[r] -= t[callsPart][r];
               // These are medians of two different series, so ns_host and ns_own need not add up
               // exactly to the median of the row's time.
               state.counters["ns_host"] = Median(t[callsPart]);
               state.counters["ns_own"] = Median(own);
             }
             for (const auto& [counter, part] : counters)
               state.counters["x_" + counter] = MedianRatio(t[0], t[part]);
             if (perRowPart) {
               std::vector<double> apart;
               for (size_t r = 0; r < t[0].size(); ++r) {
                 // Suppose 101 rows take 5000 ns, 1 row takes 2000, and the host's parts take 1500
                 // and 500. The extra is 3000 - 1000 = 2000 ns, and over 100 rows apart that gives
                 // 20 ns a row. The two sets must differ in height, or the divisor is 0.
                 double extra = t[0][r] - t[perRowPart][r];
                 if (hostOwn) extra -= t[hostOwn][r] - t[hostOther][r];
                 apart.push_back(extra / double(rowsApart));
               }
               state.counters["ns_per_row"] = Median(apart);
             }
           });
}

}  // namespace

// Finds each method by its exact registered name; if a name appears twice, the later entry wins.
// The casts are unchecked, so the signatures in PluginMethods must match what the plug-in
// registers, calling convention included.
PluginMethods FindMethods(const simhost::Registry& registry) {
  PluginMethods m;
  for (const simhost::RegisteredMethod& method : registry.methods) {
    if (method.name == "HashZRV") m.hash = reinterpret_cast<decltype(m.hash)>(method.function);
    // The names are easy to swap: this one returns a new picture, while the one with the 2 changes
    // the picture it is given.
    if (method.name == "GrayScaleZRV")
      m.greyCopy = reinterpret_cast<decltype(m.greyCopy)>(method.function);
    if (method.name == "GrayScale2ZRV")
      m.greyInPlace = reinterpret_cast<decltype(m.greyInPlace)>(method.function);
    if (method.name == "CompareZRV")
      m.compare = reinterpret_cast<decltype(m.compare)>(method.function);
    if (method.name == "CompareBrightnessZRV")
      m.brightness = reinterpret_cast<decltype(m.brightness)>(method.function);
  }
  // Failing here, before any row is registered, lets the parts and checks call all five pointers
  // without testing them for null.
  if (!m.hash || !m.greyCopy || !m.greyInPlace || !m.compare || !m.brightness)
    throw std::runtime_error("the plug-in did not register all five picture methods");
  return m;
}

// Most rows here pass no limits and so get no x_limit, being limits themselves. The byte count is
// doubled where a row reads and writes, or reads two pictures, so that throughputs compare across
// rows.
void RegisterLimitRows(PictureSet& set, const std::string& kind) {
  const Bench b{nullptr, {}, &set};
  const int64_t bytes = set.bytes();
  MethodRow(Name("Limit/Read", kind, set), set, "", bytes, b.Read(&set.rowsA), {});
  MethodRow(Name("Limit/InPlace", kind, set), set, "", 2 * bytes, b.InPlace(&set.rowsA), {});
  MethodRow(Name("Limit/ReadTwo", kind, set), set, "", 2 * bytes, b.ReadTwo(&set.rowsA, &set.rowsB),
            {});
  const std::vector<Part> copies = b.Copy(&set.rowsA);
  MethodRow(Name("Limit/Copy", kind, set), set, "", 2 * bytes, copies[0], {});
  MethodRow(Name("Limit/StreamCopy", kind, set), set, "", 2 * bytes, copies[1], {});
  // What a new picture's fill costs at least, over the copy limit (x_limit).
  MethodRow(Name("Limit/StreamWrite", kind, set), set, "", bytes, b.StreamWrite(),
            b.Copy(&set.rowsA));
}

// The checks against the scalar reference run right here, during registration, and each outcome
// goes into its row as the error text, empty when all is well. They overwrite set.grey and
// rowsCopy, which is harmless to the timed parts because those restore or rewrite them.
void RegisterMethodRows(simhost::SimHost& host, const PluginMethods& methods, PictureSet& set,
                        const std::string& kind, PictureSet* wide) {
  const Bench b{&host, methods, &set};
  const int64_t bytes = set.bytes();
  // The OpenCV peers need the rows as one evenly spaced block, which only this kind offers. The
  // CRC peers walk row by row and are used for every kind.
  const bool peers = kind == "Desktop";
  // On a picture of one row, the same call: the difference is what the rows cost.
  std::optional<Bench> w;
  if (wide) w = Bench{&host, methods, wide};
  // Without a wide set the part is dropped, which is why callers can hand in an empty Part{} in
  // that case. With a set of 1000 rows and a wide one of 1, rowsApart is 999.
  auto perRow = [&](Part part) -> std::optional<PerRow> {
    if (!w) return std::nullopt;
    return PerRow{std::move(part), set.height - wide->height, {}, {}};
  };
  // A grey copy also needs the host's cost of making a picture on each set, otherwise a difference
  // in that cost would be counted as the cost of rows.
  auto copyPerRow = [&](int mode) -> std::optional<PerRow> {
    if (!w) return std::nullopt;
    return PerRow{w->GreyCopy(mode, wide->a), set.height - wide->height, b.NewPicture(),
                  w->NewPicture()};
  };

  // On small pictures, the host's part of each call; a row whose calls cannot be made again
  // fails with that error.
  auto hostCalls = [&](const Part& call, std::string& error) {
    std::string callsError;
    std::optional<Part> part = b.HostPart(call, callsError);
    // The first error is kept: a result that differs from the reference is not replaced by a
    // failure to repeat the host's calls.
    if (error.empty()) error = callsError;
    return part;
  };

  std::string hashError = methods.hash(set.a) == ReferenceHash(quillmark::ScalarKernels(),
                                                               set.group, set.rowsA, set.width)
                              ? ""
                              : std::string("hash ") + kDiffers;
  // This must come before MethodRow, because it may still write to hashError, which the row then
  // takes.
  std::optional<Part> hashHost = hostCalls(b.Hash(set.a), hashError);
  std::vector<std::pair<std::string, Part>> hashPeers;
  hashPeers.push_back({"peer", LibdeflateGatherCrc(set)});
  hashPeers.push_back({"zlib", ZlibGatherCrc(set)});
  MethodRow(Name("Hash", kind, set), set, hashError, bytes, b.Hash(set.a), {b.Read(&set.rowsA)},
            std::move(hashPeers), perRow(w ? w->Hash(wide->a) : Part{}), std::nullopt,
            std::move(hashHost));

  for (int mode = 0; mode < kModes; ++mode) {
    const std::string suffix = std::to_string(mode);
    std::vector<std::pair<std::string, Part>> greyPeer;
    if (peers) greyPeer.push_back({"peer", OpenCvGray(set)});
    std::string greyError = b.CheckGreyInPlace(mode, set.rowsA);
    // The recording runs the conversion once more on set.grey, with the noise restored first by
    // the part's own prepare step.
    std::optional<Part> greyHost = hostCalls(b.GreyInPlace(mode, &set.rowsA), greyError);
    MethodRow(Name("GrayInPlace/" + suffix, kind, set), set, greyError, 2 * bytes,
              b.GreyInPlace(mode, &set.rowsA), {b.InPlace(&set.rowsA)}, std::move(greyPeer),
              perRow(w ? w->GreyInPlace(mode, &wide->rowsA) : Part{}), std::nullopt,
              std::move(greyHost));
    // A picture that is grey already.
    MethodRow(Name("GrayInPlaceGrey/" + suffix, kind, set), set,
              b.CheckGreyInPlace(mode, set.rowsGreyInput), 2 * bytes,
              b.GreyInPlace(mode, &set.rowsGreyInput), {b.InPlace(&set.rowsGreyInput)});
    std::vector<std::pair<std::string, Part>> copyPeer;
    if (peers) copyPeer.push_back({"peer", OpenCvGrayRoundTrip(set)});
    // The host's new picture is passed as its own part here, which yields x_own and x_new. The
    // recorded host calls are not used for this method, so the row has no ns_host or ns_own.
    MethodRow(Name("GrayCopy/" + suffix, kind, set), set, b.CheckGreyCopy(mode, set.a, set.rowsA),
              2 * bytes, b.GreyCopy(mode, set.a), b.Copy(&set.rowsA), std::move(copyPeer),
              copyPerRow(mode), b.NewPicture());
  }
  b.CheckGreyInPlace(0, set.rowsA);  // leaves set.grey as the noise again

  // What the host spends making and releasing a picture of this size: part of every GrayCopy.
  MethodRow(Name("Host/NewPicture", kind, set), set, "", bytes, b.NewPicture(), b.Copy(&set.rowsA),
            {{"write", b.StreamWrite()}});

  const double compareWant =
      ReferenceCompare(quillmark::ScalarKernels(), set.group, set.rowsA, set.rowsB, set.width);
  std::vector<std::pair<std::string, Part>> countPeer;
  // This list is copied, not moved, into the rows below, because Compare and every Brightness mode
  // use the same peer.
  if (peers) countPeer.push_back({"peer", OpenCvCountDiff(set)});
  std::string compareError = methods.compare(set.a, set.b, kCompareThreshold) == compareWant
                                 ? ""
                                 : std::string("result ") + kDiffers;
  std::optional<Part> compareHost = hostCalls(b.Compare(set.a, set.b), compareError);
  MethodRow(Name("Compare", kind, set), set, compareError, 2 * bytes, b.Compare(set.a, set.b),
            {b.ReadTwo(&set.rowsA, &set.rowsB)}, countPeer,
            perRow(w ? w->Compare(wide->a, wide->b) : Part{}), std::nullopt,
            std::move(compareHost));
  for (int mode = 0; mode < kModes; ++mode) {
    std::string brightnessError = b.CheckBrightness(mode, set.a, set.b, set.rowsA, set.rowsB);
    std::optional<Part> brightnessHost =
        hostCalls(b.Brightness(mode, set.a, set.b), brightnessError);
    MethodRow(Name("Brightness/" + std::to_string(mode), kind, set), set, brightnessError,
              2 * bytes, b.Brightness(mode, set.a, set.b), {b.ReadTwo(&set.rowsA, &set.rowsB)},
              countPeer, perRow(w ? w->Brightness(mode, wide->a, wide->b) : Part{}), std::nullopt,
              std::move(brightnessHost));
  }

  // The hard inputs, each timed with its own limit and with the same call on the noise.
  const HardPictures& hard = set.hard;
  // A set without hard pictures ends here. Where they exist they must share the set's size and
  // layout, since the byte counts and the reference checks take width and group from the set.
  if (!hard.made) return;
  for (int mode = 0; mode < kModes; ++mode) {
    const std::string m = std::to_string(mode);
    // x_noise is this row's time over the same call on the noise: 150 ns against 100 gives 1.5,
    // and a value near 1 means that the content hardly matters.
    MethodRow(
        Name("Brightness/" + m + "/Shifted", kind, set), set,
        b.CheckBrightness(mode, hard.shiftedA, hard.shiftedB, hard.rowsShiftedA, hard.rowsShiftedB),
        2 * bytes, b.Brightness(mode, hard.shiftedA, hard.shiftedB),
        {b.ReadTwo(&hard.rowsShiftedA, &hard.rowsShiftedB)},
        {{"noise", b.Brightness(mode, set.a, set.b)}});
    MethodRow(
        Name("Brightness/" + m + "/Photo", kind, set), set,
        b.CheckBrightness(mode, hard.photo, hard.photoJpeg, hard.rowsPhoto, hard.rowsPhotoJpeg),
        2 * bytes, b.Brightness(mode, hard.photo, hard.photoJpeg),
        {b.ReadTwo(&hard.rowsPhoto, &hard.rowsPhotoJpeg)},
        {{"noise", b.Brightness(mode, set.a, set.b)}});
    // The row and its noise peer both work on set.grey in the same rounds. That is sound only
    // because each part's prepare step puts back its own input before it runs.
    MethodRow(Name("GrayInPlace/" + m + "/Runs", kind, set), set,
              b.CheckGreyInPlace(mode, hard.rowsRuns), 2 * bytes,
              b.GreyInPlace(mode, &hard.rowsRuns), {b.InPlace(&hard.rowsRuns)},
              {{"noise", b.GreyInPlace(mode, &set.rowsA)}});
    MethodRow(Name("GrayCopy/" + m + "/Runs", kind, set), set,
              b.CheckGreyCopy(mode, hard.runs, hard.rowsRuns), 2 * bytes,
              b.GreyCopy(mode, hard.runs), b.Copy(&hard.rowsRuns),
              {{"noise", b.GreyCopy(mode, set.a)}}, std::nullopt, b.NewPicture());
    MethodRow(Name("GrayInPlace/" + m + "/Photo", kind, set), set,
              b.CheckGreyInPlace(mode, hard.rowsPhoto), 2 * bytes,
              b.GreyInPlace(mode, &hard.rowsPhoto), {b.InPlace(&hard.rowsPhoto)},
              {{"noise", b.GreyInPlace(mode, &set.rowsA)}});
  }
  b.CheckGreyInPlace(0, set.rowsA);
}

// Times the scalar kernels under the same limits as the plug-in's rows. They pass no error text,
// being the yardstick the other results are checked against.
void RegisterReferenceRows(PictureSet& set, const std::string& kind) {
  const Bench b{nullptr, {}, &set};
  PictureSet* s = &set;
  // The table is held by address in the parts, as is the set, so nothing here refers to this
  // function's own locals.
  const KernelTable* k = &quillmark::ScalarKernels();
  const int64_t bytes = set.bytes();
  MethodRow(
      Name("Reference/Hash", kind, set), set, "", bytes,
      {[s, k] { benchmark::DoNotOptimize(ReferenceHash(*k, s->group, s->rowsA, s->width)); }, {}},
      {b.Read(&set.rowsA)});
  for (int mode = 0; mode < kModes; ++mode) {
    const std::string suffix = std::to_string(mode);
    MethodRow(Name("Reference/GrayInPlace/" + suffix, kind, set), set, "", 2 * bytes,
              {[s, k, mode] {
                 // Uses the in-place kernels, not the copy kernels that CheckGreyInPlace takes its
                 // expected pixels from.
                 for (uint8_t* row : s->rowsGrey.rows)
                   k->greyInPlace[s->group][mode](row, s->width);
                 benchmark::ClobberMemory();
               },
               b.Restoring(&set.rowsA)},
              {b.InPlace(&set.rowsA)});
    // Into a picture made beforehand: the pixel loop alone.
    MethodRow(Name("Reference/GrayCopy/" + suffix, kind, set), set, "", 2 * bytes,
              {[s, k, mode] {
                 ReferenceGreyCopy(*k, s->group, mode, s->rowsA, s->rowsCopy, s->width);
                 benchmark::ClobberMemory();
               },
               {}},
              b.Copy(&set.rowsA));
  }
  MethodRow(
      Name("Reference/Compare", kind, set), set, "", 2 * bytes,
      {[s, k] {
         benchmark::DoNotOptimize(ReferenceCompare(*k, s->group, s->rowsA, s->rowsB, s->width));
       },
       {}},
      {b.ReadTwo(&set.rowsA, &set.rowsB)});
  for (int mode = 0; mode < kModes; ++mode)
    MethodRow(Name("Reference/Brightness/" + std::to_string(mode), kind, set), set, "", 2 * bytes,
              {[s, k, mode] {
                 benchmark::DoNotOptimize(
                     ReferenceBrightness(*k, s->group, mode, s->rowsA, s->rowsB, s->width));
               },
               {}},
              {b.ReadTwo(&set.rowsA, &set.rowsB)});
}

// The peers as rows of their own, each measured against the limit for its kind of memory traffic.
// Nothing checks their results, so a row here says something about speed only.
void RegisterPeerRows(PictureSet& set, const std::string& kind) {
  const Bench b{nullptr, {}, &set};
  const int64_t bytes = set.bytes();
  MethodRow(Name("Peer/libdeflate/GatherCrc32", kind, set), set, "", bytes,
            LibdeflateGatherCrc(set), {b.Read(&set.rowsA)});
  MethodRow(Name("Peer/zlib/GatherCrc32", kind, set), set, "", bytes, ZlibGatherCrc(set),
            {b.Read(&set.rowsA)});
  if (kind != "Desktop") return;  // OpenCV takes the rows as one block
  // Counts the picture's bytes read plus one grey byte written for each pixel, unlike the round
  // trip below, which ends in four channels again.
  MethodRow(Name("Peer/OpenCV/Gray", kind, set), set, "", bytes + set.pixels(), OpenCvGray(set),
            {b.InPlace(&set.rowsA)});
  MethodRow(Name("Peer/OpenCV/GrayRoundTrip", kind, set), set, "", 2 * bytes,
            OpenCvGrayRoundTrip(set), b.Copy(&set.rowsA));
  MethodRow(Name("Peer/OpenCV/CountDiff", kind, set), set, "", 2 * bytes, OpenCvCountDiff(set),
            {b.ReadTwo(&set.rowsA, &set.rowsB)});
}

void RegisterOverheadRows(simhost::SimHost& host, const PluginMethods& methods) {
  simhost::PictureSpec spec;  // 1 x 1
  // The picture is not released here, because both parts keep its handle for later runs.
  simhost::Handle tiny = host.NewPicture(spec);
  simhost::SimHost* h = &host;
  // The pointers are copied so that the lambda does not depend on the caller's methods object.
  const PluginMethods m = methods;
  // Through the host's call of a registered method, against the call made straight to it (the
  // row Hash/Desktop/1x1).
  RoundRow("Overhead/Host/1x1", benchmark::kNanosecond, 0, "",
           {{[h, tiny] { benchmark::DoNotOptimize(h->Call("HashZRV", {tiny})); }, {}},
            {[m, tiny] { benchmark::DoNotOptimize(m.hash(tiny)); }, {}}},
           [](benchmark::State& state, const Times& t) {
             // 150 ns through the host against 100 ns straight gives 1.5, so the part above 1 is
             // the cost of the host's dispatch.
             state.counters["x_direct"] = MedianRatio(t[0], t[1]);
           });
}

}  // namespace bench
