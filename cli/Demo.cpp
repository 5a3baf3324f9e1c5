/*
 * Runs the plug-in's methods on generated sample pictures, once per host kind, and prints the
 * results as tables or JSON. RunDemo prepares the folders and forks a child for each kind in turn;
 * the child runs DemoWorker, which writes the grey copies and builds a JSON report, and sends it
 * through a pipe to RunHostKind in the parent. The parent alone prints the reports, and a crash of
 * one child still lets the next kind run. DemoWorker and PrintReport rely on the same threshold
 * list and order of comparisons.
 */
#include "cli/Demo.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/AtomicFile.h"
#include "cli/DemoSamples.h"
#include "cli/Errors.h"
#include "cli/Output.h"
#include "cli/Session.h"

namespace quillmark::cli {
namespace {

using json = nlohmann::ordered_json;

// DemoWorker calls the methods in this order and PrintReport makes its columns from it, so results
// fall under their headings.
constexpr int64_t kThresholds[] = {0, 10, 200, 1000};

struct HostKind {
  const char* name;
  simhost::AppKind app;
};
// The name also becomes the subfolder for the copies, and HostLine compares it with "desktop".
constexpr HostKind kHostKinds[] = {{"desktop", simhost::AppKind::Desktop},
                                   {"console", simhost::AppKind::Console}};

// A null picture becomes JSON null, which Cell prints as nil.
json HashOrNull(Session& session, simhost::Handle picture) {
  if (picture == nullptr) return nullptr;
  return AsUInt32(session.Call("HashZRV", {picture}), "HashZRV");
}

// One host kind, in the child: every method on every sample; grey copies into folder.
json DemoWorker(const GlobalOptions& options, const std::string& folder, int& status) {
  Session session(options);
  auto samples = DemoSamples();
  std::vector<simhost::Handle> pictures;
  for (const auto& sample : samples)
    pictures.push_back(session.Hold(MakePicture(session.host(), sample)));
  session.StartPlugin();
  if (options.debug) session.EnableDebugging();

  const auto& registry = session.host().registry();
  json result = {{"host", options.hostName},
                 {"registration", RegistrationKind(registry)},
                 {"name", registry.name},
                 {"sdk_version", registry.version}};

  json rows = json::array();
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& sample = samples[i];
    json row = {{"name", sample.name},
                {"width", sample.width},
                {"height", sample.height},
                {"hash", HashOrNull(session, pictures[i])}};
    json grey = json::array();
    for (int64_t mode = 0; mode <= 3; ++mode) {
      json entry = {{"mode", mode}};
      auto copy = session.Hold(
          AsPicture(session.Call("GrayScaleZRV", {pictures[i], mode}), "GrayScaleZRV"));
      entry["copy_hash"] = HashOrNull(session, copy);
      if (copy != nullptr) {
        std::string path = folder + "/" + sample.name + "-mode" + std::to_string(mode) + ".png";
        AtomicFile file(path);
        try {
          session.host().SavePng(copy, file.temporaryPath());
        } catch (const simhost::HostError&) {
          // Must pass by the handler below, which would present a host error as a failed write.
          throw;
        } catch (const std::exception& e) {
          throw UsageError(path + ": cannot write: " + WriteFailure(e, file.temporaryPath()));
        }
        file.Commit();
        entry["file"] = path;
      }
      // GrayScale2ZRV changes its picture, so each mode gets a new one; converting pictures[i]
      // would spoil the later modes and the comparisons.
      auto fresh = session.Hold(MakePicture(session.host(), sample));
      bool converted = AsBoolean(session.Call("GrayScale2ZRV", {fresh, mode}), "GrayScale2ZRV");
      entry["in_place_hash"] = converted ? HashOrNull(session, fresh) : json(nullptr);
      grey.push_back(entry);
    }
    row["grey"] = grey;
    rows.push_back(row);
  }
  result["samples"] = rows;

