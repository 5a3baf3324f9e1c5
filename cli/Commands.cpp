/*
 * Carries out the command line's methods on picture files: hashing, grey conversion, comparison of
 * two files or folders, and a report on the plug-in and its kernels. RunCommand picks a function,
 * which sets up a Run holding the session, timings and pixel budget shared by the worker threads.
 * A typical item goes through RunBatch: it takes its pixels, loads its pictures into an
 * ItemPictures, calls the method, fills an Outcome and lets Finish check and release the pictures.
 * Run::End comes last, because it finishes the session and may raise the exit status.
 */
#include "cli/Commands.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>

#include "cli/AtomicFile.h"
#include "cli/Batch.h"
#include "cli/Demo.h"
#include "cli/DiffPicture.h"
#include "cli/Errors.h"
#include "cli/FolderPairs.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "operations/kernels/KernelFamily.h"

namespace quillmark::cli {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

// Time spent per stage, summed over every file and thread.
struct Timings {
  std::atomic<int64_t> decode{0}, method{0}, encode{0};

  // The sum is added by a destructor, so that the time counts also when f throws and f may return
  // anything, void included.
  template <class F>
  static auto Time(std::atomic<int64_t>& total, F f) {
    auto start = Clock::now();
    struct Add {
      std::atomic<int64_t>& total;
      Clock::time_point start;
      ~Add() {
        total +=
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      }
    } add{total, start};
    return f();
  }
};

std::string Seconds(int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", double(microseconds) / 1e6);
  return text;
}

// Every command runs in this order, so that bad input stops it before the plug-in runs:
// the output is proved writable, the images are read, then the plug-in starts (once, for the
// first file that gets that far).
struct Run {
  // Must stay ahead of session and budget: both are initialised from it, and members are
  // initialised in the order of their declaration.
  const GlobalOptions& options;
  Session session{options};
  Timings timings;
  PixelBudget budget{options.maxPixels};

  explicit Run(const GlobalOptions& o) : options(o) {}

  simhost::Handle Load(const std::string& path) {
    return Timings::Time(timings.decode, [&] { return session.Load(path); });
  }
  // The item's share of the pixel budget; with one job its files' headers need no reading.
  PixelBudget::Share Budget(const std::vector<std::string>& files) {
    // An empty list asks for zero pixels, which Take grants at once when nothing else is held.
    return budget.Take(options.jobs > 1 ? files : std::vector<std::string>{});
  }
  simhost::Value Call(const std::string& method, const std::vector<simhost::Value>& arguments) {
    // Starting lies outside the timed call, so it does not count as method time.
    session.EnsureStarted();
    return Timings::Time(timings.method, [&] { return session.Call(method, arguments); });
  }
  // The path is the temporary file's and `shown` is the name the user knows, so messages are built
  // from `shown` and WriteFailure strips the temporary name. A HostError becomes a fault; running
  // out of memory or failing to write becomes a usage error.
  void Save(simhost::Handle picture, const std::string& path, simhost::ImageFormat format,
            const std::string& shown) {
    Timings::Time(timings.encode, [&] {
      try {
        session.host().SavePicture(picture, path, format, {options.compression});
      } catch (const std::bad_alloc&) {
        throw UsageError(shown + ": not enough memory to write it");
      } catch (const simhost::HostError& e) {
        throw PluginFault(shown + ": host error while saving: " + e.what());
      } catch (const std::exception& e) {
        throw UsageError(shown + ": cannot write: " + WriteFailure(e, path));
      }
    });
  }
  void Save(const simhost::RgbaImage& image, const std::string& path, simhost::ImageFormat format,
            const std::string& shown) {
    Timings::Time(timings.encode, [&] {
      try {
        simhost::WriteImageFile(image, path, format, {options.compression});
      } catch (const std::exception& e) {
        throw UsageError(shown + ": cannot write: " + WriteFailure(e, path));
      }
    });
  }

  // Exit status of the command when its own work ended with `status`.
  int End(int status) {
    // Flushed first, so that the results come out ahead of what follows on stderr.
    std::cout.flush();
    int audit = session.Finish();
    if (options.timings)
      std::cerr << "quillmark: timings: decode " << Seconds(timings.decode) << ", method "
                << Seconds(timings.method) << ", encode " << Seconds(timings.encode) << "\n";
    // The audit can raise the status but not lower it.
    return audit > status ? audit : status;
  }
};

// The pictures of one file or pair: checked and released when its work is done. With one job
// the host's whole accounting is checked after each file; with several, each picture's own
// locks and references, and the whole accounting at the end of the run.
class ItemPictures {
 public:
  explicit ItemPictures(Run& run) : run_(run) {}
  // After a normal Finish nothing is left in held_; pictures remain when the item was left by an
  // exception. Release may throw, and an exception escaping from here would end the process.
  ~ItemPictures() {
    for (auto& held : held_) {
      try {
        run_.session.host().Release(held.picture);
      } catch (...) {
        // The item already failed; its own error is reported.
      }
    }
  }
  ItemPictures(const ItemPictures&) = delete;
  ItemPictures& operator=(const ItemPictures&) = delete;

