// Opening a picture for reading or writing: the application check, picture kinds, the lock
// paths in the order the host suggests, and the copy for pictures no path accepts.
#include "host/HostEntryPoints.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"
#include "plugin/PluginState.h"

namespace quillmark {

std::atomic<bool> IsDesktop{false};
std::atomic<bool> IsConsole{false};
std::atomic<bool> CheckedApplication{false};

namespace {

constexpr char kBestRepresentation[] =
    "BestRepresentation(width As Integer, height As Integer, scale As Double) As Picture";
using BestRepresentationFn = REALpictureStruct (*)(REALobject, RBInteger, RBInteger, double);

// Picture kinds as "PluginPictureGetType" reports them.
enum : int64_t { kHiDpiImage = 0, kVectorImage = 1, kMutableImage = 2, kVectorImage3 = 3 };

bool Flag(const std::atomic<bool>& flag) {
  return flag.load(std::memory_order_relaxed);
}

// Skips the lookups once a check has finished. Desktop wins when several classes exist, and a web
// application counts as a console one. With none of the three, neither flag is set here, so
// GetPictureEditorInternal may try both lock paths.
void CheckApplication() {
  if (Flag(CheckedApplication)) return;
  const bool desktop = REALGetClassRef("Application") != nullptr;
  const bool web = REALGetClassRef("WebApplication") != nullptr;
  const bool console = REALGetClassRef("ConsoleApplication") != nullptr;
  if (desktop) {
    IsDesktop.store(true, std::memory_order_relaxed);
  } else if (web || console) {
    IsConsole.store(true, std::memory_order_relaxed);
  }
  CheckedApplication.store(true, std::memory_order_relaxed);
}

// A property that cannot be read counts as 0, and GetPictureEditor passes that 0 on as the size it
// asks for.
int64_t ReadInteger(REALpictureStruct picture, const char* name) {
  RBInteger value = 0;
  return REALGetPropValueInteger(picture, name, &value) ? value : 0;
}

}  // namespace

bool PictureEditor::GetPictureEditor(REALpictureStruct pic, bool forReading, bool forWriting) {
  QM_LOG("%s%s", "GetPictureEditor");
  QM_LOG("%s%s %p", "pic", (void*)pic);
  // Comes before the new flags are stored, because clear goes by the old writing flag when it
  // decides whether the picture being closed needs its cache cleared.
  clear();
  if (pic == nullptr) return false;
  writing = forWriting;
  reading = forReading;
  errorCount = 0;
  QM_LOG("%s%s %d", "IsConsole", (int)Flag(IsConsole));
  QM_LOG("%s%s %d", "IsDesktop", (int)Flag(IsDesktop));
  CheckApplication();

  // A host that reports no type gets the mutable treatment: no refusal for writing, and straight
  // to the lock paths.
  const int64_t kind = REALGetPictureType(pic).value_or(kMutableImage);
  QM_LOG("%s%s %lld", "type", (long long)kind);

  bool viaBestRepresentation = false;
  switch (kind) {
    case kHiDpiImage:
      if (forWriting) {
        QM_LOG("%s%s", "HiDPI Image, return false");
        return false;
      }
      // Older hosts skip the representation and lock the picture itself.
      viaBestRepresentation = rbversion >= 2016.0;
      break;
    case kVectorImage:
      if (forWriting) {
        QM_LOG("%s%s", "Vector image, return false");
        return false;
      }
      break;
    case kMutableImage:
      QM_LOG("%s%s", "Mutable Image, ok");
      break;
    case kVectorImage3:
      if (forWriting) {
        QM_LOG("%s%s", "Vector image, return false");
        return false;
      }
      viaBestRepresentation = rbversion >= 2016.0;
      break;
    // An unlisted kind is opened directly, for writing too.
    default:
      break;
  }
  if (!viaBestRepresentation) return GetPictureEditorInternal(pic, forReading, forWriting, 1);

  const REALproc method = REALLoadObjectMethod(pic, kBestRepresentation);
  if (method == nullptr) {
    QM_LOG("%s%s", "BestRepresentation missing");
    return GetPictureEditorInternal(pic, forReading, forWriting, 1);
  }
  const int64_t w = ReadInteger(pic, "Width");
  const int64_t h = ReadInteger(pic, "Height");
  const REALpictureStruct best = reinterpret_cast<BestRepresentationFn>(method)(pic, w, h, 4.0);
  QM_LOG("%s%s %p", "best representation", (void*)best);
  if (best == nullptr) return GetPictureEditorInternal(pic, forReading, forWriting, 1);
  // Writing was refused above for both kinds that get here, so passing false loses nothing.
  const bool opened = GetPictureEditorInternal(best, forReading, false, 1);
  // Must follow the opening, which may leave the editor without a reference of its own; then it
  // keeps this one, otherwise it is dropped.
  ReleaseHandedPicture(best);
  return opened;
}

bool PictureEditor::GetPictureEditorInternal(REALpictureStruct pic, bool forReading,
                                             bool forWriting, int attempt) {
  QM_LOG("%s%s %p", "PictureHasAlphaChannel", (void*)pic);
  RBBoolean alpha = 0;
  if (!REALGetPropValueBoolean(pic, "HasAlphaChannel", &alpha)) {
    QM_LOG("%s%s", "HasAlphaChannel property not found.");
    alpha = 0;
  }
  QM_LOG("%s%s %d", "HasAlphaChannel", (int)(alpha != 0));
  // NewPictureWriter picks the kind of new picture by this; after a retry it describes the copy,
  // not the original.
  hasAlphaChannel = alpha != 0;

  // With neither flag set both paths are tried, the bitmap context first.
  if (!Flag(IsConsole) && GetPictureEditorCGBitmapContext(pic)) return true;
  if (!Flag(IsDesktop) && GetPictureEditorGDImagePtr(pic)) return true;

  // Reading only, since writes would land in the copy and not in the picture. The retry passes
  // attempt 2, which fails this test, so there is at most one copy.
  if (!Flag(IsConsole) && attempt == 1 && forReading && !forWriting) {
    QM_LOG("%s%s", "Trying clone....");
    const REALpictureStruct copy = DuplicatePictureWithoutMaskOrAlpha(pic);
    QM_LOG("%s%s %p", "cp", (void*)copy);
    if (copy == nullptr) {
      QM_LOG("%s%s", "GetPictureEditor failed");
      return false;
    }
    const bool opened = GetPictureEditorInternal(copy, true, false, 2);
    ReleaseHandedPicture(copy);
    return opened;
  }
  QM_LOG("%s%s", "GetPictureEditor failed");
  return false;
}

}  // namespace quillmark
