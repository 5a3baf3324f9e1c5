// The five methods of the shipped library, called through what it registered, on GD pictures of
// a console host: every result against the reference formulas, the host's references and locks
// balanced after every call. All cases share one host and one plug-in start, so that the whole
// program runs in one process where processes are dear (Windows under wine).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "simhost/SimHost.h"
#include "tests/support/ReferenceFormulas.h"
#include "tests/support/StandardCrc.h"

namespace {

using simhost::AppKind;
using simhost::Handle;
using simhost::HostConfig;
using simhost::PictureSpec;
using simhost::Rgba;
using simhost::SimHost;
using simhost::Storage;
using simhost::Value;

// The host's Integer at its ends on this target.
constexpr int64_t kIntegerMax =
    sizeof(void*) == 8 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
// On a 32-bit target this is the 32-bit minimum widened to int64_t, so the value still fits the
// host's Integer when passed.
constexpr int64_t kIntegerMin =
    sizeof(void*) == 8 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int32_t>::min();

// The lambda runs once, on the first call, and the host is deliberately not deleted, so it
// outlives every test. State carries over from test to test: a picture left unreleased or a switch
// left on is seen by the tests that follow.
SimHost& Host() {
  static SimHost* host = [] {
    auto* h = new SimHost(HostConfig{.app = AppKind::Console});
    h->LoadPlugin(QUILLMARK_PLUGIN_PATH);
    return h;
  }();
  return *host;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// After a call: each picture the test holds has its one reference back and no lock left.
void ExpectBalanced(std::initializer_list<Handle> pictures, const std::string& call) {
  for (Handle p : pictures) {
    // Comparisons with a nil picture pass it on in the same list as the real ones.
    if (p == nullptr) continue;
    EXPECT_EQ(Host().RefCount(p), 1) << call;
    EXPECT_EQ(Host().Info(p).lockCount, 0) << call;
  }
  EXPECT_TRUE(Host().Errors().empty()) << call << "\n" << Joined(Host().Errors());
}

// Releases the test's pictures; nothing may be left behind.
void Finish(std::initializer_list<Handle> pictures) {
  // The list must name each picture the test still owns, once. The audit covers the whole shared
  // host, so a forgotten picture fails here, and grey copies have to be released beforehand.
  for (Handle p : pictures)
    if (p != nullptr) Host().Release(p);
  EXPECT_TRUE(Host().Errors().empty()) << Joined(Host().Errors());
  EXPECT_TRUE(Host().Audit().empty()) << Joined(Host().Audit());
}

template <typename T>
T CallChecked(const std::string& method, const std::vector<Value>& arguments,
              std::initializer_list<Handle> held) {
  // The balance is checked before the result is unpacked, so a leak is reported even if the result
  // has the wrong type. In that case std::get throws, which gtest records as a failure.
  Value result = Host().Call(method, arguments);
  ExpectBalanced(held, method);
  return std::get<T>(result);
}

uint32_t Hash(Handle p) {
  return CallChecked<uint32_t>("HashZRV", {p}, {p});
}
// The copy is not among the balanced pictures: the caller receives it with one reference, or nil
// on refusal, and has to release it.
Handle Grey(Handle p, int64_t mode) {
  return CallChecked<Handle>("GrayScaleZRV", {p, mode}, {p});
}
bool GreyInPlace(Handle p, int64_t mode) {
  return CallChecked<bool>("GrayScale2ZRV", {p, mode}, {p});
}
// Either handle may be nil, and both may be the same picture, which is then checked twice against
// the same single reference.
double Compare(Handle a, Handle b, int64_t threshold) {
  return CallChecked<double>("CompareZRV", {a, b, threshold}, {a, b});
}
double Brightness(Handle a, Handle b, int64_t mode, int64_t threshold) {
  return CallChecked<double>("CompareBrightnessZRV", {a, b, mode, threshold}, {a, b});
}

struct Size {
  int64_t width, height;
};
// One pixel, one row, one column, odd sizes around the vector widths, a long row.
const std::vector<Size> kSizes = {{1, 1}, {2, 1}, {1, 2}, {7, 3}, {33, 17}, {64, 9}, {1027, 2}};

// Seeded noise in every channel, GD's 7-bit alpha included.
std::vector<Rgba> NoisePixels(size_t n, uint32_t seed) {
  std::vector<Rgba> pixels(n);
  uint32_t s = seed;
  for (Rgba& c : pixels) {
    // A linear congruential step; unsigned arithmetic wraps at 2^32 by definition, so a seed gives
    // the same pixels on every target. Seed 1 yields 0x3C88596C first, hence red 0x3C, green 0x88,
    // blue 0x59, alpha 0x6C. The alpha byte can be wider than GD's seven bits, so tests that
    // compare whole pixels read them back with PixelsOf.
    s = s * 1664525u + 1013904223u;
    c = Rgba{uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)};
  }
  return pixels;
}

// `pixels` is row by row and must hold at least width * height entries, as the index is not
// checked. In a 7x3 picture the pixel at x 2, y 1 is entry 9.
Handle MakePicture(Size size, const std::vector<Rgba>& pixels, Storage storage = Storage::Native) {
  PictureSpec spec;
  spec.width = size.width;
  spec.height = size.height;
  spec.storage = storage;
  spec.hasAlphaChannel = true;
  Handle p = Host().NewPicture(spec);
  for (int64_t y = 0; y < size.height; ++y)
    for (int64_t x = 0; x < size.width; ++x)
      Host().SetPixel(p, x, y, pixels[size_t(y * size.width + x)]);
  return p;
}

// Same order as MakePicture takes. Expected values are mostly built from this result and not from
// the pixels handed in, so they start from what the picture really stores.
std::vector<Rgba> PixelsOf(Handle p) {
  simhost::PictureInfo info = Host().Info(p);
  std::vector<Rgba> pixels;
  for (int64_t y = 0; y < info.height; ++y)
    for (int64_t x = 0; x < info.width; ++x) pixels.push_back(Host().GetPixel(p, x, y));
  return pixels;
}

// One byte per pixel, row after row, without padding; the picture's shape has no part in it.
uint32_t BlueCrc(const std::vector<Rgba>& pixels) {
  std::vector<uint8_t> blue;
  for (const Rgba& c : pixels) blue.push_back(c.b);
  return testsupport::StandardCrc32(blue);
}

std::string Label(Size size, uint32_t seed) {
  return std::to_string(size.width) + "x" + std::to_string(size.height) + " seed " +
         std::to_string(seed);
}

TEST(GdHostMethods, RegistersTheModuleWithItsFiveMethodsAndTheDebuggingSwitch) {
  const simhost::Registry& registry = Host().registry();
  EXPECT_EQ(registry.kind, simhost::Registry::Kind::Module);
  EXPECT_EQ(registry.name, "PictureQuillmarkExtensionZRV");
  EXPECT_EQ(registry.pluginVersion, std::optional<int32_t>(13));
  const std::vector<std::string> declarations = {
      "HashZRV(extends ref as Picture) as UInt32",
      "GrayScaleZRV(extends ref as Picture, mode as integer) as picture",
      "GrayScale2ZRV(extends ref as Picture, mode as integer) as boolean",
      "CompareZRV(extends ref as Picture, other as picture, threshold as integer) as double",
      "CompareBrightnessZRV(extends ref as Picture, other as picture, mode as integer, threshold "
      "as integer) as double",
  };
  // Must be an ASSERT: the loop indexes the registered methods by the length of the expected list.
  ASSERT_EQ(registry.methods.size(), declarations.size());
  for (size_t i = 0; i < declarations.size(); ++i) {
    EXPECT_EQ(registry.methods[i].declaration, declarations[i]);
    EXPECT_EQ(registry.methods[i].flags, 0x14u) << declarations[i];
  }
  // Stops the test before element 0 is read from an empty list.
  ASSERT_EQ(registry.sharedProperties.size(), 1u);
  const simhost::RegisteredProperty& debugging = registry.sharedProperties[0];
  EXPECT_EQ(debugging.name, "Debugging");
  EXPECT_EQ(debugging.flags, 0x26u);
  EXPECT_EQ(debugging.attributes,
            (std::vector<std::pair<std::string, std::string>>{{"Hidden", ""}}));
  // Holds in whatever order the tests run, because the logging test switches debugging off again.
  EXPECT_FALSE(Host().GetDebugging());
}

TEST(GdHostMethods, HashIsTheCrcOfTheBlueBytesWhateverTheAlpha) {
  // Fixed answers, independent of the reference CRC. The blue bytes 1, 2 give the same hash as a
  // row and as a column, which shows that rows are joined without a mark between them.
  struct Known {
    Size size;
    std::vector<uint8_t> blue;
    uint32_t hash;
  } known[] = {
      {{1, 1}, {0}, 0xD202EF8Du},
      {{1, 1}, {255}, 0xFF000000u},
      {{2, 1}, {1, 2}, 0xB6CC4292u},
      {{1, 2}, {1, 2}, 0xB6CC4292u},
  };
  for (const Known& k : known) {
    std::vector<Rgba> pixels;
    for (uint8_t b : k.blue) pixels.push_back(Rgba{200, 100, b, 30});
    Handle p = MakePicture(k.size, pixels);
    EXPECT_EQ(Hash(p), k.hash) << Label(k.size, 0);
    Finish({p});
  }
  for (Size size : kSizes) {
    for (uint32_t seed : {1u, 2u}) {
      std::vector<Rgba> pixels = NoisePixels(size_t(size.width * size.height), seed);
      Handle p = MakePicture(size, pixels);
      const uint32_t hash = Hash(p);
      EXPECT_EQ(hash, BlueCrc(PixelsOf(p))) << Label(size, seed);
      // Changes red and alpha but leaves blue and green as they were, so the second picture must
      // hash the same.
      for (Rgba& c : pixels) c.a = 255, c.r ^= 0x5A;
      Handle other = MakePicture(size, pixels);
      EXPECT_EQ(Hash(other), hash) << "red and alpha do not count: " << Label(size, seed);
      Finish({p, other});
    }
  }
}

TEST(GdHostMethods, GreyCopyHasTheReferenceGreyLevelsOpaqueAndLeavesTheSource) {
  for (Size size : kSizes) {
    Handle source = MakePicture(size, NoisePixels(size_t(size.width * size.height), 3));
    const std::vector<Rgba> before = PixelsOf(source);
    // One source serves all four modes, which also means a mode that damaged it would spoil the
    // following ones and the final comparison.
    for (int mode = 0; mode < 4; ++mode) {
      Handle grey = Grey(source, mode);
      // Ends the test on nil, as the lines below use the handle.
      ASSERT_NE(grey, nullptr) << Label(size, 3) << " mode " << mode;
      EXPECT_EQ(Host().RefCount(grey), 1);
      EXPECT_EQ(Host().Info(grey).lockCount, 0);
      EXPECT_EQ(Host().Info(grey).width, size.width);
      EXPECT_EQ(Host().Info(grey).height, size.height);
      const std::vector<Rgba> after = PixelsOf(grey);
      // Wrong pixels are counted and reported once; a failing 1027x2 picture would otherwise print
      // up to 2054 messages.
      int wrong = 0;
      for (size_t i = 0; i < before.size(); ++i) {
        const auto g = uint8_t(reference::GreyLevel(mode, before[i].r, before[i].g, before[i].b));
        if (after[i] != Rgba{g, g, g, 255}) ++wrong;
      }
      EXPECT_EQ(wrong, 0) << Label(size, 3) << " mode " << mode;
      // Released inside the loop, so the audit in Finish finds no copy left.
      Host().Release(grey);
    }
    EXPECT_EQ(PixelsOf(source), before);
    Finish({source});
  }
}

TEST(GdHostMethods, GreyInPlaceWritesTheReferenceGreyLevelsOpaque) {
  for (Size size : kSizes) {
    for (int mode = 0; mode < 4; ++mode) {
      // A new picture for each mode, because the call overwrites its own source.
      Handle p = MakePicture(size, NoisePixels(size_t(size.width * size.height), 4 + mode));
      const std::vector<Rgba> before = PixelsOf(p);
      ASSERT_TRUE(GreyInPlace(p, mode)) << Label(size, 4 + mode) << " mode " << mode;
      const std::vector<Rgba> after = PixelsOf(p);
      int wrong = 0;
      for (size_t i = 0; i < before.size(); ++i) {
        const auto g = uint8_t(reference::GreyLevel(mode, before[i].r, before[i].g, before[i].b));
        if (after[i] != Rgba{g, g, g, 255}) ++wrong;
      }
      EXPECT_EQ(wrong, 0) << Label(size, 4 + mode) << " mode " << mode;
      Finish({p});
    }
  }
}

TEST(GdHostMethods, GreyMethodsRefuseModesOutsideZeroToThreeAndChangeNothing) {
  Handle p = MakePicture({5, 3}, NoisePixels(15, 9));
  const std::vector<Rgba> before = PixelsOf(p);
  // The ends of the range catch a mode that is cut before it is tested: the 64-bit minimum has 32
  // zero low bits and would pass for mode 0.
  for (int64_t mode : {int64_t{4}, int64_t{-1}, kIntegerMax, kIntegerMin}) {
    EXPECT_EQ(Grey(p, mode), nullptr) << "mode " << mode;
    EXPECT_FALSE(GreyInPlace(p, mode)) << "mode " << mode;
  }
  EXPECT_EQ(PixelsOf(p), before);
  Finish({p});
}

// The fraction of pixel pairs whose colour or brightness differs by more than threshold.
double ReferenceCompare(const std::vector<Rgba>& a, const std::vector<Rgba>& b, int64_t threshold,
                        int brightnessMode = -1) {
  // A negative brightnessMode compares colours, 0 and 1 compare brightness in whole numbers, 2 and
  // 3 in doubles.
  int64_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    bool differs;
    if (brightnessMode < 0) {
      // The largest sum, 3 * 255 * 255 = 195075, fits an int. A negative threshold counts every
      // pixel, since even equal colours give 0.
      int dr = a[i].r - b[i].r, dg = a[i].g - b[i].g, db = a[i].b - b[i].b;
      differs = dr * dr + dg * dg + db * db > threshold;
    } else if (brightnessMode < 2) {
      auto d = int(reference::Brightness(brightnessMode, a[i].r, a[i].g, a[i].b) -
                   reference::Brightness(brightnessMode, b[i].r, b[i].g, b[i].b));
      differs = d * d > threshold;
    } else {
      // volatile makes each step a stored 64-bit double. A 32-bit x87 build could otherwise keep
      // extra precision and decide differently right at a threshold.
      volatile double d = reference::Brightness(brightnessMode, a[i].r, a[i].g, a[i].b) -
                          reference::Brightness(brightnessMode, b[i].r, b[i].g, b[i].b);
      volatile double square = d * d;
      differs = square > double(threshold);
    }
    count += differs;
  }
  // The early 0.0 also covers an empty picture, where the division would be 0 / 0. Callers compare
  // with EXPECT_EQ, so the fraction must stay a single division of the two counts.
  return count == 0 ? 0.0 : double(count) / double(a.size());
}

