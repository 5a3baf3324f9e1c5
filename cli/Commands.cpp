#include "cli/Commands.h"

#include <iostream>
#include <optional>

#include "cli/AtomicFile.h"
#include "cli/Demo.h"
#include "cli/Errors.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "operations/kernels/KernelFamily.h"

namespace quillmark::cli {
namespace {

// Every command runs in this order, so that bad input stops it before the plug-in runs:
// the output folder is proved writable, the images are read, then the plug-in starts.
struct Run {
  const GlobalOptions& options;
  Session session{options};
  Output output{std::cout, options.json};

  explicit Run(const GlobalOptions& o) : options(o) {}

  void Start() {
    session.StartPlugin();
    if (options.debug) session.EnableDebugging();
  }

  // Exit status of the command when its own work succeeded with `status`.
  int End(int status) {
    std::cout.flush();
    int audit = session.Finish();
    return audit != kExitOk ? audit : status;
  }
};

int Hash(const GlobalOptions& options, const CommandArguments& a) {
  Run run(options);
  auto picture = run.session.LoadImage(a.image);
  run.Start();
  uint32_t hash = AsUInt32(run.session.Call("HashZRV", {picture}), "HashZRV");
  run.output.Hash(hash);
  return run.End(kExitOk);
}

// OUT may name IMAGE (also through a link): IMAGE is read whole into the host before the
// method runs, and the grey picture replaces it only by the final rename.
int Gray(const GlobalOptions& options, const CommandArguments& a, bool inPlace) {
  const std::string method = inPlace ? "GrayScale2ZRV" : "GrayScaleZRV";
  AtomicFile file(a.output);
  Run run(options);
  auto picture = run.session.LoadImage(a.image);
  run.Start();
  simhost::Handle result = nullptr;
  std::string failed;
  simhost::Value value = run.session.Call(method, {picture, a.mode});
  if (inPlace) {
    if (AsBoolean(value, method)) result = picture;
    failed = "false";
  } else {
    result = run.session.Hold(AsPicture(value, method));
    failed = "nil";
  }
  if (result == nullptr) {
    run.output.Written(method, std::nullopt, failed);
    return run.End(kExitNoResult);
  }
  try {
    run.session.host().SavePng(result, file.temporaryPath());
  } catch (const simhost::HostError& e) {
    throw PluginFault(a.output + ": host error while saving: " + e.what());
  } catch (const std::exception& e) {
    throw UsageError(a.output + ": cannot write PNG: " + e.what());
  }
  file.Commit();
  run.output.Written(method, a.output, failed);
  return run.End(kExitOk);
}

int Compare(const GlobalOptions& options, const CommandArguments& a, bool brightness) {
  Run run(options);
  auto first = run.session.LoadImage(a.image);
  auto second = run.session.LoadImage(a.other);
  run.Start();
  const std::string method = brightness ? "CompareBrightnessZRV" : "CompareZRV";
  std::vector<simhost::Value> arguments = {first, second};
  if (brightness) arguments.push_back(a.mode);
  arguments.push_back(a.threshold);
  double result = AsDouble(run.session.Call(method, arguments), method);
  run.output.Fraction(method, result);
  return run.End(kExitOk);
}

// The plug-in picks its table by this same code, from the same CPU and QUILLMARK_KERNELS.
KernelReport Kernels() {
  KernelReport report{quillmark::Kernels().name, {}};
  for (const FamilyKernelTable& entry : FamilyKernelTables()) {
    if (entry.runsHere()) report.runnable.push_back(entry.name);
  }
  report.runnable.push_back("scalar");
  return report;
}

int Info(const GlobalOptions& options) {
  Run run(options);
  run.Start();
  const auto& registry = run.session.host().registry();
  run.output.Registration(registry, Kernels());
  if (registry.kind == simhost::Registry::Kind::None) {
    std::cerr << "quillmark: the plug-in registered nothing on this host\n";
    return run.End(kExitFault);
  }
  return run.End(kExitOk);
}

}  // namespace

int RunCommand(const GlobalOptions& options, const CommandArguments& arguments) {
  switch (arguments.command) {
    case Command::Hash:
      return Hash(options, arguments);
    case Command::Gray:
      return Gray(options, arguments, false);
    case Command::GrayInPlace:
      return Gray(options, arguments, true);
    case Command::Compare:
      return Compare(options, arguments, false);
    case Command::Brightness:
      return Compare(options, arguments, true);
    case Command::Info:
      return Info(options);
    case Command::Demo:
      return RunDemo(options, arguments.demoFolder);
  }
  throw UsageError("unknown command");
}

}  // namespace quillmark::cli
