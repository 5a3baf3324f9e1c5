// Every method, many times, against hosts whose services fail at random. Each host configuration
// runs in a child process (the plug-in starts once per process); within it every call gets its
// own pictures and its own faults. After each call: the result is the reference value or the
// method's neutral value, the pictures are unchanged (but for a successful GrayScale2ZRV), no
// lock is held, and the host saw no error; at the end nothing is leaked.
//
// Replay: QUILLMARK_FAULT_SEED=<seed> runs that configuration alone; QUILLMARK_FAULT_CALL=<n>
// stops after call n. QUILLMARK_FAULT_CONFIGS / QUILLMARK_FAULT_CALLS change the amounts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>

#include "FaultModel.h"

namespace faults {
namespace {

using simhost::HostConfig;
using simhost::Value;

// Methods are withheld by their whole declaration: the getter and the setter of Mask share a name
// and differ only in their parameters.
constexpr const char* kBestRepresentation =
    "BestRepresentation(width As Integer, height As Integer, scale As Double) As Picture";
constexpr const char* kMaskGetter = "Mask(create As Boolean = True) As Picture";
constexpr const char* kMaskSetter = "Mask(assigns newMask As Picture)";

// All randomness of a configuration or a call comes from one seeded engine, so the order of the
// draws is part of the replay: an added or removed draw changes everything drawn after it. The
// standard fixes the engine's output but not that of the distributions, so another standard
// library may turn the same seed into other cases.
class Rng {
 public:
  explicit Rng(uint64_t seed) : engine_(seed) {}
  int64_t Range(int64_t lo, int64_t hi) {  // inclusive
    return std::uniform_int_distribution<int64_t>(lo, hi)(engine_);
  }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
  uint64_t Bits() { return engine_(); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    // The list must not be empty, or the range would run from 0 to -1.
    return items[size_t(Range(0, int64_t(items.size()) - 1))];
  }

 private:
  std::mt19937_64 engine_;
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  // Base 0 accepts decimal and 0x-prefixed hexadecimal, so a seed can be given in either form. An
  // unset or empty variable gives the fallback.
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// Names a host may not answer. The three that balance references and locks are withheld for
// whole configurations only, so that the final audit knows what to expect.
const std::vector<std::string>& PerCallNames() {
  static const std::vector<std::string> names = {"PluginNewInstance",
                                                 "REALLoadObjectMethod",
                                                 "pluginObjectType",
                                                 "REALGetPropValueInteger",
                                                 "REALGetPropValueBool",
                                                 "REALSetPropValueInteger",
                                                 "newPicture",
                                                 "PluginPictureGetType",
                                                 "REALGetPictureMask",
                                                 "pluginPictureGraphicsGetter",
                                                 "REALLockPictureDescription",
                                                 "REALPictureClearCache"};
  return names;
}

// The seed is kept beside the host settings because OneCall derives its own seeds from it and
// failure messages print it for replay.
struct Configuration {
  uint64_t seed;
  HostConfig host;
};

// The result depends on the seed alone, so a seed from a failure message rebuilds the same host.
Configuration ConfigurationFor(uint64_t seed) {
  Rng rng(seed);
  Configuration c{seed, {}};
  static const std::vector<std::optional<double>> versions = {
      std::nullopt, 2010.028, 2011.03, 2011.04, 2012.0, 2013.0,  2015.04,
      2016.0,       2018.01,  2018.02, 2020.0,  2021.0, 2025.01, 3000.0};
  // The list has 14 entries, so each gets 0.7 / 14 = 5% and 2025.01 reaches 35% in all. The empty
  // entry is a host that does not tell its version.
  c.host.version = rng.Chance(0.3) ? std::optional<double>(2025.01) : rng.Pick(versions);
  int64_t app = rng.Range(0, 99);
  // Rolls 0 to 99 split into 45 desktop, 25 console, 15 web and 15 with no kind.
  c.host.app = app < 45   ? AppKind::Desktop
               : app < 70 ? AppKind::Console
               : app < 85 ? AppKind::Web
                          : AppKind::None;
  c.host.desktopAlphaInfo =
      rng.Chance(0.9) ? uint32_t(rng.Range(1, 6)) : (rng.Chance(0.5) ? 0u : 7u);
  // About two thirds of the configurations withhold nothing here, which leaves enough calls whose
  // result can be checked exactly.
  if (rng.Chance(0.35)) {
    for (const std::string& name : PerCallNames())
      if (rng.Chance(0.12)) c.host.withheld.insert(name);
    for (const char* name : {"REALLockObject", "REALUnlockObject", "unlockPictureDescription",
                             "RegisterPluginVersion"})
      if (rng.Chance(0.08)) c.host.withheld.insert(name);
    // These are withheld more rarely because a plug-in that cannot register ends the child before
    // its first call.
    for (const char* name : {"PluginRegisterClassExtension", "PluginRegisterModule"})
      if (rng.Chance(0.03)) c.host.withheld.insert(name);
  }
  return c;
}

// Gives the text that identifies a configuration in failure messages. The apps array is indexed by
// the numeric value of AppKind, so its order must follow the enumerators.
std::string Describe(const Configuration& c) {
  std::ostringstream s;
  static const char* apps[] = {"desktop", "console", "web", "none"};
  s << "seed " << c.seed << " (version "
    << (c.host.version ? std::to_string(*c.host.version) : std::string("withheld")) << ", "
    << apps[int(c.host.app)] << ", alpha-info " << c.host.desktopAlphaInfo << ", withheld {";
  for (const auto& name : c.host.withheld) s << name << " ";
  s << "})";
  return s.str();
}

// One child: runs its calls and returns what went wrong, one line each.
class Child {
 public:
  Child(const Configuration& c, uint64_t calls, uint64_t onlyCall)
      : config_(c), calls_(calls), onlyCall_(onlyCall), host_(c.host) {}