// `other` is `base` with every third pixel moved a little and every fifth one far.
std::vector<Rgba> Edited(std::vector<Rgba> pixels) {
  // Pixel 0 gets both edits. A pixel with the blue edit alone has distance 3 * 3 = 9, unless the
  // byte wraps: 254 becomes 1, a difference of 253.
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 5 == 0) pixels[i].r ^= 0xC0, pixels[i].g ^= 0x81;
    if (i % 3 == 0) pixels[i].b = uint8_t(pixels[i].b + 3);
    pixels[i].a = uint8_t(255 - pixels[i].a);  // alpha never counts
  }
  return pixels;
}

// Pairs sit on both sides of a limit, since a pixel counts only above the threshold: 8 and 9
// around the small blue edit, 65024 and 65025 around 255 squared, 195074 and 195075 around the
// largest colour distance. The ends of the host's Integer show that a threshold is not cut or
// wrapped.
const int64_t kThresholds[] = {kIntegerMin, -1,    0,     8,      9,      100,
                               4538,        65024, 65025, 195074, 195075, kIntegerMax};

TEST(GdHostMethods, ComparisonsCountLikeTheReferenceAtEveryThreshold) {
  for (Size size : kSizes) {
    const std::vector<Rgba> base = NoisePixels(size_t(size.width * size.height), 11);
    Handle a = MakePicture(size, base);
    Handle b = MakePicture(size, Edited(base));
    // Both sides are read back from the host, so the reference counts over the stored pixels.
    const std::vector<Rgba> pa = PixelsOf(a), pb = PixelsOf(b);
    for (int64_t threshold : kThresholds) {
      EXPECT_EQ(Compare(a, b, threshold), ReferenceCompare(pa, pb, threshold))
          << Label(size, 11) << " threshold " << threshold;
      for (int mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(Brightness(a, b, mode, threshold), ReferenceCompare(pa, pb, threshold, mode))
            << Label(size, 11) << " mode " << mode << " threshold " << threshold;
      }
    }
    EXPECT_EQ(Compare(a, a, 0), 0.0);
    Finish({a, b});
  }
}

