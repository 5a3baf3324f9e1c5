// quillmark-bench: times the plug-in's methods, their scalar references, the memory limits and
// the peers, then prints one table.
//
// Each host kind needs a process of its own (the plug-in starts once per process), so this
// program runs itself twice, with the hidden flag --qm-host=desktop and --qm-host=console,
// reads each child's JSON from a pipe, and prints the merged rows in the format asked for.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Rows.h"
#include "bench/Table.h"
#include "operations/kernels/KernelFamily.h"

namespace {

using nlohmann::json;

// The result of one run of this program. The defaults, status -1 and no output, are what RunSelf
// returns when the pipe or the fork fails; RunKinds then finds no JSON in the output and reports
// the kind as failed.
struct Child {
  int status = -1;
  std::string output;
};

// Runs this program with args; captures its standard output when capture is set.
Child RunSelf(const std::vector<std::string>& args, bool capture) {
  int pipeFds[2] = {-1, -1};
  if (capture && pipe(pipeFds) != 0) return {};
  // Text still in the buffer goes out first, so that it stands before what an uncaptured child
  // prints.
  std::cout.flush();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (capture) {
      // The child's standard output becomes the pipe. Both original descriptors are then closed,
      // which leaves standard output as the child's one hold on the write end.
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
    }
    // A cross build runs itself under the target's emulator, which names this program's file
    // as /proc/self/exe.
    std::vector<std::string> all = args;
    // This path names the running binary itself, whatever the working directory, the search path
    // or argv[0] say.
    const char* program = "/proc/self/exe";
    if (*QUILLMARK_EMULATOR) {
      char self[4096];
      // readlink writes no terminating zero, so the string is built from the length it returns.
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) _exit(127);
      all[0] = std::string(self, size_t(n));
      // The emulator comes first, then this program's real path in place of argv[0], then the
      // flags: the emulator reads its first argument as the program to run.
      all.insert(all.begin(), QUILLMARK_EMULATOR);
      program = QUILLMARK_EMULATOR;
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not change from here to execv.
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    std::fprintf(stderr, "quillmark-bench: cannot run itself: %s\n", std::strerror(errno));
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the parent; 127 is the shell's status for a command that could not
    // be run.
    _exit(127);
  }
  Child child;
  if (capture) {
    // The parent must give up its own write end: while it is open, read would never see the end of
    // the pipe and the loop below would not finish.
    close(pipeFds[1]);
    char buffer[65536];
    for (;;) {
      // The pipe is read to its end before the wait. A pipe holds a limited amount, so a child
      // with much to print would block on a full one while the parent waited for it to exit. A
      // read broken off by a signal is tried again.
      ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0)
        child.output.append(buffer, size_t(n));
      else if (n == 0 || errno != EINTR)
        break;
    }
    close(pipeFds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gets 128 plus the signal's number, as in a shell: signal 9 gives
  // 137. Any such end is thus a nonzero status.
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return child;
}

// Row names without the suffixes the library adds for real time and repetition counts.
std::string CleanName(const std::string& name) {
  // The lookahead lets the time suffix go while an aggregate's ending stays:
  // a/b/iterations:1/real_time_median becomes a/b_median. The pattern is compiled once, at the
  // first call.
  static const std::regex extras("/repeats:[0-9]+|/iterations:[0-9]+|/(real|manual)_time(?=_|$)");
  return std::regex_replace(name, extras, "");
}

// The keys of a JSON row that are not counters. RunOf takes every other key with a number as a
// user counter, so a numeric field newly read there must be listed here too, or it would also show
// up as a counter.
const std::set<std::string> kRunKeys = {"name",
                                        "family_index",
                                        "per_family_instance_index",
                                        "run_name",
                                        "run_type",
                                        "repetitions",
                                        "repetition_index",
                                        "threads",
                                        "aggregate_name",
                                        "aggregate_unit",
                                        "iterations",
                                        "real_time",
                                        "cpu_time",
                                        "time_unit",
                                        "label",
                                        "error_occurred",
                                        "error_message"};

// The unit names of the library's JSON. Nanoseconds stand for "ns" and for any name not listed.
benchmark::TimeUnit UnitOf(const std::string& unit) {
  if (unit == "s") return benchmark::kSecond;
  if (unit == "ms") return benchmark::kMillisecond;
  if (unit == "us") return benchmark::kMicrosecond;
  return benchmark::kNanosecond;
}

// The library's own record of a run, rebuilt from its JSON form.
benchmark::BenchmarkReporter::Run RunOf(const json& b) {
  benchmark::BenchmarkReporter::Run r;
  // Fields that are absent fall back to a default, so rows of either run type can go through the
  // same code. The run name is preferred to the name because an aggregate's name already ends in
  // the aggregate, which the library's record adds again from aggregate_name.
  r.run_name.function_name = b.value("run_name", b.value("name", ""));
  r.family_index = b.value("family_index", int64_t{0});
  r.per_family_instance_index = b.value("per_family_instance_index", int64_t{0});
  r.run_type = b.value("run_type", "") == "aggregate"
                   ? benchmark::BenchmarkReporter::Run::RT_Aggregate
                   : benchmark::BenchmarkReporter::Run::RT_Iteration;
  r.aggregate_name = b.value("aggregate_name", "");
  r.aggregate_unit =
      b.value("aggregate_unit", "") == "percentage" ? benchmark::kPercentage : benchmark::kTime;
  r.report_label = b.value("label", "");
  r.error_occurred = b.value("error_occurred", false);
  r.error_message = b.value("error_message", "");
  r.iterations = b.value("iterations", benchmark::IterationCount{0});
  r.threads = b.value("threads", int64_t{1});
  r.repetition_index =
      b.value("repetition_index", int64_t(benchmark::BenchmarkReporter::Run::no_repetition_index));
  r.repetitions = b.value("repetitions", int64_t{1});
  r.time_unit = UnitOf(b.value("time_unit", "ns"));
  // The JSON holds the time per iteration in the row's unit, while the record holds the total in
  // seconds, which the reporter divides again. With 250 us over 4 iterations the scale is 4 / 1e6
  // and the total 0.001 s. No iterations count as one, so the time does not become zero.
  const double scale =
      double(r.iterations ? r.iterations : 1) / benchmark::GetTimeUnitMultiplier(r.time_unit);
  // A percentage (the coefficient of variation) is kept as it is, per run, in any unit.
  const bool percentage = r.aggregate_unit == benchmark::kPercentage;
  r.real_accumulated_time = b.value("real_time", 0.0) * (percentage ? 1.0 : scale);
  r.cpu_accumulated_time = b.value("cpu_time", 0.0) * (percentage ? 1.0 : scale);
  r.statistics = nullptr;
  for (const auto& [key, value] : b.items()) {
    if (kRunKeys.count(key) || !value.is_number()) continue;
    // The two throughput counters are already per second; the flag marks them as rates for the
    // report and does not change the value here.
    const bool rate = key == "bytes_per_second" || key == "items_per_second";
    r.counters[key] = benchmark::Counter(
        value.get<double>(), rate ? benchmark::Counter::kIsRate : benchmark::Counter::kDefaults);
  }
  return r;
}

void Report(benchmark::BenchmarkReporter& reporter, const json& merged, std::ostream& out) {
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::BenchmarkReporter::Context context;
  // The name column starts at 10 and grows to the longest name, so all rows must be rebuilt before
  // the context is reported.
  context.name_field_width = 10;
  std::vector<benchmark::BenchmarkReporter::Run> runs;
  for (const auto& b : merged["benchmarks"]) {
    runs.push_back(RunOf(b));
    context.name_field_width =
        std::max(context.name_field_width, runs.back().benchmark_name().size());
  }
  // A reporter may decline in ReportContext, and then gets no rows; Finalize is called either way.
  if (reporter.ReportContext(context)) reporter.ReportRuns(runs);
  reporter.Finalize();
}

// Writes the merged rows in format ("console", "json" or "csv") to out.
void Emit(const std::string& format, const json& merged, std::ostream& out, bool colour,
          bool tabular) {
  // JSON is written straight from the merged rows. The other two formats go through the library's
  // own reporters, which need the rows turned back into run records.
  if (format == "json") {
    out << merged.dump(2) << "\n";
  } else if (format == "csv") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    benchmark::CSVReporter reporter;
#pragma GCC diagnostic pop
    Report(reporter, merged, out);
  } else {
    int options = (colour ? benchmark::ConsoleReporter::OO_Color : 0) |
                  (tabular ? benchmark::ConsoleReporter::OO_Tabular : 0);
    benchmark::ConsoleReporter reporter{benchmark::ConsoleReporter::OutputOptions(options)};
    Report(reporter, merged, out);
  }
}

