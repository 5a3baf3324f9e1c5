// Bytes choose pictures (storage, layout, size, padding, kind, alpha channel, content, nil GD
// rows, masks, best representations), per-call host faults, the method and its arguments; the
// plug-in is linked in and started once per run on one emulated host. QUILLMARK_FUZZ_HOST picks
// the host: "desktop" (default) or "console"; scripts/fuzz.sh runs both.
// Checks after every call: no host error, no lock held, the pictures unchanged but for a
// successful GrayScale2ZRV, results in range, a new picture with exactly one reference, and the
// hash of a directly lockable picture without faults equal to the CRC-32 of its blue bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <gd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugin/PluginMain.h"
#include "tests/faults/FaultModel.h"

namespace {

using namespace faults;

// Made by the first input and kept for the rest of the process, so each input has to hand it back
// with its pictures released and its refusals cleared.
SimHost* gHost = nullptr;
// Stays 0, so the closing check wants an error list that has been empty since the host started.
size_t gErrorsSeen = 0;

// Aborts instead of returning a failure, because a crash is what makes libFuzzer stop and save the
// input.
void Check(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "pixel fuzzer: %s\n", what.c_str());
    for (const auto& line : gHost->Errors()) std::fprintf(stderr, "  host: %s\n", line.c_str());
    std::abort();
  }
}

// Takes its choices from the input in a fixed order; reordering them changes what a saved input
// means. `clean` is only ever cleared here, so several calls can share one flag. The caller owns
// the returned handle.
Picture MakePicture(FuzzedDataProvider& in, bool& clean) {
  SimHost& host = *gHost;
  Picture p;
  PictureSpec& s = p.spec;
  const bool desktop = host.config().app == AppKind::Desktop;
  // 0 to 4 give the host's own storage, 5 the other host's, 6 and 7 a palette picture.
  uint8_t kind = in.ConsumeIntegralInRange<uint8_t>(0, 7);
  p.storage = kind < 5    ? (desktop ? Storage::Bitmap : Storage::Gd)
              : kind == 5 ? (desktop ? Storage::Gd : Storage::Bitmap)
                          : Storage::GdPalette;
  s.storage = p.storage;
  s.width = in.ConsumeIntegralInRange<int64_t>(0, 64);
  s.height = in.ConsumeIntegralInRange<int64_t>(0, 64);
  // Half the pictures get a new width of up to 400, for rows longer than the first draw allows.
  if (in.ConsumeBool()) s.width = in.ConsumeIntegralInRange<int64_t>(1, 400);
  // GD pictures are raised to at least 1x1; a bitmap may stay empty.
  if (p.storage != Storage::Bitmap || s.height == 0) {
    s.width = std::max<int64_t>(s.width, p.storage == Storage::Bitmap ? 0 : 1);
    s.height = std::max<int64_t>(s.height, p.storage == Storage::Bitmap ? 0 : 1);
  }
  if (p.storage == Storage::Bitmap) {
    p.alphaInfo = in.ConsumeIntegralInRange<uint32_t>(0, 7);
    s.alphaInfo = p.alphaInfo;
    s.bitsPerPixel = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0 ? 24 : 32;
    s.rowPadding = s.height == 0 ? 0 : in.ConsumeIntegralInRange<int64_t>(0, 70);
    s.byteOrderBits = in.ConsumeIntegralInRange<uint32_t>(0, 7) << 12;
    if (s.height == 0) s.width = 0;
  }
  s.hasAlphaChannel = in.ConsumeBool();
  s.kind = in.ConsumeIntegralInRange<int64_t>(-1, 5);
  if (in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0) s.verticalResolution.reset();
  if (in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0) s.horizontalResolution.reset();
  p.handle = host.NewPicture(s);
  // These two cannot be filled as four raw bytes per pixel, so they go through SetPixel. The mask
  // 0xC0 leaves four levels per channel, at most 64 colours, which fits GD's palette of 256. For v
  // = 0x00FF8040 the pixel is red 0x40, green 0x80, blue 0xC0.
  if (p.storage == Storage::GdPalette || s.bitsPerPixel == 24) {
    for (int64_t y = 0; y < s.height; ++y)
      for (int64_t x = 0; x < s.width; ++x) {
        uint32_t v = in.ConsumeIntegral<uint32_t>();
        host.SetPixel(
            p.handle, x, y,
            Rgba{uint8_t(v & 0xC0), uint8_t(v >> 8 & 0xC0), uint8_t(v >> 16 & 0xC0), 255});
      }
  } else if (s.width > 0) {
    // Raw bytes, as the host keeps them; GD alpha stays within its seven bits.
    for (int64_t y = 0; y < s.height; ++y) {
      uint8_t* row = host.RowAddress(p.handle, y);
      // Comes back shorter than the row once the input runs out; the rest of the row then keeps
      // what NewPicture put there.
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size_t(4 * s.width));
      if (!bytes.empty()) std::memcpy(row, bytes.data(), bytes.size());
      if (p.storage == Storage::Gd)
        for (int64_t x = 0; x < s.width; ++x) row[4 * x + 3] &= 0x7F;
    }
  }
  if (p.storage == Storage::Gd && in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0) {
    // The range is valid because a GD picture has at least one row here. A missing row also rules
    // out the exact hash check.
    host.SetNilRow(p.handle, in.ConsumeIntegralInRange<int64_t>(0, s.height - 1));
    clean = false;
  }
  if (s.width > 0 && s.height > 0 && in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0) {
    PictureSpec m = NativeSpec(host, s.width, s.height, false);
    Handle mask = host.NewPicture(m);
    host.SetMask(p.handle, mask);
    // The test drops its own reference to the mask at once, so the caller has just p.handle to
    // release.
    host.Release(mask);
  }
  return p;
}