  json comparisons = json::array();
  // Without a mode this calls CompareZRV with a, b and threshold; with one, CompareBrightnessZRV
  // with a, b, mode and threshold.
  auto compare = [&](size_t a, size_t b, std::optional<int64_t> mode, int64_t threshold) {
    std::vector<simhost::Value> arguments = {pictures[a], pictures[b]};
    if (mode) arguments.push_back(*mode);
    arguments.push_back(threshold);
    const char* method = mode ? "CompareBrightnessZRV" : "CompareZRV";
    json entry = {{"a", samples[a].name},
                  {"b", samples[b].name},
                  {"method", method},
                  {"threshold", threshold},
                  {"result", AsDouble(session.Call(method, arguments), method)}};
    if (mode) entry["mode"] = *mode;
    comparisons.push_back(entry);
  };
  // Thresholds change fastest, because PrintReport fills its rows in the order of arrival. These
  // loops give 4 + 4 × 4 = 20 results, the calls after them 3 more.
  for (int64_t t : kThresholds) compare(2, 3, std::nullopt, t);
  for (int64_t mode = 0; mode <= 3; ++mode)
    for (int64_t t : kThresholds) compare(2, 3, mode, t);
  compare(2, 2, std::nullopt, 0);  // a picture with itself
  compare(0, 1, std::nullopt, 0);  // different sizes: the method decides
  compare(0, 1, 0, 0);
  result["comparisons"] = comparisons;

  status = session.Finish();
  return result;
}

[[noreturn]] void RunChild(const GlobalOptions& options, const std::string& folder, int fd) {
  int status = kExitOk;
  std::string text;
  try {
    // The text stays empty when DemoWorker throws; the parent then gets only the exit status.
    text = DemoWorker(options, folder, status).dump();
  } catch (const UsageError& e) {
    std::cerr << "quillmark: " << EscapedLine(e.what()) << "\n";
    status = kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "quillmark: " << options.hostName << " host: " << EscapedLine(e.what()) << "\n";
    status = kExitFault;
  }
  // A pipe may take only part of the text, so writing goes on from where it stopped; an
  // interruption by a signal is retried.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  std::cerr.flush();
  // Ends the child here, so that it never returns into RunDemo and starts the next host kind
  // itself.
  std::exit(status);
}

// Forks, runs the host kind in the child and collects what it reports.
int RunHostKind(const GlobalOptions& options, const std::string& folder, json& report) {
  int fds[2];
  if (pipe(fds) != 0)
    throw PluginFault(std::string("cannot start the demo: ") + std::strerror(errno));
  // Text still buffered at the fork would be copied into the child and printed a second time when
  // it exits.
  std::cout.flush();
  std::cerr.flush();
  pid_t child = fork();
  if (child < 0) throw PluginFault(std::string("cannot start the demo: ") + std::strerror(errno));
  if (child == 0) {
    close(fds[0]);
    RunChild(options, folder, fds[1]);
  }
  // While the parent kept this end open, read would never report the end of the data.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  // The pipe is emptied before waitpid: a child with a report larger than the pipe's buffer would
  // otherwise block in write while the parent waits for it.
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int wstatus = 0;
  while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // With false the parser does not throw on a cut-off report but returns a discarded value, which
  // RunDemo drops as it is not an object.
  if (!text.empty()) report = json::parse(text, nullptr, false);
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  std::cerr << "quillmark: the " << options.hostName << " host ended by signal "
            << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0) << "\n";
  return kExitFault;
}

std::string Cell(const json& value) {
  if (value.is_null()) return "nil";
  // The parser reads a whole number without a sign as unsigned, so hashes land here, while a
  // fraction of zero was dumped as 0.0 and lands in the next test.
  if (value.is_number_unsigned()) return HexWord(value.get<uint32_t>());
  if (value.is_number_float()) return ShortestDouble(value.get<double>());
  return value.dump();
}

// Left-aligned columns, two spaces apart, indented by two.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (size_t i = 0; i < row.size(); ++i) {
      line += " " + row[i];
      // In a column of width 5, the cell abc gets 5 - 3 + 1 = 3 spaces, and the next cell adds one
      // more; the last cell gets none.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 1, ' ');
    }
    out << line << "\n";
  }
}

std::string HostLine(const GlobalOptions& options, const json& report) {
  std::ostringstream line;
  // Asking with a default does not throw when the key is missing.
  const std::string host = report.value("host", std::string());
  line << host << " host (";
  if (host == "desktop")
    line << "bitmap pictures, layout " << options.host.desktopAlphaInfo;
  else
    line << "GD pictures";
  line << ", version "
       << (options.host.version ? ShortestDouble(*options.host.version) : std::string("none"))
       << "): ";
  std::string kind = report.value("registration", std::string());
  line << (kind == "module"  ? "module "
           : kind == "class" ? "class extension of "
                             : "nothing ")
       << report.value("name", std::string()) << ", SDK " << report.value("sdk_version", 0);
  return line.str();
}