bool TakeFlag(const std::string& arg, const char* name, std::string& value) {
  // The equals sign is part of the prefix, so --benchmark_out does not also take
  // --benchmark_out_format. value is touched only on a match, which keeps the caller's default; a
  // flag without "=" does not match.
  const std::string prefix = std::string(name) + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

// Runs both host kinds with the forwarded flags and merges their rows; a failure raises status.
json RunKinds(const char* self, const std::vector<std::string>& kinds,
              const std::vector<std::string>& forwarded, int& status) {
  json merged = {{"context", json::object()}, {"benchmarks", json::array()}};
  int64_t families = 0;
  for (const std::string& kind : kinds) {
    // The child always answers in JSON, whatever format was asked for: Drive holds back the format
    // and output flags and does not forward them.
    std::vector<std::string> args = {self, "--qm-host=" + kind, "--benchmark_format=json"};
    args.insert(args.end(), forwarded.begin(), forwarded.end());
    Child child = RunSelf(args, true);
    if (child.status == 0 && child.output.empty()) continue;  // the filter matched none here
    // With exceptions turned off, bad or cut-off text gives a discarded value, which is tested
    // below.
    json result = json::parse(child.output, nullptr, false);
    if (child.status != 0 || result.is_discarded() || !result.contains("benchmarks")) {
      std::cerr << "quillmark-bench: the " << kind << " rows failed (exit status " << child.status
                << ")\n";
      status = 1;
      // A child that failed but still printed readable rows has them merged; the status alone
      // tells of the failure.
      if (result.is_discarded() || !result.contains("benchmarks")) continue;
    }
    // The context is that of the first kind that gave one; later kinds add only rows.
    if (merged["context"].empty()) merged["context"] = result["context"];
    int64_t top = families;
    for (json b : result["benchmarks"]) {
      for (const char* key : {"name", "run_name"})
        if (b.contains(key)) b[key] = CleanName(b[key].get<std::string>());
      // Each child numbers its families from 0, so those of the second are moved past the first's.
      // If the first used 0 to 41, top ends at 42 and the second's family 0 becomes 42.
      const int64_t family = b.value("family_index", int64_t{0}) + families;
      b["family_index"] = family;
      top = std::max(top, family + 1);
      merged["benchmarks"].push_back(std::move(b));
    }
    families = top;
  }
  return merged;
}

// The kernel tables this CPU runs, best first, the scalar one last.
std::vector<std::string> RunnableTables() {
  std::vector<std::string> names;
  for (const quillmark::FamilyKernelTable& entry : quillmark::FamilyKernelTables())
    if (entry.runsHere()) names.push_back(entry.name);
  // The scalar table needs no CPU feature, so it is added without a test and the list is never
  // empty.
  names.push_back("scalar");
  return names;
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::istringstream in(list);
  // Empty items are dropped, so "a,,b" gives two names. Spaces are kept as part of a name.
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// The machine a run's context describes, as the library's console report begins.
std::string MachineLine(const json& context) {
  std::ostringstream line;
  // A field the context lacks is printed as 0, and the load average is left out when it is not a
  // list.
  line << "Run on (" << context.value("num_cpus", 0) << " X " << context.value("mhz_per_cpu", 0)
       << " MHz CPU s)";
  if (context.contains("load_avg") && context["load_avg"].is_array()) {
    line << ", load average:";
    for (const json& l : context["load_avg"]) line << " " << l.get<double>();
  }
  return line.str() + "\n";
}

// The same rows once per table, each forced through QUILLMARK_KERNELS in the children, then the
// tables side by side. Each table's own table of counters is printed as it ends.
int RunTables(const char* self, const std::vector<std::string>& forwarded, const std::string& list,
              const std::string& format, const std::string& out) {
  const std::vector<std::string> names = list == "all" ? RunnableTables() : SplitList(list);
  const char* before = std::getenv("QUILLMARK_KERNELS");
  // The value is copied because setenv below may invalidate the pointer from getenv. Afterwards
  // before serves only to tell a variable that was set from one that was not.
  const std::string saved = before ? before : "";
  int status = 0;
  json all = {{"tables", json::array()}};
  std::vector<std::pair<std::string, json>> side;
  // Tables for the reader move to standard error when the format is JSON or CSV, so they do not
  // mix with the data.
  std::ostream& text = format == "console" ? std::cout : std::cerr;
  for (const std::string& name : names) {
    // Children inherit the environment through fork and execv, so setting the variable here is
    // enough to reach both host kinds.
    setenv("QUILLMARK_KERNELS", name.c_str(), 1);
    int tableStatus = 0;
    json merged = RunKinds(self, {"desktop", "console"}, forwarded, tableStatus);
    // A table this CPU cannot run falls back to the best one: not this table's figures.
    const std::string ran = merged["context"].value("quillmark_kernels", "");
    // The name comes from the children's own context, which records the kernels actually in use. A
    // table that does not match adds no rows, and the run goes on with the next name.
    if (ran != name) {
      std::cerr << "quillmark-bench: table " << name << " does not run here (ran " << ran << ")\n";
      status = 1;
      continue;
    }
    status = std::max(status, tableStatus);
    text << "\n== " << name << ", " << MachineLine(merged["context"])
         << bench::SummaryTable(merged["benchmarks"]) << std::flush;
    side.emplace_back(name, merged["benchmarks"]);
    all["tables"].push_back(
        {{"kernels", name}, {"context", merged["context"]}, {"benchmarks", merged["benchmarks"]}});
  }
  // Puts the variable back as it was: its old value, or not set at all, which differs from set but
  // empty.
  if (before)
    setenv("QUILLMARK_KERNELS", saved.c_str(), 1);
  else
    unsetenv("QUILLMARK_KERNELS");
  if (format == "json") std::cout << all.dump(2) << "\n";
  if (!out.empty()) {
    std::ofstream file(out);
    file << all.dump(2) << "\n";
    if (!file) {
      std::cerr << "quillmark-bench: cannot write " << out << "\n";
      status = 1;
    }
  }
  text << bench::SideBySide(side) << std::flush;
  return status;
}

// Side by side from the JSON of earlier runs: a run of one table (its context names the table)
// or of several (--qm-tables with --benchmark_out).
int PrintSideBySide(const std::string& files) {
  std::vector<std::pair<std::string, json>> side;
  for (const std::string& path : SplitList(files)) {
    // A file that cannot be opened reads as empty, which is not JSON either, so it ends in the
    // same message.
    std::ifstream in(path);
    json run = json::parse(in, nullptr, false);
    if (run.is_discarded()) {
      std::cerr << "quillmark-bench: " << path << " is not JSON of a run\n";
      return 1;
    }
    // A file of several tables gives one column for each entry, a plain run gives one. Where no
    // kernel name is recorded, the path stands in for it.
    if (run.contains("tables")) {
      for (const json& t : run["tables"])
        side.emplace_back(t.value("kernels", path), t["benchmarks"]);
    } else if (run.contains("benchmarks")) {
      side.emplace_back(run["context"].value("quillmark_kernels", path), run["benchmarks"]);
    } else {
      std::cerr << "quillmark-bench: " << path << " has no rows\n";
      return 1;
    }
  }
  // A table that comes twice (two runs of it) is told apart by its file.
  std::map<std::string, int> seen;
  // Counts how often each table name occurs. The counts are not updated during the renaming below,
  // so every copy of a repeated name gets its file, not just the later ones.
  for (const auto& entry : side) ++seen[entry.first];
  if (std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.second > 1; })) {
    size_t at = 0;
    for (const std::string& path : SplitList(files)) {
      std::ifstream in(path);
      json run = json::parse(in, nullptr, false);
      // The columns do not remember their file, so the files are read again in the same order and
      // at moves along side by as many columns as each gave. Two runs of avx2 in a.json and b.json
      // become "avx2 (a.json)" and "avx2 (b.json)".
      const size_t n = run.contains("tables") ? run["tables"].size() : 1;
      // For a path without a slash, find_last_of gives npos, and adding 1 wraps to 0: the whole
      // path is the name.
      const std::string file = path.substr(path.find_last_of('/') + 1);
      for (size_t k = 0; k < n && at < side.size(); ++k, ++at)
        if (seen[side[at].first] > 1) side[at].first += " (" + file + ")";
    }
  }
  std::cout << bench::SideBySide(side) << std::flush;
  return 0;
}

