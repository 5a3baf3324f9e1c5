// quillmark: runs the plug-in's picture methods on files through the emulated host, loading
// libQuillmark.so as a host program does.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <climits>
#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "cli/Errors.h"
#include "cli/Numbers.h"
#include "cli/Options.h"

namespace quillmark::cli {
namespace {

// The plug-in that sits beside the tool's own executable.
std::string DefaultPluginPath() {
  char self[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
  if (n <= 0) return "libQuillmark.so";
  std::string path(self, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/libQuillmark.so";
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

const CLI::App* FindCommand(const CLI::App& app, const std::string& name) {
  auto all = app.get_subcommands([](const CLI::App*) { return true; });
  for (const CLI::App* command : all)
    if (command->get_name() == name) return command;
  return nullptr;
}

// CLI11's messages, made into one line that names the command, option or argument: the
// arguments are walked once more to find the first that does not fit.
std::string ParseErrorMessage(const CLI::App& app, const CLI::ParseError& e, int argc,
                              char** argv) {
  const CLI::App* command = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") break;
    bool negativeNumber = arg.size() > 1 && arg[0] == '-' && std::isdigit(arg[1]);
    if (arg.size() > 1 && arg[0] == '-' && !negativeNumber) {
      std::string name = arg.substr(0, arg.find('='));
      const CLI::Option* option = app.get_option_no_throw(name);
      if (option == nullptr && command != nullptr) option = command->get_option_no_throw(name);
      if (option == nullptr)
        return "unknown option '" + name + "'" +
               (command ? " for command '" + command->get_name() + "'" : "");
      if (arg.find('=') == std::string::npos && option->get_expected_min() > 0) ++i;
      continue;
    }
    if (command == nullptr) {
      command = FindCommand(app, arg);
      if (command == nullptr) return "unknown command '" + arg + "'";
    }
  }
  if (command == nullptr) return "no command given";

  std::string message = OneLine(e.what());
  if (message.rfind("The following argument", 0) == 0) {
    auto colon = message.find(": ");
    std::string extras = colon == std::string::npos ? "" : message.substr(colon + 2);
    std::string first = extras.substr(0, extras.find(' '));
    if (!first.empty()) return "unexpected argument '" + first + "'";
  }
  return message;
}

// The raw text of every option; numbers are checked after parsing, for clear messages.
struct RawOptions {
  std::string host = "desktop";
  std::string layout = "2";
  std::string hostVersion = "2025.01";
  std::string plugin;
  std::string mode = "0";
  std::string threshold = "0";
};

GlobalOptions CheckGlobals(const RawOptions& raw, bool debug, bool json) {
  GlobalOptions options;
  options.debug = debug;
  options.json = json;
  options.hostName = raw.host;
  if (raw.host == "desktop")
    options.host.app = simhost::AppKind::Desktop;
  else if (raw.host == "console")
    options.host.app = simhost::AppKind::Console;
  else if (raw.host == "web")
    options.host.app = simhost::AppKind::Web;
  else
    throw UsageError("--host: '" + raw.host + "' is not desktop, console or web");

  int64_t layout = ParseInteger(raw.layout, "--layout");
  if (layout < 1 || layout > 6)
    throw UsageError("--layout: '" + raw.layout + "' is not an alpha-info code from 1 to 6");
  options.host.desktopAlphaInfo = static_cast<uint32_t>(layout);
  options.host.version = ParseHostVersion(raw.hostVersion, "--host-version");

  if (raw.plugin.empty()) {
    options.pluginPath = DefaultPluginPath();
  } else {
    struct stat st {};
    if (stat(raw.plugin.c_str(), &st) != 0)
      throw UsageError("--plugin: " + raw.plugin + ": no such file");
    if (!S_ISREG(st.st_mode)) throw UsageError("--plugin: " + raw.plugin + ": not a file");
    options.pluginPath = raw.plugin;
  }
  return options;
}

int Main(int argc, char** argv) {
  CLI::App app{
      "Runs the Quillmark plug-in's picture methods on image files (PNG, JPEG, GIF, BMP, WebP)\n"
      "through an emulated Xojo host, loading libQuillmark.so as a host program does.\n"
      "Exit status: 0 done, 1 the method gave nil or false, 2 bad input, 3 plug-in or host "
      "fault (a leaked reference or pixel lock included).",
      "quillmark"};
  app.set_version_flag("--version", std::string("quillmark ") + QUILLMARK_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough();

  RawOptions raw;
  bool debug = false, json = false;
  app.add_option("--host", raw.host, "Host application kind: desktop, console or web")
      ->type_name("KIND")
      ->capture_default_str();
  app.add_option("--layout", raw.layout,
                 "Alpha-info code 1 to 6 of the desktop host's pictures, loaded and new")
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--host-version", raw.hostVersion,
                 "Version the host reports, or none to withhold it")
      ->type_name("V")
      ->capture_default_str();
  app.add_option("--plugin", raw.plugin, "The plug-in (default: libQuillmark.so beside the tool)")
      ->type_name("PATH");
  app.add_flag("--debug", debug, "Set the module's Debugging property; the log goes to stderr");
  app.add_flag("--json", json, "Answer with one JSON object");

  CommandArguments a;
  auto* hash = app.add_subcommand("hash", "HashZRV: the picture's CRC-32 fingerprint");
  hash->add_option("IMAGE", a.image, "Image file")->required();

  auto* gray = app.add_subcommand("gray", "GrayScaleZRV: write a grey copy to OUT.png");
  gray->add_option("IMAGE", a.image, "Image file")->required();
  gray->add_option("OUT", a.output,
                   "PNG file to write, replaced atomically; may be IMAGE itself, which is read "
                   "whole first")
      ->required();
  gray->add_option("--mode", raw.mode, "Grey formula 0 to 3")
      ->type_name("M")
      ->capture_default_str();

  auto* inplace = app.add_subcommand(
      "gray-inplace", "GrayScale2ZRV: convert the picture in memory, write it to OUT.png");
  inplace->add_option("IMAGE", a.image, "Image file (only read)")->required();
  inplace
      ->add_option("OUT", a.output,
                   "PNG file to write, replaced atomically; may be IMAGE itself, which is "
                   "read whole first")
      ->required();
  inplace->add_option("--mode", raw.mode, "Grey formula 0 to 3")
      ->type_name("M")
      ->capture_default_str();

  auto* compare = app.add_subcommand("compare", "CompareZRV: fraction of pixels that differ");
  compare->add_option("A", a.image, "Image file")->required();
  compare->add_option("B", a.other, "Image file")->required();
  compare->add_option("--threshold", raw.threshold, "Squared colour distance allowed")
      ->type_name("T")
      ->capture_default_str();

  auto* brightness = app.add_subcommand(
      "brightness", "CompareBrightnessZRV: fraction of pixels whose brightness differs");
  brightness->add_option("A", a.image, "Image file")->required();
  brightness->add_option("B", a.other, "Image file")->required();
  brightness->add_option("--mode", raw.mode, "Brightness formula 0 to 3")
      ->type_name("M")
      ->capture_default_str();
  brightness->add_option("--threshold", raw.threshold, "Squared brightness difference allowed")
      ->type_name("T")
      ->capture_default_str();

  auto* info = app.add_subcommand("info", "What the plug-in registered for this host");
  auto* demo = app.add_subcommand(
      "demo", "All five methods on built-in samples, on a desktop and a console host");
  demo->add_option("OUTDIR", a.demoFolder, "Folder for the grey copies (default quillmark-demo)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "quillmark: " << ParseErrorMessage(app, e, argc, argv)
              << " (see quillmark --help)\n";
    return kExitUsage;
  }

  try {
    GlobalOptions options = CheckGlobals(raw, debug, json);
    if (hash->parsed()) a.command = Command::Hash;
    if (gray->parsed()) a.command = Command::Gray;
    if (inplace->parsed()) a.command = Command::GrayInPlace;
    if (compare->parsed()) a.command = Command::Compare;
    if (brightness->parsed()) a.command = Command::Brightness;
    if (info->parsed()) a.command = Command::Info;
    if (demo->parsed()) a.command = Command::Demo;
    a.mode = ParseInteger(raw.mode, "--mode");
    a.threshold = ParseInteger(raw.threshold, "--threshold");
    return RunCommand(options, a);
  } catch (const UsageError& e) {
    std::cerr << "quillmark: " << OneLine(e.what()) << "\n";
    return kExitUsage;
  } catch (const PluginFault& e) {
    std::cerr << "quillmark: " << OneLine(e.what()) << "\n";
    return kExitFault;
  } catch (const std::exception& e) {
    std::cerr << "quillmark: host error: " << OneLine(e.what()) << "\n";
    return kExitFault;
  }
}

}  // namespace
}  // namespace quillmark::cli

int main(int argc, char** argv) {
  return quillmark::cli::Main(argc, argv);
}