  // Loads the plug-in, checks that it registered exactly when the host offers the service for it,
  // then makes the calls and ends with the audit. Without a registration there is nothing to call,
  // so it returns early.
  std::vector<std::string> Run() {
    host_.LoadPlugin(QUILLMARK_PLUGIN_PATH);
    const auto& withheld = config_.host.withheld;
    // A withheld version counts as 0.0 and so falls below every version limit in the model.
    version_ = config_.host.version.value_or(0.0);
    // Versions from 2013.0 up to but not including 3000.0 are expected to register a module;
    // 2012.0, 3000.0 and a withheld version are expected to register a class extension.
    bool module = version_ >= 2013.0 && version_ < 3000.0;
    bool registered = host_.registry().kind != simhost::Registry::Kind::None;
    bool canRegister =
        !withheld.count(module ? "PluginRegisterModule" : "PluginRegisterClassExtension");
    if (registered != canRegister) Fail(0, "registration happened: " + std::to_string(registered));
    if (!registered) return failures_;
    // These conditions hold for the whole configuration and make every call loose: any acceptable
    // result passes, not just one exact value.
    configLoose_ = !withheld.empty() || config_.host.app == AppKind::None || !NativeLockable(host_);
    // Console and web hosts are modelled without reading through a copy, unless pluginObjectType
    // is withheld.
    copyAllowed_ = !(config_.host.app == AppKind::Console || config_.host.app == AppKind::Web) ||
                   withheld.count("pluginObjectType");
    // Once 20 failures have gathered no further call starts, though the audit still runs.
    for (uint64_t call = 1; call <= calls_ && failures_.size() < 20; ++call) {
      // Calls before the chosen one still run, so the host reaches it with the same history as in
      // the full run.
      if (onlyCall_ && call > onlyCall_) break;
      // Errors accumulate in the host; remembering the count assigns each new one to the call that
      // caused it.
      size_t errorsBefore = host_.Errors().size();
      OneCall(call);
      auto errors = host_.Errors();
      for (size_t i = errorsBefore; i < errors.size(); ++i) Fail(call, "host error: " + errors[i]);
    }
    FinalAudit();
    return failures_;
  }

 private:
  void Fail(uint64_t call, const std::string& what) {
    // Callers without a call number pass 0, which stands for the call in progress.
    if (call == 0) call = currentCall_;
    failures_.push_back("call " + std::to_string(call) + ": " + what + " [" + context_ + "]");
  }

  // --- pictures ---