int Drive(int argc, char** argv) {
  std::string format = "console", out, outFormat = "json", list, colour = "auto", tabular = "false";
  std::string tables, summary;
  std::vector<std::string> forwarded;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Flags about the output belong to this process and stop here. What falls through, such as a
    // filter or a minimum time, is forwarded to the children.
    if (TakeFlag(arg, "--benchmark_format", format) || TakeFlag(arg, "--benchmark_out", out) ||
        TakeFlag(arg, "--benchmark_out_format", outFormat) ||
        TakeFlag(arg, "--benchmark_color", colour) ||
        TakeFlag(arg, "--benchmark_counters_tabular", tabular) ||
        TakeFlag(arg, "--qm-tables", tables) || TakeFlag(arg, "--qm-summary", summary))
      continue;
    // The bare flag counts as "true" and a given value is kept. Unlike the flags above it is also
    // forwarded, since it is the children that know the rows and print their names.
    if (arg == "--benchmark_list_tests" || TakeFlag(arg, "--benchmark_list_tests", list))
      list = list.empty() ? "true" : list;
    if (arg == "--help" || arg == "-h") help = true;
    forwarded.push_back(arg);
  }
  // Formats are checked before any child starts, so a misspelt one does not cost a whole run.
  for (const std::string* f : {&format, &outFormat})
    if (*f != "console" && *f != "json" && *f != "csv") {
      std::cerr << "quillmark-bench: unknown format '" << *f << "'\n";
      return 2;
    }
  const std::vector<std::string> kinds = {"desktop", "console"};
  if (help) {
    std::cout << "quillmark-bench: every row of both host kinds, then a table of ratios to the\n"
                 "limits, the peers and the scalar references (on standard error when the\n"
                 "format is json or csv). Defaults: --benchmark_repetitions=1\n"
                 "--benchmark_report_aggregates_only=true --benchmark_min_time=0.5 (seconds of\n"
                 "rounds a row; each row runs once and reports its medians)\n"
                 "  --qm-tables=all|NAME,...  the same rows once per kernel table (all: every\n"
                 "      table this CPU runs), forced through QUILLMARK_KERNELS, then the tables\n"
                 "      side by side; --benchmark_out writes every table's rows\n"
                 "  --qm-summary=FILE,...  the tables of earlier runs' JSON side by side\n\n";
    std::vector<char*> helpArgs = {argv[0], const_cast<char*>("--help"), nullptr};
    int helpCount = 2;
    benchmark::Initialize(&helpCount, helpArgs.data());  // prints the library's flags, exits
    return 0;
  }
  if (list == "true" || list == "1") {
    int status = 0;
    for (const std::string& kind : kinds) {
      // No JSON is asked for here: a listing is plain text, one name to a line, and is cleaned in
      // the same way as the names of merged rows.
      std::vector<std::string> args = {argv[0], "--qm-host=" + kind};
      args.insert(args.end(), forwarded.begin(), forwarded.end());
      Child child = RunSelf(args, true);
      std::istringstream names(child.output);
      for (std::string name; std::getline(names, name);) std::cout << CleanName(name) << "\n";
      status = std::max(status, child.status);
    }
    return status;
  }

  // The summary only reads files and starts no child; it takes precedence when --qm-tables is
  // given as well.
  if (!summary.empty()) return PrintSideBySide(summary);
  if (!tables.empty()) return RunTables(argv[0], forwarded, tables, format, out);

  int status = 0;
  json merged = RunKinds(argv[0], kinds, forwarded, status);
  merged["context"]["quillmark_host_kinds"] = "desktop, console";
  // Hands the children's own entries, those whose key begins with quillmark_, to the library in
  // this process, so that its console report prints them in the heading. This has to come before
  // Emit.
  for (const auto& [key, value] : merged["context"].items())
    if (value.is_string() && key.rfind("quillmark_", 0) == 0)
      benchmark::AddCustomContext(key, value);

  const bool tty = isatty(STDOUT_FILENO);
  // "auto" means colour only when standard output is a terminal. Emit gets it for the console
  // format alone, and the output file below never does.
  const bool useColour = colour == "true" || colour == "yes" || (colour == "auto" && tty);
  const bool useTabular = tabular == "true" || tabular == "1";
  Emit(format, merged, std::cout, useColour && format == "console", useTabular);
  if (!out.empty()) {
    std::ofstream file(out);
    // The file has a format of its own, JSON unless told otherwise, so one run can show a console
    // table and save JSON.
    Emit(outFormat, merged, file, false, useTabular);
    if (!file) {
      std::cerr << "quillmark-bench: cannot write " << out << "\n";
      status = 1;
    }
  }
  // Standard output stays pure JSON or CSV when either is asked for.
  const std::string table = bench::SummaryTable(merged["benchmarks"]);
  (format == "console" ? std::cout : std::cerr) << table << std::flush;
  return status;
}

}  // namespace

// Plays both roles: with --qm-host it is a child that runs the rows of one host kind, without it
// the parent that starts the children and merges their output.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--qm-host=", 0) == 0) {
      const std::string kind = arg.substr(10);
      if (kind != "desktop" && kind != "console") {
        std::cerr << "quillmark-bench: unknown host kind '" << kind << "'\n";
        return 2;
      }
      std::vector<char*> rest;
      // The hidden flag is taken out because the library does not know it: RunHostKind returns 2
      // for arguments left unrecognized.
      for (int j = 0; j < argc; ++j)
        if (j != i) rest.push_back(argv[j]);
      return bench::RunHostKind(kind, int(rest.size()), rest.data());
    }
  }
  int nameOnly = 1;  // the flags are this program's to read; the library takes only its name
  benchmark::Initialize(&nameOnly, argv);
  return Drive(argc, argv);
}
