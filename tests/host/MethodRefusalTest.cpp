// Every refusal of the lock paths, reached through the methods on a host told to misreport one
// picture: the refusal's log line, the method's neutral value, nothing left locked or
// referenced, the picture untouched.
#include "MethodSupport.h"

namespace methodtest {
namespace {

using simhost::LockFault;

// Each case spoils one picture in one way, through a lock fault, a refused lock, an odd bitmap
// format or a lock function the host does not offer, and names the log lines expected from it. The
// test below runs the plug-in's methods on that picture, then checks what they returned, what they
// logged and that the picture's bytes, locks and references are as before. The last three fields
// have defaults, so most rows leave them out.
struct RefusalCase {
  const char* name;
  AppKind app;
  LockFault fault;
  bool refuseLock;
  const char* line;     // the refusal's own log line; nil when it logs none
  const char* reached;  // a line logged just before the check, showing the path got there
  uint32_t alphaInfo = 2, bitsPerPixel = 32;  // bitmap contexts
  bool withholdLock = false;                  // no "REALLockPictureDescription" at all
};

// GoogleTest finds this by its name and signature and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class MethodRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A row that expects one of these lines got past the lock, so its refusal comes from a later check
// and the lock already taken has to be given back.
constexpr const char* kCgOk = "REALLockPictureDescription with pictureCGBitmapContext ok.";
constexpr const char* kGdOk = "REALLockPictureDescription with pictureGDImagePtr ok.";

TEST_P(MethodRefusal, GivesTheNeutralValueAndLeavesNothingBehind) {
  const RefusalCase& c = GetParam();
  HostConfig config{.app = c.app};
  // Must be set before the Host is built, because its constructor loads the plug-in.
  if (c.withholdLock) config.withheld.insert("REALLockPictureDescription");
  Host h(config);
  // 12 colours for the 4 by 3 picture made below.
  const std::vector<Rgb> pixels = Noise(12, 7);
  PictureSpec spec;
  // Only desktop rows use these two fields; GD rows keep the defaults of PictureSpec.
  if (c.app == AppKind::Desktop) {
    spec.alphaInfo = c.alphaInfo;
    spec.bitsPerPixel = c.bitsPerPixel;
  }
  Handle p = h.Make(4, 3, pixels, spec);
  std::vector<Rgb> stored;  // as the host draws them (an alpha-only context has no colours)
  for (const Rgba& c : h.Pixels(p)) stored.push_back(Rgb{c.r, c.g, c.b});
  // The twin has the same colours in a default layout and gets no fault, so it shows what a
  // successful read of p has to give.
  Handle twin = h.Make(4, 3, stored);
  // Taken before the fault is set, and with row padding included, so a stray write past a row's
  // pixels shows up too.
  const std::vector<uint8_t> before = h.AllRowBytes(p);
  h.host.SetLockFault(p, c.fault);
  h.host.RefuseLock(p, c.refuseLock);
  h.host.SetDebugging(true);
  std::string log;
  {
    simhost::StderrCapture capture;
    // Opened for writing: nothing but the picture itself is tried.
    EXPECT_FALSE(h.GrayInPlace(p, 0));
    // The fault and the refusal are set on p alone, so a copy of p can still be locked. A withheld
    // lock function is missing for the copy as well, which is why that desktop case takes the
    // other branch.
    if (c.app == AppKind::Desktop && !c.withholdLock) {
      // Read through a plain copy, which the host draws from the picture's own pixels.
      EXPECT_EQ(h.Hash(p), h.Hash(twin));
      Handle grey = h.Gray(p, 2);
      EXPECT_NE(grey, nullptr);
      if (grey) h.host.Release(grey);
    } else {
      // Nothing opens it: every method gives its neutral value.
      EXPECT_EQ(h.Hash(p), 0u);
      EXPECT_EQ(h.Gray(p, 2), nullptr);
      // p is tried both as argument and as receiver. The twin's colours equal p's, so a comparison
      // that really ran would give 0.0; 1.0 can only be the neutral value.
      EXPECT_EQ(h.Compare(p, twin, 0), 1.0);
      EXPECT_EQ(h.Compare(twin, p, 0), 1.0);
      EXPECT_EQ(h.Brightness(twin, p, 3, 0), 1.0);
    }
    // Read while the capture is still alive; it ends with this block.
    log = capture.Text();
  }
  h.host.SetDebugging(false);
  // Both searches cover the log of all the calls above and check that a line is present, not its
  // position.
  if (c.line) EXPECT_NE(log.find(std::string("ZRV Debug: ") + c.line), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("ZRV Debug: ") + c.reached), std::string::npos) << log;
  EXPECT_NE(log.find("ZRV Debug: GetPictureEditor failed"), std::string::npos) << log;
  EXPECT_EQ(h.AllRowBytes(p), before);
  // Rows that expect kCgOk or kGdOk did lock the picture, so zero here means the refusal path
  // unlocked it again.
  EXPECT_EQ(h.host.Info(p).lockCount, 0);
  // The one reference left is the test's own, which Finish releases.
  EXPECT_EQ(h.host.RefCount(p), 1);
  h.Finish({p, twin});
}

constexpr AppKind kDesktop = AppKind::Desktop, kConsole = AppKind::Console, kWeb = AppKind::Web;

// CgLockMissing and GdLockMissing spell out 2 and 32 only to reach withholdLock, the last field.
// Four pixels of 4 bytes need 16 bytes a row, so 12 is too short. On 64-bit targets the height
// 2^60 times 16 bytes is 2^64, which wraps to 0 in size_t, and so does the width 2^62 times 4; a
// check made after multiplying would miss both. The lambda turns each name into part of the test
// name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, MethodRefusal,
    ::testing::Values(
        // Bitmap contexts.
        RefusalCase{"CgLockRefused",
                    kDesktop,
                    {},
                    true,
                    "REALLockPictureDescription with pictureCGBitmapContext failed.",
                    "GetPictureEditorCGBitmapContext"},
        RefusalCase{"CgLockMissing",
                    kDesktop,
                    {},
                    false,
                    "REALLockPictureDescription with pictureCGBitmapContext failed.",
                    "GetPictureEditorCGBitmapContext",
                    2,
                    32,
                    true},
        RefusalCase{"CgOtherPictureType",
                    kDesktop,
                    {.pictureType = 10},
                    false,
                    "picture type is not pictureCGBitmapContext.",
                    kCgOk},
        RefusalCase{
            "CgNilContext", kDesktop, {.nilHandle = true}, false, "context ref is nil", kCgOk},
        RefusalCase{"CgAlphaNone", kDesktop, {}, false, nullptr, "lMacAlphaInfo 0", 0},
        RefusalCase{"CgAlphaOnly", kDesktop, {}, false, nullptr, "lMacAlphaInfo 7", 7},
        RefusalCase{"Cg24BitsPerPixel",
                    kDesktop,
                    {},
                    false,
                    "BitsPerPixel is not 32.",
                    "kCGImageAlphaNoneSkipLast",
                    5,
                    24},
        RefusalCase{"CgRowsShorterThanPixels",
                    kDesktop,
                    {.contextBytesPerRow = 12},
                    false,
                    nullptr,
                    "BytesPerRow 12"},
        RefusalCase{"CgBlockBeyondSignedCount",
                    kDesktop,
                    {.contextHeight = SIZE_MAX / 16 + 1},  // 2^60, or 2^28 on 32-bit targets
                    false,
                    nullptr,
                    "BytesPerRow 16"},
        RefusalCase{"CgWidthBeyondSignedCount",
                    kDesktop,
                    {.contextWidth = SIZE_MAX / 4 + 1, .contextBytesPerRow = SIZE_MAX / 4 + 1},
                    false,
                    nullptr,
                    sizeof(size_t) == 8 ? "Width 4611686018427387904" : "Width 1073741824"},
        RefusalCase{
            "CgNilData", kDesktop, {.nilContextData = true}, false, nullptr, "BytesPerRow 16"},
        // GD images.
        RefusalCase{"GdLockRefused",
                    kConsole,
                    {},
                    true,
                    "REALLockPictureDescription with pictureGDImagePtr failed.",
                    "GetPictureEditorGDImagePtr"},
        RefusalCase{"GdLockMissing",
                    kWeb,
                    {},
                    false,
                    "REALLockPictureDescription with pictureGDImagePtr failed.",
                    "GetPictureEditorGDImagePtr",
                    2,
                    32,
                    true},
        RefusalCase{"GdOtherPictureType", kConsole, {.pictureType = 8}, false, nullptr, kGdOk},
        RefusalCase{"GdNilImage", kWeb, {.nilHandle = true}, false, nullptr, kGdOk},
        RefusalCase{
            "GdPaletteRows", kConsole, {.paletteRows = true}, false, nullptr, "alphaBlendingFlag"},
        RefusalCase{
            "GdNotTrueColour", kConsole, {.notTrueColour = true}, false, nullptr, "trueColor 0"},
        RefusalCase{"GdNoTrueColourRows",
                    kWeb,
                    {.noTrueColourRows = true},
                    false,
                    nullptr,
                    "tpixels (nil)"},
        RefusalCase{"GdDescriptionWider", kConsole, {.extraWidth = 1}, false, nullptr, "sx 4"},
        RefusalCase{"GdDescriptionTaller", kConsole, {.extraHeight = 1}, false, nullptr, "sy 3"},
        RefusalCase{"GdDescriptionNarrower", kConsole, {.extraWidth = -1}, false, nullptr, "sx 4"},
        RefusalCase{"GdDescriptionShorter", kWeb, {.extraHeight = -2}, false, nullptr, "sy 3"},
        RefusalCase{"GdNegativeWidth", kConsole, {.negativeWidth = true}, false, nullptr, "sx -1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace methodtest