  simhost::Handle Load(const std::string& path) {
    return Adopt(run_.Load(path), "the picture of " + path);
  }
  // A null handle is passed through without being held, so the caller can still test for it and
  // Finish never releases it.
  simhost::Handle Adopt(simhost::Handle picture, const std::string& what) {
    if (picture != nullptr) held_.push_back({picture, what});
    return picture;
  }

  void Finish(Outcome& outcome) {
    std::vector<std::string> findings;
    while (!held_.empty()) {
      // Taken off the list before the calls that can throw, so the destructor cannot release the
      // same picture again. Leftovers has to come before Release, while the picture is still held.
      Held held = held_.back();
      held_.pop_back();
      for (auto& f : run_.session.Leftovers(held.picture, held.what)) findings.push_back(f);
      run_.session.host().Release(held.picture);
    }
    // With several jobs this would count pictures that other threads still hold.
    if (run_.options.jobs <= 1)
      for (auto& f : run_.session.NewAuditFindings()) findings.push_back(f);
    for (auto& f : findings) outcome.Fail(kExitFault, "host audit: " + f);
  }

 private:
  struct Held {
    simhost::Handle picture;
    std::string what;
  };
  Run& run_;
  std::vector<Held> held_;
};

std::string Dump(const json& object) {
  return object.dump() + "\n";
}

// A name on a line of its own, as sha256sum writes it: a backslash starts the line when the
// name holds a backslash or a line break, which are then escaped.
std::string NamedLine(const std::string& value, const std::string& name) {
  // The value 12 with the name a\b gives \12  a\\b, while a plain name ab gives 12  ab.
  if (name.find_first_of("\\\n") == std::string::npos) return value + "  " + name + "\n";
  std::string escaped;
  for (char c : name) escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
  return "\\" + value + "  " + escaped + "\n";
}

int Hash(const GlobalOptions& options, const CommandArguments& a) {
  Run run(options);
  // In plain text a single image prints the bare hash; the name is added from two images on.
  const bool named = a.images.size() > 1;
  int status = RunBatch(a.images.size(), options.jobs, [&](size_t i) {
    const std::string& path = a.images[i];
    Outcome outcome;
    // Declared before the pictures, so that on an exception it is destroyed after them and the
    // pixels go back only once the pictures are released.
    PixelBudget::Share share = run.Budget({path});
    ItemPictures pictures(run);
    simhost::Handle picture = pictures.Load(path);
    uint32_t hash = AsUInt32(run.Call("HashZRV", {picture}), "HashZRV");
    if (options.json)
      outcome.out = Dump({{"file", path}, {"method", "HashZRV"}, {"result", hash}});
    else
      outcome.out = named ? NamedLine(HexWord(hash), path) : HexWord(hash) + "\n";
    pictures.Finish(outcome);
    return outcome;
  });
  return run.End(status);
}

simhost::ImageFormat OutputFormat(const std::string& path) {
  auto format = simhost::FormatOfName(path);
  if (!format)
    throw UsageError(path +
                     ": the name gives no picture format: end it in .png, .jpg, .webp, .bmp or "
                     ".gif");
  return *format;
}

std::string Size(const simhost::PictureInfo& info) {
  return std::to_string(info.width) + " × " + std::to_string(info.height);
}

// OUT may name IMAGE (also through a link): IMAGE is read whole into the host before the
// method runs, and the grey picture replaces it only by the final rename.
int Gray(const GlobalOptions& options, const CommandArguments& a, bool inPlace) {
  const std::string method = inPlace ? "GrayScale2ZRV" : "GrayScaleZRV";
  // Checked before the temporary file is made, so that a wrong ending touches nothing on disk.
  simhost::ImageFormat format = OutputFormat(a.output);
  // Unless Commit is reached, its destructor removes the temporary file and the old output stays.
  AtomicFile file(a.output);
  Run run(options);
  // A batch of one runs on the calling thread; going through RunBatch still turns exceptions into
  // an outcome and a status.
  int status = RunBatch(1, 1, [&](size_t) {
    Outcome outcome;
    ItemPictures pictures(run);
    simhost::Handle picture = pictures.Load(a.image);
    simhost::Value value = run.Call(method, {picture, a.mode});
    simhost::Handle result = nullptr;
    if (inPlace) {
      // The converted picture is the loaded one, which `pictures` holds already; adopting it again
      // would release it twice.
      if (AsBoolean(value, method)) result = picture;
    } else {
      result = pictures.Adopt(AsPicture(value, method), "the grey copy of " + a.image);
    }
    if (result == nullptr) {
      Output(std::cout, options.json).Written(method, std::nullopt, inPlace ? "false" : "nil");
      // Set directly, because Fail would demand a message and a reason is given only for the two
      // cases below.
      outcome.status = kExitNoResult;
      simhost::PictureInfo info = run.session.host().Info(picture);
      if (a.mode < 0 || a.mode > 3)
        outcome.errors.push_back("--mode " + std::to_string(a.mode) +
                                 " is not a grey formula 0 to 3");
      else if (!inPlace && !info.hasAlphaChannel && (info.width > 32767 || info.height > 32767))
        outcome.errors.push_back(a.image + ": " + Size(info) +
                                 " is beyond the 32767 × 32767 of a copy without alpha channel");
    } else {
      run.Save(result, file.temporaryPath(), format, a.output);
      // The success line follows the rename, so it is not printed when Commit throws.
      file.Commit();
      Output(std::cout, options.json).Written(method, a.output, "");
    }
    pictures.Finish(outcome);
    return outcome;
  });
  return run.End(status);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One line of a comparison: a pair, or a file on one side only.
struct CompareItem {
  std::string a, b;     // the two files; one of them empty for a file on one side only
  std::string label;    // relative path in a folder comparison, empty for one pair
  std::string diff;     // where the difference picture goes, empty for none
  std::string problem;  // a folder below that could not be walked, instead of a pair
};

std::vector<CompareItem> CompareItems(const CommandArguments& a) {
  bool folderA = IsFolder(a.image), folderB = IsFolder(a.other);
  // The empty label marks a single pair; Compare tells files from folders by it.
  if (!folderA && !folderB) return {{a.image, a.other, "", a.diff, ""}};
  if (!folderA || !folderB)
    throw UsageError((folderA ? a.image : a.other) + " is a folder, " +
                     (folderA ? a.other : a.image) + " is not: give two files or two folders");
  FolderPairs pairs = PairFolders(a.image, a.other);
  std::vector<CompareItem> items;
  // Runs parallel to pairs.both: name i belongs to pair i.
  const std::vector<std::string> diffNames = DiffNames(pairs.both);
  for (size_t i = 0; i < pairs.both.size(); ++i) {
    const std::string& r = pairs.both[i];
    items.push_back({a.image + "/" + r, a.other + "/" + r, r,
                     a.diff.empty() ? "" : a.diff + "/" + diffNames[i], ""});
  }
  for (const auto& r : pairs.onlyFirst) items.push_back({a.image + "/" + r, "", r, "", ""});
  for (const auto& r : pairs.onlySecond) items.push_back({"", a.other + "/" + r, r, "", ""});
  for (const auto& p : pairs.problems) items.push_back({"", "", p.relative, "", p.message});
  // Mixes the four groups into one order by relative path; equal labels keep the order of the
  // groups above.
  std::stable_sort(items.begin(), items.end(),
                   [](const CompareItem& x, const CompareItem& y) { return x.label < y.label; });
  return items;
}

int Compare(const GlobalOptions& options, const CommandArguments& a, bool brightness) {
  const std::string method = brightness ? "CompareBrightnessZRV" : "CompareZRV";
  std::vector<CompareItem> items = CompareItems(a);
  // An empty list can only come from two folders with nothing to list, since two files give one
  // item.
  const bool folders = items.empty() || !items[0].label.empty();
  std::optional<simhost::ImageFormat> diffFormat;
  std::optional<AtomicFile> diffFile;
  if (!a.diff.empty()) {
    if (folders) {
      PrepareOutputFolder(a.diff);
    } else {
      diffFormat = OutputFormat(a.diff);
      // The one output is proved writable now; in folders each file is created later, once its
      // pair is known to differ.
      diffFile.emplace(a.diff);
    }
  }
  const bool modeKnown = !brightness || (a.mode >= 0 && a.mode <= 3);
  Run run(options);
  // Raised by the worker threads and read after RunBatch has joined them.
  std::atomic<size_t> above{0}, oneSided{0};
  int status = RunBatch(items.size(), options.jobs, [&](size_t i) {
    const CompareItem& item = items[i];
    Outcome outcome;
    if (!item.problem.empty()) {
      outcome.Fail(kExitUsage, item.problem);
      return outcome;
    }
    if (item.a.empty() || item.b.empty()) {
      // An empty `a` means that the file exists in the second folder only.
      const std::string& side = item.a.empty() ? a.other : a.image;
      outcome.out = options.json ? Dump({{"file", item.label}, {"only_in", side}})
                                 : "only in " + side + ": " + item.label + "\n";
      ++oneSided;
      return outcome;
    }
    PixelBudget::Share share = run.Budget({item.a, item.b});
    ItemPictures pictures(run);
    simhost::Handle first = pictures.Load(item.a);
    simhost::Handle second = pictures.Load(item.b);
    std::vector<simhost::Value> arguments = {first, second};
    // The brightness method takes its mode between the pictures and the threshold.
    if (brightness) arguments.push_back(a.mode);
    arguments.push_back(a.threshold);
    double result = AsDouble(run.Call(method, arguments), method);

    simhost::PictureInfo infoA = run.session.host().Info(first);
    simhost::PictureInfo infoB = run.session.host().Info(second);
    const bool sameSize = infoA.width == infoB.width && infoA.height == infoB.height;
    // Fail adds a message and raises the status, but the method's result is still written below.
    if (!sameSize)
      outcome.Fail(kExitNoResult, item.a + " and " + item.b + " differ in size: " + Size(infoA) +
                                      " and " + Size(infoB));
    else if (!modeKnown)
      outcome.Fail(kExitNoResult,
                   "--mode " + std::to_string(a.mode) + " is not a brightness formula 0 to 3");
    // The limit itself still passes: with 0.5, a result of 0.5 is not counted and 0.51 is.
    if (a.failAbove && result > *a.failAbove) ++above;

    const std::string shown = folders ? item.label : "";
    if (options.json) {
      json object;
      if (folders) object["file"] = item.label;
      object["method"] = method;
      object["result"] = result;
      outcome.out = Dump(object);
    } else {
      outcome.out =
          folders ? NamedLine(ShortestDouble(result), item.label) : ShortestDouble(result) + "\n";
    }

    // A difference picture for every pair that could be compared; in folders only for pairs
    // that differ.
    if (!item.diff.empty() && sameSize && modeKnown && DiffableLayout(infoA) &&
        (!folders || result > 0)) {
      int64_t red = 0;
      simhost::RgbaImage diff;
      try {
        diff = Timings::Time(run.timings.method, [&] {
          return DiffPicture(run.session.host(), first, second, {brightness, a.mode, a.threshold},
                             red);
        });
      } catch (const std::bad_alloc&) {
        // Caught here to name the picture; Guarded would report only that memory ran out.
        throw UsageError((folders ? item.diff : a.diff) +
                         ": not enough memory for the difference picture");
      }
      if (folders) {
        // The name may lie in a subfolder, which must exist before AtomicFile makes its temporary
        // file there. The slash is always found, as CompareItems puts one after a.diff.
        PrepareOutputFolder(item.diff.substr(0, item.diff.rfind('/')));
        AtomicFile file(item.diff);
        run.Save(diff, file.temporaryPath(), simhost::ImageFormat::Png, item.diff);
        file.Commit();
      } else {
        // Both optionals are set here: a non-empty item.diff of a single pair means a.diff was
        // given. When this branch is not reached, the temporary file is removed and an older
        // picture stays.
        run.Save(diff, diffFile->temporaryPath(), *diffFormat, a.diff);
        diffFile->Commit();
      }
    }
    pictures.Finish(outcome);
    return outcome;
  });
  if (a.failAbove) {
    size_t failing = above + oneSided;
    // Of 10 items with 2 on one side only and 1 folder that could not be walked, 7 are pairs.
    const size_t compared =
        items.size() - oneSided -
        size_t(std::count_if(items.begin(), items.end(),
                             [](const CompareItem& item) { return !item.problem.empty(); }));
    if (failing > 0) {
      std::cerr << "quillmark: " << above << " of " << compared
                << (compared == 1 ? " pair differs" : " pairs differ") << " by more than "
                << ShortestDouble(*a.failAbove);
      if (oneSided > 0) std::cerr << ", " << oneSided << " on one side only";
      std::cerr << "\n";
      // Differences raise the status only when a limit was given.
      status = std::max(status, int(kExitNoResult));
    }
  }
  return run.End(status);
}

// The plug-in picks its table by this same code, from the same CPU and QUILLMARK_KERNELS.
KernelReport Kernels() {
  KernelReport report{quillmark::Kernels().name, {}};
  for (const FamilyKernelTable& entry : FamilyKernelTables()) {
    if (entry.runsHere()) report.runnable.push_back(entry.name);
  }
  // Listed without a runsHere test, after the tables that passed theirs.
  report.runnable.push_back("scalar");
  return report;
}

int Info(const GlobalOptions& options) {
  Run run(options);
  // No method is called here, so nothing else would start the plug-in.
  run.session.EnsureStarted();
  Output output(std::cout, options.json);
  const auto& registry = run.session.host().registry();
  output.Registration(registry, Kernels());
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
  // Reached only by a value without a case, since every case returns.
  throw UsageError("unknown command");
}

}  // namespace quillmark::cli