TEST(GdHostMethods, ComparisonsGiveOneForPicturesTheyCannotCompare) {
  // Both pictures hold the same two pixels. A method that looked only at the pixel count would
  // find no difference and return 0.0, not 1.0.
  Handle wide = MakePicture({2, 1}, NoisePixels(2, 5));
  Handle tall = MakePicture({1, 2}, NoisePixels(2, 5));
  EXPECT_EQ(Compare(wide, nullptr, 0), 1.0);
  EXPECT_EQ(Compare(wide, tall, 0), 1.0) << "same pixel count, other shape";
  for (int64_t mode : {int64_t{0}, int64_t{3}}) {
    EXPECT_EQ(Brightness(wide, nullptr, mode, 0), 1.0);
    EXPECT_EQ(Brightness(wide, tall, mode, 0), 1.0);
  }
  // The picture is compared with itself, so 1.0 can come only from the refused mode; a valid one
  // gives 0.0.
  for (int64_t mode : {int64_t{4}, int64_t{-1}, kIntegerMax, kIntegerMin})
    EXPECT_EQ(Brightness(wide, wide, mode, 0), 1.0) << "mode " << mode;
  Finish({wide, tall});
}

TEST(GdHostMethods, PalettePicturesAreRefusedByEveryMethod) {
  // The two pictures are made from the same pixels, so the 1.0 results below stand for a refusal
  // and not for differing colours.
  Handle palette = MakePicture({3, 2}, NoisePixels(6, 6), Storage::GdPalette);
  Handle colour = MakePicture({3, 2}, NoisePixels(6, 6));
  const std::vector<Rgba> before = PixelsOf(palette);
  EXPECT_EQ(Hash(palette), 0u);
  EXPECT_EQ(Grey(palette, 0), nullptr);
  EXPECT_FALSE(GreyInPlace(palette, 0));
  EXPECT_EQ(Compare(palette, colour, 0), 1.0);
  EXPECT_EQ(Compare(colour, palette, 0), 1.0);
  EXPECT_EQ(Brightness(palette, colour, 1, 0), 1.0);
  EXPECT_EQ(PixelsOf(palette), before);
  Finish({palette, colour});
}

