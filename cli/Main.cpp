// quillmark: runs the plug-in's picture methods on files through the emulated host, loading
// libQuillmark.so as a host program does.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <iostream>
#include <string>

#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/Errors.h"
#include "cli/Numbers.h"
#include "cli/Options.h"
#include "cli/StandardOutput.h"

namespace quillmark::cli {
namespace {

// The plug-in that sits beside the tool's own executable.
std::string DefaultPluginPath() {
  char self[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
  if (n <= 0) return "libQuillmark.so";
  // readlink writes no closing zero, so the length has to come from its return value.
  std::string path(self, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/libQuillmark.so";
}

// Line breaks become spaces, and those left at the end are trimmed so that the caller can append
// text directly.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The filter that accepts everything makes CLI11 return the declared commands; without a filter it
// would return just the parsed ones. The result is null when no name matches.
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
  // Stays null until the first word that is neither an option nor an option's value; that word
  // must be the command.
  const CLI::App* command = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // What follows a bare "--" is positional, so nothing after it can be an unknown option.
    if (arg == "--") break;
    // Something like "-5" is a value, not an option name. A lone "-" is also treated as an
    // ordinary word.
    bool negativeNumber = arg.size() > 1 && arg[0] == '-' && std::isdigit(arg[1]);
    if (arg.size() > 1 && arg[0] == '-' && !negativeNumber) {
      // "--mode=2" is looked up as "--mode".
      std::string name = arg.substr(0, arg.find('='));
      // Global options are accepted on either side of the command, so they are tried first; a
      // command's own options are known only once the command has been seen.
      const CLI::Option* option = app.get_option_no_throw(name);
      if (option == nullptr && command != nullptr) option = command->get_option_no_throw(name);
      if (option == nullptr)
        return "unknown option '" + name + "'" +
               (command ? " for command '" + command->get_name() + "'" : "");
      // Steps over a value given as a separate word: in "--host web hash", "web" would otherwise
      // be reported as an unknown command. Flags take no value, and "--host=web" carries its own.
      if (arg.find('=') == std::string::npos && option->get_expected_min() > 0) ++i;
      continue;
    }
    if (command == nullptr) {
      command = FindCommand(app, arg);
      if (command == nullptr) return "unknown command '" + arg + "'";
    }
  }
  // All options were known but no command word turned up, as with "--json" alone.
  if (command == nullptr) return "no command given";

  std::string message = OneLine(e.what());
  // CLI11 lists the surplus arguments after a colon; only the first is reported. When the text has
  // another form, the message is passed on as it stands.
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
  // The values set here are the defaults that the help text shows. An empty string means that the
  // option was not given, and the checks later choose what that stands for.
  std::string host = "desktop";
  std::string layout = "2";
  std::string hostVersion = "2025.01";
  std::string plugin;
  std::string mode = "0";
  std::string threshold = "0";
  std::string jobs;
  std::string compression = "1";
  std::string failAbove;
  std::string maxPixels;
};

// --max-pixels: a count, or a size W x H whose pixels are the count.
int64_t ParseMaxPixels(const std::string& text) {
  const std::string option = "--max-pixels";
  // Either case of the letter separates the sides, so "640x480" and "640X480" both give 307200.
  auto cross = text.find_first_of("xX");
  int64_t pixels = 0;
  if (cross == std::string::npos) {
    pixels = ParseInteger(text, option);
  } else {
    int64_t w = ParseInteger(text.substr(0, cross), option);
    int64_t h = ParseInteger(text.substr(cross + 1), option);
    // Dividing the limit by h before multiplying keeps w * h from overflowing, and testing h first
    // keeps the division from hitting zero. A size that fails becomes -1, which the range check
    // below turns into the error.
    pixels = w > 0 && h > 0 && w <= simhost::kMaxServablePixels / h ? w * h : -1;
  }
  if (pixels < 1 || pixels > simhost::kMaxServablePixels)
    throw UsageError(option + ": '" + text + "' is not a pixel count (or W x H) from 1 to " +
                     std::to_string(simhost::kMaxServablePixels));
  return pixels;
}

// A fraction for --fail-above: a finite decimal number.
double ParseFraction(const std::string& text, const std::string& option) {
  double value = 0;
  const char* end = text.data() + text.size();
  // The fixed format takes no exponent: "1e-3" stops at the "e", next is then short of the end,
  // and the text is refused. The finite test is still needed because from_chars also accepts "inf"
  // and "nan".
  auto [next, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (error != std::errc() || next != end || text.empty() || !std::isfinite(value))
    throw UsageError(option + ": '" + text + "' is not a fraction such as 0.01");
  return value;
}

// Turns the raw text into checked options, throwing UsageError at the first bad one. It runs after
// parsing, so help and version requests are answered even beside a bad value.
GlobalOptions CheckGlobals(const RawOptions& raw, bool debug, bool json, bool timings) {
  GlobalOptions options;
  options.debug = debug;
  options.json = json;
  options.timings = timings;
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
  // The range is checked before the cast to an unsigned type, where a negative number would turn
  // into a large one.
  if (layout < 1 || layout > 6)
    throw UsageError("--layout: '" + raw.layout + "' is not an alpha-info code from 1 to 6");
  options.host.desktopAlphaInfo = static_cast<uint32_t>(layout);
  options.host.version = ParseHostVersion(raw.hostVersion, "--host-version");

  if (raw.plugin.empty()) {
    options.pluginPath = DefaultPluginPath();
  } else {
    // stat follows links, so a link to a regular file is accepted while a folder or device is
    // refused below.
    struct stat st {};
    if (stat(raw.plugin.c_str(), &st) != 0)
      throw UsageError("--plugin: " + raw.plugin + ": no such file");
    if (!S_ISREG(st.st_mode)) throw UsageError("--plugin: " + raw.plugin + ": not a file");
    // A name without a slash is a file here, never one the loader searches for.
    options.pluginPath = raw.plugin.find('/') == std::string::npos ? "./" + raw.plugin : raw.plugin;
  }

  if (raw.jobs.empty()) {
    options.jobs = DefaultJobs();
  } else {
    int64_t jobs = ParseInteger(raw.jobs, "--jobs");
    // The bounds also make the narrowing to int below lossless.
    if (jobs < 1 || jobs > 1024)
      throw UsageError("--jobs: '" + raw.jobs + "' is not from 1 to 1024");
    options.jobs = int(jobs);
  }
  int64_t level = ParseInteger(raw.compression, "--compression");
  if (level < 0 || level > 9)
    throw UsageError("--compression: '" + raw.compression + "' is not a zlib level from 0 to 9");
  options.compression = int(level);
  // Left out, the option keeps the limit that GlobalOptions starts with.
  if (!raw.maxPixels.empty()) options.maxPixels = ParseMaxPixels(raw.maxPixels);
  return options;
}

// Declares the command line, parses it, checks the values and runs the one command chosen.
// Failures that leave the parser, the checks or the command as standard exceptions end here as one
// line on stderr and an exit status.
int Main(int argc, char** argv) {
  CLI::App app{
      "Runs the Quillmark plug-in's picture methods on image files (PNG, JPEG, GIF, BMP, WebP)\n"
      "through an emulated Xojo host, loading libQuillmark.so as a host program does.\n"
      "Exit status: 0 done; 1 a neutral answer (nil, false, or 1 for pictures that cannot be\n"
      "compared, the reason on stderr) or --fail-above exceeded; 2 bad input; 3 plug-in or host\n"
      "fault (a leaked reference or pixel lock included).\n"
      "Formulas of --mode: 0 (2R + 3G + B) / 6, 1 (3R + 4G + B) / 8, both in integers;\n"
      "2 0.2126 R + 0.7152 G + 0.0722 B (BT.709), 3 0.299 R + 0.587 G + 0.114 B (BT.601).\n"
      "On desktop layouts 1 and 2 the host keeps premultiplied colour: translucent pixels hash,\n"
      "grey and compare by their premultiplied (darker) bytes there.",
      "quillmark"};
  app.set_version_flag("--version", std::string("quillmark ") + QUILLMARK_VERSION);
  // Exactly one command is required, which is what lets the commands below share their argument
  // fields.
  app.require_subcommand(1, 1);
  // Lets a command hand options it does not know to the parent, so "hash --json a.png" works like
  // "--json hash a.png".
  app.fallthrough();

  // CLI11 keeps references to these variables and fills them during the parse, so they must live
  // at least until it is done.
  RawOptions raw;
  bool debug = false, json = false, timings = false;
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
  app.add_option("--plugin", raw.plugin,
                 "The plug-in file; a name without a slash is in the current folder (default: "
                 "libQuillmark.so beside the tool)")
      ->type_name("PATH");
  app.add_flag("--debug", debug, "Set the module's Debugging property; the log goes to stderr");
  app.add_flag("--json", json, "Answer with one JSON object per line");
  app.add_option(
         "--jobs", raw.jobs,
         "Files worked on at once (default: the processor count; fewer while their pictures "
         "together pass --max-pixels)")
      ->type_name("N");
  app.add_option("--compression", raw.compression,
                 "zlib level 0 (none) to 9 (smallest) of the PNG files written")
      ->type_name("L")
      ->capture_default_str();
  app.add_option("--max-pixels", raw.maxPixels,
                 "Pixels of the largest picture read (a count, or W x H; default 8192 x 8192); "
                 "the files worked on at once hold no more together")
      ->type_name("N");
  app.add_flag("--timings", timings, "Print the time spent decoding, in the method and encoding");

  // Several commands bind the same fields, such as a.image; only the command that was parsed fills
  // them.
  CommandArguments a;
  auto* hash = app.add_subcommand(
      "hash",
      "HashZRV: the picture's CRC-32 fingerprint; with several files one line each, "
      "the hash and the name");
  hash->add_option("IMAGE", a.images, "Image files")->required();

  const char* outHelp =
      "Picture to write, in the format of its extension (.png, .jpg, .webp, .bmp, .gif), "
      "replaced atomically; may be IMAGE itself, which is read whole first";
  auto* gray = app.add_subcommand("gray", "GrayScaleZRV: write a grey copy to OUT");
  gray->add_option("IMAGE", a.image, "Image file")->required();
  gray->add_option("OUT", a.output, outHelp)->required();
  // raw.mode also serves gray-inplace and brightness, so its single default of "0" holds for all
  // three.
  gray->add_option("--mode", raw.mode, "Grey formula 0 to 3 (see above)")
      ->type_name("M")
      ->capture_default_str();

  auto* inplace = app.add_subcommand(
      "gray-inplace", "GrayScale2ZRV: convert the picture in memory, write it to OUT");
  inplace->add_option("IMAGE", a.image, "Image file (only read)")->required();
  inplace->add_option("OUT", a.output, outHelp)->required();
  inplace->add_option("--mode", raw.mode, "Grey formula 0 to 3 (see above)")
      ->type_name("M")
      ->capture_default_str();

  const char* diffHelp =
      "Write the pixels that count as different in red over a faded grey A; with folders, "
      "a folder of PNGs for the pairs that differ";
  const char* failHelp = "Exit 1 when a fraction is above F (or a file is on one side only)";
  auto* compare = app.add_subcommand(
      "compare",
      "CompareZRV: fraction of pixels that differ; two folders compare the files of "
      "the same relative path");
  compare->add_option("A", a.image, "Image file or folder")->required();
  compare->add_option("B", a.other, "Image file or folder")->required();
  compare->add_option("--threshold", raw.threshold, "Squared colour distance allowed")
      ->type_name("T")
      ->capture_default_str();
  compare->add_option("--diff", a.diff, diffHelp)->type_name("OUT");
  compare->add_option("--fail-above", raw.failAbove, failHelp)->type_name("F");

  auto* brightness =
      app.add_subcommand("brightness",
                         "CompareBrightnessZRV: fraction of pixels whose brightness differs; "
                         "folders as for compare");
  brightness->add_option("A", a.image, "Image file or folder")->required();
  brightness->add_option("B", a.other, "Image file or folder")->required();
  brightness->add_option("--diff", a.diff, diffHelp)->type_name("OUT");
  brightness->add_option("--fail-above", raw.failAbove, failHelp)->type_name("F");
  brightness->add_option("--mode", raw.mode, "Brightness formula 0 to 3 (see above)")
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
    // Help and version requests arrive as exceptions derived from ParseError, so they have to be
    // caught before it. For them app.exit prints the text and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "quillmark: " << EscapedLine(ParseErrorMessage(app, e, argc, argv))
              << " (see quillmark --help)\n";
    return kExitUsage;
  }

  try {
    GlobalOptions options = CheckGlobals(raw, debug, json, timings);
    // Only the chosen command reports itself as parsed, so one of these assignments takes effect
    // and their order does not matter.
    if (hash->parsed()) a.command = Command::Hash;
    if (gray->parsed()) a.command = Command::Gray;
    if (inplace->parsed()) a.command = Command::GrayInPlace;
    if (compare->parsed()) a.command = Command::Compare;
    if (brightness->parsed()) a.command = Command::Brightness;
    if (info->parsed()) a.command = Command::Info;
    if (demo->parsed()) a.command = Command::Demo;
    // Converted for every command, even one without the option; the default "0" then passes.
    a.mode = ParseInteger(raw.mode, "--mode");
    a.threshold = ParseInteger(raw.threshold, "--threshold");
    // An empty text leaves a.failAbove untouched, so that no limit given stays distinct from a
    // limit of 0.
    if (!raw.failAbove.empty()) a.failAbove = ParseFraction(raw.failAbove, "--fail-above");
    return RunCommand(options, a);
  } catch (const UsageError& e) {
    std::cerr << "quillmark: " << EscapedLine(e.what()) << "\n";
    return kExitUsage;
  } catch (const PluginFault& e) {
    std::cerr << "quillmark: " << EscapedLine(e.what()) << "\n";
    return kExitFault;
  } catch (const std::bad_alloc&) {
    // Running out of memory ends with the status for bad input, not with that of a fault.
    std::cerr << "quillmark: not enough memory\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    // Any other standard exception, including the invalid_argument thrown by DiffPicture, is
    // reported as an error of the host.
    std::cerr << "quillmark: host error: " << EscapedLine(e.what()) << "\n";
    return kExitFault;
  }
}

}  // namespace
}  // namespace quillmark::cli

int main(int argc, char** argv) {
  // Past a file size limit a write fails (EFBIG) and is reported, instead of ending the run.
  signal(SIGXFSZ, SIG_IGN);
  // Standard output is checked before Main can print to it. Main then runs as an argument of the
  // last call, so it has finished, and its status is known, before the output is closed off.
  auto& output = quillmark::cli::CheckStandardOutput();
  return quillmark::cli::FinishStandardOutput(output, quillmark::cli::Main(argc, argv));
}