  std::unique_ptr<Picture> MakePicture(Rng& rng, int64_t w, int64_t h, int64_t kind) {
    // Makes one random picture: storage and layout first, then the handle, the pixels, and last
    // any nil rows and mask. The spec must end up describing the picture really made, since the
    // reference views are derived from it.
    auto p = std::make_unique<Picture>();
    PictureSpec& s = p->spec;
    s.width = w;
    s.height = h;
    bool desktop = config_.host.app == AppKind::Desktop;
    // The host's usual storage gets 75%, which is Bitmap on desktop and Gd elsewhere. The other of
    // the two gets 13% and GdPalette 12%.
    int64_t pick = rng.Range(0, 99);
    if (desktop)
      p->storage = pick < 75 ? Storage::Bitmap : pick < 88 ? Storage::Gd : Storage::GdPalette;
    else
      p->storage = pick < 75 ? Storage::Gd : pick < 88 ? Storage::Bitmap : Storage::GdPalette;
    // Only Bitmap storage may be empty here; the others are raised to at least 1 x 1, so the final
    // size can differ from the one asked for.
    if (p->storage != Storage::Bitmap)
      s.width = std::max<int64_t>(w, 1), s.height = std::max<int64_t>(h, 1);
    s.storage = p->storage;
    if (p->storage == Storage::Bitmap) {
      p->alphaInfo = rng.Chance(0.9) ? uint32_t(rng.Range(1, 6)) : (rng.Chance(0.5) ? 0u : 7u);
      s.alphaInfo = p->alphaInfo;
      s.bitsPerPixel = rng.Chance(0.05) ? 24 : 32;
      static const std::vector<int64_t> paddings = {0, 0, 0, 4, 12, 64};
      s.rowPadding = rng.Pick(paddings);
      static const std::vector<uint32_t> orders = {0, 0, 0x1000, 0x2000, 0x4000};
      s.byteOrderBits = rng.Pick(orders);
    }
    // The emulated host fills row 0 of every bitmap it makes: no rows means no columns and no
    // padding either.
    if (s.height == 0) s.width = 0, s.rowPadding = 0;
    s.hasAlphaChannel = rng.Chance(0.4);
    s.kind = kind;
    if (rng.Chance(0.15))
      s.verticalResolution.reset();
    else
      s.verticalResolution = rng.Range(1, 600);
    if (rng.Chance(0.15))
      s.horizontalResolution.reset();
    else
      s.horizontalResolution = rng.Range(1, 600);
    try {
      p->handle = host_.NewPicture(s);
    } catch (const std::exception&) {  // an empty picture this storage cannot make
      // s refers to the picture's own spec, so the enlarged size is also what later checks see.
      s.width = std::max<int64_t>(s.width, 1), s.height = std::max<int64_t>(s.height, 1);
      p->handle = host_.NewPicture(s);
    }
    Fill(rng, *p);
    // Nil rows are set after Fill, which writes every row through its address. Two draws may hit
    // the same row and leave just one nil.
    if (p->storage == Storage::Gd && rng.Chance(0.1) && s.height > 0) {
      p->nilRows.assign(size_t(s.height), false);
      for (int i = rng.Range(1, 2); i > 0; --i) {
        int64_t y = rng.Range(0, s.height - 1);
        p->nilRows[size_t(y)] = true;
        host_.SetNilRow(p->handle, y);
      }
    }
    // The limit keeps the pixel-by-pixel mask cheap: a best representation of 300 x 30 has 9000
    // pixels and gets none.
    if (rng.Chance(0.1) && s.width > 0 && s.height > 0 && s.width * s.height <= 4096) {
      Handle mask = host_.NewPicture(NativeSpec(host_, s.width, s.height, false));
      for (int64_t y = 0; y < s.height; ++y)
        for (int64_t x = 0; x < s.width; ++x) host_.SetPixel(mask, x, y, Rgba{0, 0, 0, 255});
      host_.SetMask(p->handle, mask);
      // The test gives up its own reference here; OneCall later checks that the picture still has
      // this same mask.
      host_.Release(mask);
      p->masked = true;
    }
    return p;
  }

  // Fills the picture with random pixels and sets opaque, which NearCopy reads to decide whether
  // alpha must be 255.
  void Fill(Rng& rng, Picture& p) {
    const PictureSpec& s = p.spec;
    p.opaque = rng.Chance(0.7);
    // These two formats have no plain four bytes per pixel to write, so they go through SetPixel,
    // with only eight colours to stay within a palette.
    if (p.storage == Storage::GdPalette || s.bitsPerPixel == 24) {
      p.opaque = true;
      std::vector<Rgba> colours;
      for (int i = 0; i < 8; ++i)
        colours.push_back(Rgba{uint8_t(rng.Bits()), uint8_t(rng.Bits()), uint8_t(rng.Bits()), 255});
      for (int64_t y = 0; y < s.height; ++y)
        for (int64_t x = 0; x < s.width; ++x) host_.SetPixel(p.handle, x, y, rng.Pick(colours));
      return;
    }
    for (int64_t y = 0; y < s.height && s.width > 0; ++y) {
      uint8_t* row = host_.RowAddress(p.handle, y);
      for (int64_t x = 0; x < s.width; ++x) {
        // One 64-bit draw supplies all four channels of a pixel: red from the lowest byte, then
        // green, blue and alpha.
        uint64_t bits = rng.Bits();
        uint8_t* px = row + 4 * x;
        uint8_t r = uint8_t(bits), g = uint8_t(bits >> 8), b = uint8_t(bits >> 16),
                a = p.opaque ? 255 : uint8_t(bits >> 24);
        if (p.storage == Storage::Gd) {
          // Gd pixels keep blue first and a 7-bit alpha in which 0 is opaque, the reverse of the
          // bitmap layouts.
          px[0] = b, px[1] = g, px[2] = r, px[3] = p.opaque ? 0 : uint8_t((bits >> 24) & 127);
          continue;
        }
        // alphaInfo decides where alpha sits: last for 0, 1, 3 and 5, alone for 7, first for the
        // rest. Layouts 0, 5 and 6 get a constant 255 there. Colours are not scaled by alpha, so a
        // colour byte may be larger than its alpha.
        switch (p.alphaInfo) {
          case 0:
          case 1:
          case 3:
          case 5:
            px[0] = r, px[1] = g, px[2] = b,
            px[3] = (p.alphaInfo == 0 || p.alphaInfo == 5) ? 255 : a;
            break;
          case 7:
            px[0] = px[1] = px[2] = 0, px[3] = a;
            break;
          default:
            px[0] = (p.alphaInfo == 6) ? 255 : a, px[1] = r, px[2] = g, px[3] = b;
        }
      }
    }
    // These layouts were filled with 255 whatever the draw said, so the flag is corrected to
    // match.
    if (p.storage == Storage::Bitmap && (p.alphaInfo == 0 || p.alphaInfo == 5 || p.alphaInfo == 6))
      p.opaque = true;
  }