// libgd's warnings would reach stderr.
void QuietGd(int, const char*, va_list) {}

void Init() {
  gdSetErrorMethod(QuietGd);
  const char* which = std::getenv("QUILLMARK_FUZZ_HOST");
  simhost::HostConfig config;
  // Only the exact word "console" selects the console; an unset or different value means desktop.
  config.app = which && std::string(which) == "console" ? AppKind::Console : AppKind::Desktop;
  gHost = new SimHost(config);
  gHost->StartPlugin(&REALPluginMain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gHost) Init();
  SimHost& host = *gHost;
  FuzzedDataProvider in(data, size);
  const int method = in.ConsumeIntegralInRange<int>(0, 4);
  // Half the modes lie in -1..4, the valid 0..3 and a neighbour on each side; the others are
  // arbitrary 64-bit values.
  const int64_t mode =
      in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(-1, 4) : in.ConsumeIntegral<int64_t>();
  const int64_t threshold = in.ConsumeIntegral<int64_t>();
  // The low seven bits name the faults and the top bit arms them: 133 = 128 + 4 + 1 refuses
  // lockDescription and newPicture. A nil row arms the low bits as well, since it clears `clean`.
  const uint8_t faults = in.ConsumeIntegral<uint8_t>();
  bool clean = faults < 128;
  std::vector<Picture> pictures;
  pictures.push_back(MakePicture(in, clean));
  if (method >= 3) pictures.push_back(MakePicture(in, clean));
  if (in.ConsumeIntegralInRange<uint8_t>(0, 3) == 0) {
    Picture best = MakePicture(in, clean);
    host.SetBestRepresentation(pictures[0].handle, best.handle);
    // Listed with the arguments so that it too is compared, checked for locks and released.
    pictures.push_back(best);
  }
  // Faults are set after the pictures are made, so they hit the plug-in's call and not the setup.
  if (!clean || faults >= 128) {
    simhost::Refusals& r = host.refusals();
    r.newPicture = faults & 1, r.newInstance = faults & 2, r.lockDescription = faults & 4;
    r.graphics = faults & 8, r.bestRepresentation = faults & 16;
    if (faults & 32) host.RefuseLock(pictures[0].handle);
    // The last picture is the best representation if there is one, otherwise the last argument.
    if (faults & 64) host.WithholdProperty(pictures.back().handle, "HasAlphaChannel");
  }
  std::vector<std::vector<uint8_t>> before;
  for (const Picture& p : pictures) before.push_back(Snapshot(host, p.handle));
  // Pictures of kind 0 or 3 are left out of the exact hash comparison.
  const bool kindRead = pictures[0].spec.kind != 0 && pictures[0].spec.kind != 3;
  const bool exact = clean && kindRead && DirectlyLockable(host, pictures[0]);
  const View view = exact ? DirectView(host, pictures[0]) : View{};

  Handle a = pictures[0].handle, b = method >= 3 ? pictures[1].handle : nullptr;
  if (in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0) b = nullptr;
  bool changed = false;
  switch (method) {
    case 0: {
      uint32_t hash = std::get<uint32_t>(host.Call("HashZRV", {a}));
      if (exact)
        Check(hash == ReferenceHash(view), "hash differs from the CRC-32 of the blue bytes");
      break;
    }
    case 1: {
      Handle grey = std::get<Handle>(host.Call("GrayScaleZRV", {a, mode}));
      // Nil is accepted for valid modes too, because a refusal can stop the copy.
      if (grey) {
        // The cast turns negative modes into huge values, so one comparison covers both ends: -1
        // becomes 2^64 - 1.
        Check(static_cast<uint64_t>(mode) <= 3, "a grey copy for an invalid mode");
        Check(host.RefCount(grey) == 1, "grey copy without exactly one reference");
        Check(host.Info(grey).lockCount == 0, "grey copy still locked");
        host.Release(grey);
        Check(host.RefCount(grey) == 0, "grey copy kept alive");
      }
      break;
    }
    case 2:
      // A true result exempts the first picture from the unchanged check below; after false it
      // must match its snapshot.
      changed = std::get<bool>(host.Call("GrayScale2ZRV", {a, mode}));
      if (changed) Check(static_cast<uint64_t>(mode) <= 3, "in-place grey for an invalid mode");
      break;
    default: {
      double d = method == 3
                     ? std::get<double>(host.Call("CompareZRV", {a, b, threshold}))
                     : std::get<double>(host.Call("CompareBrightnessZRV", {a, b, mode, threshold}));
      Check(d >= 0.0 && d <= 1.0, "comparison outside 0..1");
      if (!b) Check(d == 1.0, "comparison with nil is not 1.0");
    }
  }
  // The host outlives this input, and a refusal left on would disturb the setup of the next one.
  host.refusals() = simhost::Refusals{};
  for (size_t i = 0; i < pictures.size(); ++i) {
    Check(host.Info(pictures[i].handle).lockCount == 0, "a picture is still locked");
    if (!(changed && i == 0))
      Check(Snapshot(host, pictures[i].handle) == before[i], "a picture changed");
  }
  // All handles go before a count is read, since the first picture may hold on to its best
  // representation until it is released itself.
  for (const Picture& p : pictures) host.Release(p.handle);
  // Freed once the test's handles are gone: nothing kept a reference. (The full audit walks every
  // object ever made, too slow to run per input.)
  for (const Picture& p : pictures) Check(host.RefCount(p.handle) == 0, "a picture was leaked");
  Check(host.Errors().size() == gErrorsSeen, "host error");
  return 0;
}