TEST(GdHostMethods, DebuggingWritesTheLogToStandardError) {
  Handle p = MakePicture({2, 2}, NoisePixels(4, 7));
  std::string text;
  {
    // The text is fetched while the capture exists, and the block ends it before the expectations
    // run.
    simhost::StderrCapture capture;
    Host().SetDebugging(true);
    Hash(p);
    // Also puts the shared host back into the state the registration test expects.
    Host().SetDebugging(false);
    Hash(p);
    text = capture.Text();
  }
  EXPECT_NE(text.find("ZRV Debug: GetPictureEditorGDImagePtr\n"), std::string::npos) << text;
  // Off again: the second call wrote nothing more.
  EXPECT_EQ(text.rfind("ZRV Debug: "), text.rfind("ZRV Debug: ClosePictureReader done"));
  Finish({p});
}

#if defined(_WIN32) && defined(__i386__)
// Calls f(a0, a1) as a 32-bit Windows host may: with the stack aligned to 4 bytes only.
uint32_t CallOnAStackAlignedTo4(void* f, void* a0, uint32_t a1) {
  // edi keeps the old stack pointer, which a cdecl callee preserves, so the last move drops
  // padding and arguments together. Aligning to 16, subtracting 4 and pushing two words leaves the
  // stack at 4 modulo 16 at the call: 0x1000 becomes 0xFF4. Without the subtraction it would be 8
  // modulo 16. The arguments are pushed last first, as cdecl wants.
  uint32_t result;
  __asm__ volatile(
      "mov %%esp, %%edi\n\t"
      "and $-16, %%esp\n\t"
      "sub $4, %%esp\n\t"
      "push %3\n\t"
      "push %2\n\t"
      "call *%1\n\t"
      "mov %%edi, %%esp"
      : "=a"(result)
      : "r"(f), "r"(a0), "r"(a1)
      : "edi", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
        "xmm7");
  return result;
}