  // Another picture of the same size with pixels near p's, in a layout of its own.
  std::unique_ptr<Picture> NearCopy(Rng& rng, const Picture& p, int64_t kind) {
    // MakePicture chooses storage and layout afresh, so a comparison usually crosses two different
    // layouts while the colours stay close.
    auto q = MakePicture(rng, p.spec.width, p.spec.height, kind);
    // Storage that cannot be empty may have enlarged the copy; it then keeps its own random
    // pixels.
    if (q->spec.width != p.spec.width || q->spec.height != p.spec.height) return q;
    for (int64_t y = 0; y < p.spec.height; ++y)
      for (int64_t x = 0; x < p.spec.width; ++x) {
        // About a fifth of the pixels stay random, and some of the copied ones get a green value
        // up to 3 away, so comparisons meet equal, near and distant pairs. Green wraps around: 255
        // + 2 becomes 1.
        if (!rng.Chance(0.8)) continue;
        Rgba c = host_.GetPixel(p.handle, x, y);
        if (q->opaque) c.a = 255;
        if (rng.Chance(0.2)) c.g = uint8_t(c.g + rng.Range(-3, 3));
        host_.SetPixel(q->handle, x, y, c);
      }
    return q;
  }

  int64_t RandomKind(Rng& rng) {
    // Six of ten entries are kind 2. Kinds 0 and 3 are the ones that can be given a best
    // representation, and GrayScale2ZRV is expected to refuse 0, 1 and 3.
    static const std::vector<int64_t> kinds = {2, 2, 2, 2, 2, 2, 1, 0, 3, 5};
    return rng.Pick(kinds);
  }

  std::pair<int64_t, int64_t> RandomSize(Rng& rng) {
    // 4% of sizes are empty or tiny, 76% are up to 24 x 24, and 10% each are long and flat or
    // narrow and tall.
    int64_t roll = rng.Range(0, 99);
    if (roll < 4) return {rng.Range(0, 1), rng.Range(0, 3)};
    if (roll < 80) return {rng.Range(1, 24), rng.Range(1, 24)};
    if (roll < 90) return {rng.Range(100, 300), rng.Range(1, 8)};
    return {rng.Range(1, 8), rng.Range(100, 300)};
  }

  static int64_t RandomMode(Rng& rng) {
    // Valid modes are 0 to 3; a fifth of the draws take the nearest values outside or extreme
    // ones.
    static const std::vector<int64_t> odd = {
        4, -1, std::numeric_limits<simhost::HostInteger>::min(),
        std::numeric_limits<simhost::HostInteger>::max(), 1 << 20};
    return rng.Chance(0.8) ? rng.Range(0, 3) : rng.Pick(odd);
  }
  static int64_t RandomThreshold(Rng& rng) {
    // 195075 is 3 x 255 x 255 and 65025 is 255 x 255, the largest squared distances over three
    // channels and over one. Each is listed with the value just below it, where a comparison may
    // still count a pair.
    static const std::vector<int64_t> edges = {0,
                                               0,
                                               1,
                                               -1,
                                               24,
                                               25,
                                               100,
                                               195074,
                                               195075,
                                               65024,
                                               65025,
                                               std::numeric_limits<simhost::HostInteger>::min(),
                                               std::numeric_limits<simhost::HostInteger>::max()};
    return rng.Chance(0.5) ? rng.Pick(edges) : rng.Range(0, 3000);
  }

  // --- what the plug-in may be shown ---

  void SelfViews(const Picture& x, bool loose, std::vector<View>& views) {
    // Adds the forms in which the plug-in may see this picture itself: locked directly, or as a
    // copy when it cannot be locked. A loose call allows both, because a refused lock may lead to
    // the copy.
    if (DirectlyLockable(host_, x)) views.push_back(DirectView(host_, x));
    if (copyAllowed_ && (!DirectlyLockable(host_, x) || loose)) {
      // A strict call on such a picture gets no view from the copy route, so the neutral value is
      // expected.
      if (x.spec.hasAlphaChannel && version_ < 2011.04 && !loose) return;  // no copy can be made
      for (View& v : CopyViews(host_, x, loose)) views.push_back(std::move(v));
    }
  }

  std::vector<View> ReadViews(const Picture* p, bool loose) {
    // Lists each form in which a method may read p. An empty list means the neutral value is
    // expected, and a strict check uses the first entry as its reference.
    std::vector<View> views;
    if (!p) return views;
    // Kinds 0 and 3 are read through their best representation from version 2016.0 on. A loose
    // call also accepts the picture itself, since fetching the representation may fail.
    bool viaBest = (p->spec.kind == 0 || p->spec.kind == 3) && version_ >= 2016.0 && p->best;
    if (viaBest) SelfViews(*p->best, loose, views);
    if (!viaBest || loose) SelfViews(*p, loose, views);
    return views;
  }

  // --- one call ---