void PrintReport(std::ostream& out, const GlobalOptions& options, const json& report,
                 const std::string& folder) {
  out << HostLine(options, report) << "\n";
  std::vector<std::vector<std::string>> table = {
      {"sample", "size", "HashZRV", "grey mode 0", "grey mode 1", "grey mode 2", "grey mode 3"}};
  bool mismatch = false;
  for (const auto& sample : report["samples"]) {
    std::vector<std::string> row = {sample["name"].get<std::string>(),
                                    std::to_string(sample["width"].get<int64_t>()) + "x" +
                                        std::to_string(sample["height"].get<int64_t>()),
                                    Cell(sample["hash"])};
    for (const auto& grey : sample["grey"]) {
      std::string cell = Cell(grey["copy_hash"]);
      // The copy and the in-place conversion are expected to hash alike; if not, both are shown,
      // as in a/b!, and the legend explains the mark.
      if (grey["copy_hash"] != grey["in_place_hash"]) {
        cell += "/" + Cell(grey["in_place_hash"]) + "!";
        mismatch = true;
      }
      row.push_back(cell);
    }
    table.push_back(row);
  }
  PrintTable(out, table);
  out << "  (grey mode M: HashZRV of GrayScaleZRV(M), the same as after GrayScale2ZRV(M)"
      << (mismatch ? "; a/b! marks where they differ" : "") << ")\n";

  // The noise pair: one row per method and mode, one column per threshold.
  std::vector<std::vector<std::string>> pair = {{"noise vs noise-edited"}};
  for (int64_t t : kThresholds) pair[0].push_back("threshold " + std::to_string(t));
  std::vector<std::string> others;
  for (const auto& c : report["comparisons"]) {
    std::string label = c["method"].get<std::string>();
    if (c.contains("mode")) label += " mode " + std::to_string(c["mode"].get<int64_t>());
    if (c["a"] == "noise" && c["b"] == "noise-edited") {
      // A new label starts a new row, so results of one label must arrive one after another, as
      // DemoWorker sends them.
      if (pair.back()[0] != label) pair.push_back({label});
      pair.back().push_back(Cell(c["result"]));
    } else {
      others.push_back(c["a"].get<std::string>() + " vs " + c["b"].get<std::string>() + ": " +
                       label + ", threshold " + std::to_string(c["threshold"].get<int64_t>()) +
                       " = " + Cell(c["result"]));
    }
  }
  PrintTable(out, pair);
  out << "  (the fraction of the pixels whose squared difference is above the threshold)\n";
  for (const auto& line : others) out << "  " << line << "\n";
  out << "  grey copies: " << folder << "/" << report.value("host", std::string())
      << "/{gradient,checker,noise,noise-edited}-mode{0,1,2,3}.png\n";
}

}  // namespace

int RunDemo(const GlobalOptions& options, const std::string& requestedFolder) {
  const std::string folder = requestedFolder.empty() ? "quillmark-demo" : requestedFolder;
  // Both folders are proved writable before a host starts, since a failure throws from here.
  for (const auto& kind : kHostKinds) PrepareOutputFolder(folder + "/" + kind.name);

  int worst = kExitOk;
  json reports = json::array();
  for (const auto& kind : kHostKinds) {
    // A copy, so that one kind's settings do not reach the next or the caller's options.
    GlobalOptions hostOptions = options;
    hostOptions.host.app = kind.app;
    hostOptions.hostName = kind.name;
    json report;
    int status = RunHostKind(hostOptions, folder + "/" + kind.name, report);
    // The highest status of the children is the demo's, also when a child left no report.
    worst = std::max(worst, status);
    // A host without a usable report is left out of the output.
    if (report.is_object()) reports.push_back(report);
  }

  if (options.json) {
    std::cout << json({{"command", "demo"}, {"output", folder}, {"hosts", reports}}).dump() << "\n";
  } else {
    std::cout << "Quillmark demo: " << options.pluginPath << " on the emulated host\n";
    for (const auto& report : reports) {
      std::cout << "\n";
      PrintReport(std::cout, options, report, folder);
    }
  }
  return worst;
}

}  // namespace quillmark::cli