// Gives the address the plug-in registered, so the call bypasses the host, or nullptr for an
// unknown name.
void* FunctionOf(const std::string& name) {
  for (const simhost::RegisteredMethod& m : Host().registry().methods) {
    if (m.name == name) return m.function;
  }
  return nullptr;
}

// The kernels keep vectors on the stack: each function realigns it for them.
TEST(GdHostMethods, MethodsRunOnAStackAlignedTo4Bytes) {
  for (Size size : {Size{1027, 2}, Size{64, 9}}) {
    const std::vector<Rgba> pixels = NoisePixels(size_t(size.width * size.height), 9);
    for (uint32_t mode = 0; mode < 4; ++mode) {
      // Twin pictures: one is changed through the misaligned call, the other through the host, and
      // the results must match.
      Handle p = MakePicture(size, pixels), expected = MakePicture(size, pixels);
      // HashZRV takes one argument; the extra 0 does no harm, because in cdecl the caller clears
      // the stack. The pixels passed in can serve directly here, as blue is stored in full.
      EXPECT_EQ(CallOnAStackAlignedTo4(FunctionOf("HashZRV"), p, 0), BlueCrc(pixels));
      // A bool comes back in the low byte of eax; the upper bits are unspecified and have to be
      // masked off.
      EXPECT_EQ(CallOnAStackAlignedTo4(FunctionOf("GrayScale2ZRV"), p, mode) & 0xFF, 1u);
      ASSERT_TRUE(GreyInPlace(expected, mode));
      EXPECT_EQ(PixelsOf(p), PixelsOf(expected)) << Label(size, mode);
      Finish({p, expected});
    }
  }
}
#endif

}  // namespace