  void OneCall(uint64_t call) {
    // One call from start to end: make pictures, choose faults, record the state, run and check
    // the method, lift the faults, compare the state and release the pictures. The faults must be
    // in place before the expected views are computed, and lifted before the next call.
    currentCall_ = call;
    // Each call has its own seed, so its draws do not depend on how many the earlier calls made.
    // Configuration seed 7 and call 3 give 7 x 1000003 + 3 = 7000024.
    const uint64_t seed = config_.seed * 1000003u + call;
    Rng rng(seed);
    const int method = int(rng.Range(0, 4));
    static const char* names[] = {"HashZRV", "GrayScaleZRV", "GrayScale2ZRV", "CompareZRV",
                                  "CompareBrightnessZRV"};
    // Owns each picture of the call, best representations included. The plain pointers p and q
    // stay valid while it grows because the pictures live on the heap. If p exists it is at index
    // 0, which the in-place check relies on.
    std::vector<std::unique_ptr<Picture>> owned;
    auto [w, h] = RandomSize(rng);
    Picture* p = nullptr;
    // 3% of calls pass a null receiver, and 5% of comparisons a null second picture.
    if (!rng.Chance(0.03)) {
      owned.push_back(MakePicture(rng, w, h, RandomKind(rng)));
      p = owned.back().get();
    }
    Picture* q = nullptr;
    if (method >= 3 && !rng.Chance(0.05)) {
      if (p && rng.Chance(0.75)) {
        owned.push_back(NearCopy(rng, *p, RandomKind(rng)));
      } else {
        auto [w2, h2] = RandomSize(rng);
        owned.push_back(MakePicture(rng, w2, h2, RandomKind(rng)));
      }
      q = owned.back().get();
    }
    for (Picture* x : {p, q}) {
      if (x && (x->spec.kind == 0 || x->spec.kind == 3) && rng.Chance(0.7)) {
        // Width and height each match the original in at least 80% of cases, so some best
        // representations differ in size from their picture and must be read at their own size.
        int64_t bw = rng.Chance(0.8) ? x->spec.width : rng.Range(1, 30);
        int64_t bh = rng.Chance(0.8) ? x->spec.height : rng.Range(1, 30);
        owned.push_back(MakePicture(rng, bw, bh, 2));
        x->best = owned.back().get();
        host_.SetBestRepresentation(x->handle, x->best->handle);
      }
    }
    const int64_t mode = RandomMode(rng), threshold = RandomThreshold(rng);
    context_ = std::string(names[method]) + " call seed " + std::to_string(seed) + " mode " +
               std::to_string(mode) + " threshold " + std::to_string(threshold) + ", " +
               Describe(config_);

    // Faults of this call.
    bool faulted = false;
    std::vector<std::string> withheldNow;
    if (rng.Chance(0.5)) {
      faulted = true;
      // One to three faults are drawn independently, so the same one may come up twice.
      for (int n = int(rng.Range(1, 3)); n > 0; --n) {
        int64_t what = rng.Range(0, 9);
        simhost::Refusals& r = host_.refusals();
        // Any picture of the call can be hit, also the second operand or a best representation.
        // With a null receiver and no other picture there is no target, and the faults aimed at a
        // picture do nothing.
        Picture* target =
            owned.empty() ? nullptr : owned[size_t(rng.Range(0, int64_t(owned.size()) - 1))].get();
        switch (what) {
          case 0:
            r.newPicture = true;
            break;
          case 1:
            r.newInstance = true;
            break;
          case 2:
            r.lockDescription = true;
            break;
          case 3:
            r.graphics = true;
            break;
          case 4:
            r.bestRepresentation = true;
            break;
          case 5:
            if (target) host_.RefuseLock(target->handle);
            break;
          case 6: {
            static const std::vector<std::string> props = {
                "Width", "Height", "HasAlphaChannel", "VerticalResolution", "HorizontalResolution"};
            if (target) host_.WithholdProperty(target->handle, rng.Pick(props));
            break;
          }
          case 7: {
            static const std::vector<std::string> methods = {kBestRepresentation, kMaskGetter,
                                                             kMaskSetter};
            if (target) host_.WithholdMethod(target->handle, rng.Pick(methods));
            break;
          }
          default: {
            const std::string& name = rng.Pick(PerCallNames());
            // Names the configuration withholds anyway are skipped; otherwise the Offer below
            // would hand them back for all later calls.
            if (!config_.host.withheld.count(name)) {
              host_.Withhold(name);
              withheldNow.push_back(name);
            }
          }
        }
      }
    }
    // A loose call accepts the neutral value or a match with any view; a strict one must give the
    // exact reference result.
    const bool loose = faulted || configLoose_;
    ++(loose ? looseCalls_ : strictCalls_);

    // The expected answers, and the state that must not change.
    std::vector<std::vector<uint8_t>> before;
    std::vector<Handle> masks;
    for (auto& x : owned) {
      // Taken after the best representations are attached and before the method runs, so any
      // difference found later comes from the call.
      before.push_back(Snapshot(host_, x->handle));
      masks.push_back(host_.Info(x->handle).mask);
    }
    bool inPlaceChanged = false;
    switch (method) {
      case 0:
        CheckHash(p, loose);
        break;
      case 1:
        CheckGreyCopy(p, mode, loose);
        break;
      case 2:
        inPlaceChanged = CheckGreyInPlace(p, mode, loose, before.empty() ? nullptr : &before[0]);
        break;
      default:
        CheckCompare(p, q, method == 4, mode, threshold, loose);
        break;
    }

    // Only host-wide faults need lifting. Those set on a single picture end with it, as every call
    // makes its own pictures.
    host_.refusals() = simhost::Refusals{};
    for (const std::string& name : withheldNow) host_.Offer(name);
    bool locksBalanced = !config_.host.withheld.count("unlockPictureDescription");
    for (size_t i = 0; i < owned.size(); ++i) {
      Handle x = owned[i]->handle;
      // Only the receiver of a GrayScale2ZRV that returned true is exempt, and CheckGreyInPlace
      // has already checked its bytes.
      if (!(inPlaceChanged && i == 0) && Snapshot(host_, x) != before[i])
        Fail(call, "picture " + std::to_string(i) + " changed");
      if (host_.Info(x).mask != masks[i])
        Fail(call, "picture " + std::to_string(i) + " lost its mask");
      if (locksBalanced && host_.Info(x).lockCount != 0)
        Fail(call, "picture " + std::to_string(i) + " still locked");
    }
    for (auto& x : owned) host_.Release(x->handle);
  }

  // Runs the method; a host error thrown by the call itself is a failure of the call.
  std::optional<Value> Call(const char* name, const std::vector<Value>& args) {
    // An exception becomes a recorded failure and an empty result, on which the checks return at
    // once, so the pictures are still compared and released.
    try {
      return host_.Call(name, args);
    } catch (const std::exception& e) {
      Fail(0, std::string("call threw: ") + e.what());
      return std::nullopt;
    }
  }

  static Handle H(const Picture* p) { return p ? p->handle : nullptr; }

  void CheckHash(const Picture* p, bool loose) {
    std::vector<View> views = ReadViews(p, loose);
    auto result = Call("HashZRV", {H(p)});
    if (!result) return;
    uint32_t got = std::get<uint32_t>(*result);
    // In a strict call without an unknown view the hash must equal the reference, or 0 if nothing
    // could be read.
    if (!loose && !(views.size() == 1 && views[0].unknown)) {
      uint32_t want = views.empty() ? 0 : ReferenceHash(views[0]);
      if (got != want) {
        Fail(0, "hash " + std::to_string(got) + ", expected " + std::to_string(want));
      }
      return;
    }
    // In a loose call 0 is accepted, as is the hash of any form the plug-in may have seen. An
    // unknown view has no reference, so it accepts anything.
    if (got == 0) return;
    for (const View& v : views)
      if (v.unknown || ReferenceHash(v) == got) return;
    Fail(0, "hash " + std::to_string(got) + " matches no reference");
  }

  void CheckCompare(const Picture* p, const Picture* q, bool brightness, int64_t mode,
                    int64_t threshold, bool loose) {
    std::vector<View> a = ReadViews(p, loose), b = ReadViews(q, loose);
    // An empty mode makes the reference compare colours instead of brightness.
    std::optional<int64_t> bm = brightness ? std::optional<int64_t>(mode) : std::nullopt;
    auto result = brightness ? Call("CompareBrightnessZRV", {H(p), H(q), mode, threshold})
                             : Call("CompareZRV", {H(p), H(q), threshold});
    if (!result) return;
    double got = std::get<double>(*result);
    // Written as a negation so that NaN, for which both comparisons are false, is reported too.
    if (!(got >= 0.0 && got <= 1.0)) {
      Fail(0, "comparison outside 0..1: " + std::to_string(got));
      return;
    }
    bool unknown = (a.size() == 1 && a[0].unknown) || (b.size() == 1 && b[0].unknown);
    if (!loose && !unknown) {
      // If either side cannot be read, the neutral answer is 1.0. The values are compared without
      // tolerance, so the reference must compute the fraction exactly as the plug-in does.
      double want = a.empty() || b.empty() ? 1.0 : ReferenceCompare(a[0], b[0], threshold, bm);
      if (got != want) {
        Fail(0, "comparison " + std::to_string(got) + ", expected " + std::to_string(want));
      }
      return;
    }
    if (got == 1.0) return;
    // With faults each side may have been read in any of its forms, so every pairing is tried.
    for (const View& x : a)
      for (const View& y : b)
        if (x.unknown || y.unknown || ReferenceCompare(x, y, threshold, bm) == got) return;
    Fail(0, "comparison " + std::to_string(got) + " matches no reference");
  }

  bool WriterPossible(const View& v, bool hasAlpha) {
    // Tells whether a grey copy can be made at all. With an alpha channel the version decides and
    // size does not matter; without one, each side is limited to 32767.
    if (v.width < 1 || v.height < 1 || !NativeLockable(host_)) return false;
    if (hasAlpha) return version_ >= 2011.04;
    return v.width <= 32767 && v.height <= 32767;
  }

  void CheckGreyCopy(const Picture* p, int64_t mode, bool loose) {
    std::vector<View> views = ReadViews(p, loose);
    // The copy takes its alpha setting from the picture really read, so this repeats the choice
    // made in ReadViews.
    bool hasAlpha = p && ((p->spec.kind == 0 || p->spec.kind == 3) && version_ >= 2016.0 && p->best
                              ? p->best->spec.hasAlphaChannel
                              : p->spec.hasAlphaChannel);
    auto result = Call("GrayScaleZRV", {H(p), mode});
    if (!result) return;
    Handle got = std::get<Handle>(*result);
    // As an unsigned number -1 becomes huge, so one comparison rejects both negative modes and
    // those above 3.
    bool modeValid = static_cast<uint64_t>(mode) <= 3;
    if (!got) {
      // A nil result is a failure only if the call is strict, the source is readable, the mode is
      // valid and the copy could be made.
      if (!loose && !views.empty() && modeValid && WriterPossible(views[0], hasAlpha))
        Fail(0, "grey copy nil, expected a picture");
      return;
    }
    if (!modeValid) Fail(0, "grey copy for an invalid mode");
    const bool refsBalanced = !config_.host.withheld.count("REALUnlockObject");
    // The caller should hold the only reference. If the host withholds REALUnlockObject the
    // plug-in cannot give back its own, so extra ones are accepted.
    if (refsBalanced ? host_.RefCount(got) != 1 : host_.RefCount(got) < 1)
      Fail(0, "grey copy has " + std::to_string(host_.RefCount(got)) + " references");
    PictureInfo info = host_.Info(got);
    if (info.lockCount != 0 && !config_.host.withheld.count("unlockPictureDescription"))
      Fail(0, "grey copy still locked");
    // The copy is written in its own layout.
    const int destination = info.storage == Storage::Bitmap ? int(info.alphaInfo) : 8;
    bool matched = false;
    for (const View& v : views) {
      // A strict call must match the first view, a loose one may match any, and the size must
      // agree in both cases.
      if (modeValid && (loose || &v == &views[0]) && info.width == v.width &&
          info.height == v.height) {
        if (v.unknown) {
          matched = true;
          break;
        }
        bool same = true;
        for (int64_t y = 0; y < v.height && same; ++y) {
          // Rows that were nil in the source have no reference, so the copy's contents there are
          // not checked.
          if (!v.present[size_t(y)] || v.width < 1) continue;
          std::vector<uint8_t> want = GreyRow(v.rows[size_t(y)], v.code, int(mode), destination);
          same = std::memcmp(host_.RowAddress(got, y), want.data(), want.size()) == 0;
        }
        if (same) {
          matched = true;
          break;
        }
      }
    }
    // A picture returned when no view exists also ends here, as nothing could have matched.
    if (!matched && modeValid) Fail(0, "grey copy matches no reference");
    // The returned reference belongs to the test; keeping it would show up as a leak in the final
    // audit.
    host_.Release(got);
  }

  // Returns whether the receiver may have changed.
  bool CheckGreyInPlace(const Picture* p, int64_t mode, bool loose,
                        const std::vector<uint8_t>* before) {
    // Writing in place needs a picture that can be locked directly, since changing a copy would
    // not change the receiver. The kind rules it out only in strict calls.
    bool kindWritable = p && p->spec.kind != 0 && p->spec.kind != 1 && p->spec.kind != 3;
    bool canOpen = p && DirectlyLockable(host_, *p) && (kindWritable || loose);
    View original;
    // The original pixels must be read before the call, which overwrites them.
    if (canOpen) original = DirectView(host_, *p);
    auto result = Call("GrayScale2ZRV", {H(p), mode});
    if (!result) return false;
    bool got = std::get<bool>(*result);
    bool modeValid = static_cast<uint64_t>(mode) <= 3;
    // Returning true here keeps OneCall from reporting the changed pixels as a second failure.
    if (got && (!canOpen || !modeValid)) {
      Fail(0, "in-place grey returned true");
      return true;
    }
    // After false, OneCall requires the receiver to be byte for byte unchanged, so a
    // half-converted picture is caught there.
    if (!got) {
      if (!loose && canOpen && modeValid) Fail(0, "in-place grey returned false");
      return false;
    }
    // Converted: each row that is there holds its grey form; everything else is as it was.
    std::vector<uint8_t> expected = *before;
    PictureInfo info = host_.Info(p->handle);
    // Must match how the snapshot lays out its rows: rowBytes apart for bitmaps, four bytes per
    // pixel otherwise.
    int64_t stride = info.storage == Storage::Bitmap ? info.rowBytes : 4 * info.width;
    for (int64_t y = 0; y < original.height; ++y) {
      if (!original.present[size_t(y)] || original.width < 1) continue;
      std::vector<uint8_t> g = GreyRow(original.rows[size_t(y)], original.code, int(mode));
      // Only the pixel bytes are replaced, so row padding and nil rows must still hold what they
      // held before.
      std::memcpy(expected.data() + y * stride, g.data(), g.size());
    }
    if (Snapshot(host_, p->handle) != expected) Fail(0, "in-place grey wrote wrong bytes");
    return true;
  }

  void FinalAudit() {
    context_ = "end, " + Describe(config_);
    const auto& withheld = config_.host.withheld;
    bool refsBalanced = !withheld.count("REALUnlockObject");
    bool locksBalanced = !withheld.count("unlockPictureDescription");
    // Leaked references are excused only if the host withheld REALUnlockObject, and unbalanced
    // locks only if it withheld unlockPictureDescription. The lines are recognised by their
    // opening words, so the host's audit text must keep them.
    for (const std::string& line : host_.Audit()) {
      bool leak = line.rfind("leaked reference", 0) == 0;
      bool lock = line.rfind("unbalanced lock", 0) == 0;
      if ((leak && !refsBalanced) || (lock && !locksBalanced)) continue;
      Fail(0, "audit: " + line);
    }
  }

  Configuration config_;
  // onlyCall_ is the last call to run, with 0 for no such limit.
  uint64_t calls_, onlyCall_, currentCall_ = 0;
  SimHost host_;
  double version_ = 0;
  bool configLoose_ = false, copyAllowed_ = true;

 public:
  // Read by RunInChild after Run and sent to the parent with the failures.
  uint64_t strictCalls_ = 0, looseCalls_ = 0;

 private:
  std::string context_;
  std::vector<std::string> failures_;
};

// Runs one configuration in a child; its failures come back through a pipe.
std::vector<std::string> RunInChild(const Configuration& c, uint64_t calls, uint64_t onlyCall,
                                    uint64_t& strict, uint64_t& loose) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  // Pending output is flushed first, so the child does not start with a copy of it.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text;
    int status = 0;
    try {
      Child child(c, calls, onlyCall);
      for (const std::string& line : child.Run()) text += line + "\n";
      // The status is set before the count line is added, so that line alone does not mark the run
      // as failed.
      if (!text.empty()) status = 1;
      // The leading # lets the parent tell the counts from failure lines, which begin with other
      // text.
      text +=
          "#" + std::to_string(child.strictCalls_) + " " + std::to_string(child.looseCalls_) + "\n";
    } catch (const std::exception& e) {
      text += std::string("child threw: ") + e.what() + " [" + Describe(c) + "]\n";
    }
    if (text.rfind("child threw", 0) == 0) status = 1;
    for (size_t at = 0; at < text.size();) {
      // A pipe may take only part of the text at once, so writing resumes where it stopped.
      ssize_t n = write(fds[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(fds[1]);
    // _exit leaves without running the exit handlers inherited from the parent test process.
    _exit(status);
  }
  // The parent must close its write end, or the read loop below would never reach end of file.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  // All output is read before waiting; a child with more text than the pipe holds would otherwise
  // block while the parent waits for it.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> failures;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long s = 0, l = 0;
    if (std::sscanf(line.c_str(), "#%llu %llu", &s, &l) == 2) {
      // The totals are added to the caller's counters, which run on over all configurations.
      strict += s, loose += l;
      continue;
    }
    failures.push_back(line);
  }
  // Death by a signal is always reported, even after some failure lines; a non-zero exit only if
  // no line explains it.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && failures.empty()))
    failures.push_back("child died (status " + std::to_string(status) + ") [" + Describe(c) + "]");
  return failures;
}

TEST(FaultInjection, EveryMethodAgainstFailingHosts) {
  const bool reduced = QUILLMARK_SANITIZED == 1;
  const uint64_t configs = EnvNumber("QUILLMARK_FAULT_CONFIGS", reduced ? 60 : 100);
  const uint64_t calls = EnvNumber("QUILLMARK_FAULT_CALLS", reduced ? 250 : 500);
  const uint64_t base = EnvNumber("QUILLMARK_FAULT_BASE", 0x51a11a);
  // 0 means no replay, so a configuration with seed 0 cannot be selected this way.
  const uint64_t only = EnvNumber("QUILLMARK_FAULT_SEED", 0);
  const uint64_t onlyCall = EnvNumber("QUILLMARK_FAULT_CALL", 0);
  uint64_t failed = 0, strict = 0, loose = 0;
  for (uint64_t i = 0; i < (only ? 1 : configs); ++i) {
    // Configurations use consecutive seeds: the third of a run has base + 2, and giving that
    // number as the replay seed rebuilds it.
    Configuration c = ConfigurationFor(only ? only : base + i);
    std::vector<std::string> failures = RunInChild(c, calls, onlyCall, strict, loose);
    if (failures.empty()) continue;
    ++failed;
    std::string text;
    for (const auto& line : failures) text += "  " + line + "\n";
    // This failure does not end the test, so the remaining configurations still run and the
    // summary covers them.
    ADD_FAILURE() << "configuration " << Describe(c)
                  << " failed; replay with QUILLMARK_FAULT_SEED=" << c.seed << "\n"
                  << text;
  }
  std::printf("fault injection: %" PRIu64 " calls over %" PRIu64 " host configurations (%" PRIu64
              " checked exactly, %" PRIu64 " with faults or a host missing services), %" PRIu64
              " configurations failed\n",
              strict + loose, only ? 1 : configs, strict, loose, failed);
}

}  // namespace
}  // namespace faults
