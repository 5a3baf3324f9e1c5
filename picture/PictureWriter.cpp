// The writer: a new picture shaped like a reader's, opened for writing and handed back.
#include "host/HostEntryPoints.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"

namespace quillmark {
namespace {

// Largest side of a plain new picture.
constexpr int64_t kMaxPlainSide = 32767;

}  // namespace

PictureWriter::~PictureWriter() = default;

bool PictureWriter::NewPictureWriter(const PictureEditor& reader) {
  QM_LOG("%s%s", "NewPictureWriter clone from reader");
  const int64_t w = reader.width;
  const int64_t h = reader.height;
  // Taken before the opening and stored after it, so the reader's values replace whatever the
  // opening leaves in these fields; RenderPictureWriter hands them to the result.
  const int64_t vertical = reader.verticalResolution;
  const int64_t horizontal = reader.horizontalResolution;
  const bool opened =
      reader.hasAlphaChannel ? NewPictureWriterWithAlphaChannel(w, h) : NewPictureWriter(w, h);
  verticalResolution = vertical;
  horizontalResolution = horizontal;
  return opened;
}

// Sets no upper limit on the sides: 40000 by 10 goes on to the constructor here, while the plain
// NewPictureWriter refuses it.
bool PictureWriter::NewPictureWriterWithAlphaChannel(int64_t w, int64_t h) {
  QM_LOG("%s%s", "NewPictureWriterWithAlphaChannel");
  const REALpictureStruct newPicture = NewPictureWithAlphaChannel(w, h);
  if (newPicture == nullptr) return false;
  const bool opened = GetPictureEditor(newPicture, false, true);
  // Runs after a failed opening as well, so that the new picture's creation reference is not left
  // behind.
  ReleaseHandedPicture(newPicture);
  return opened;
}

bool PictureWriter::NewPictureWriter(int64_t w, int64_t h) {
  QM_LOG("%s%s %lld, %lld", "NewPictureWriter with size", (long long)w, (long long)h);
  // The first failing test names the refusal: 0 by 40000 reports the width. A side of 32767
  // passes, 32768 does not.
  const char* refusal = nullptr;
  if (w < 1) {
    refusal = "width < 1";
  } else if (h < 1) {
    refusal = "height < 1";
  } else if (w > kMaxPlainSide) {
    refusal = "width > 32767";
  } else if (h > kMaxPlainSide) {
    refusal = "height > 32767";
  }
  if (refusal != nullptr) {
    QM_LOG("%s%s", refusal);
    return false;
  }
  const REALpictureStruct newPicture = MyREALNewPicture(w, h, 32);
  QM_LOG("%s%s %p", "pic", (void*)newPicture);
  bool opened = false;
  if (newPicture != nullptr) {
    opened = GetPictureEditor(newPicture, false, true);
    ReleaseHandedPicture(newPicture);
  }
  QM_LOG("%s%s %d", "result", opened ? 1 : 0);
  return opened;
}

// Returns the picture with one reference for the caller, or nil when none is open or no reference
// can be given. The editor is not closed here; a lock it holds lasts until clear.
REALpictureStruct PictureWriter::RenderPictureWriter() {
  QM_LOG("%s%s", "RenderPictureWriter");
  REALpictureStruct result = nullptr;
  if (picture != nullptr) {
    if (host::LockObject.Find() != nullptr) {
      // The caller's reference comes on top of the writer's, which clear still drops.
      REALLockObject(picture);
      result = picture;
    } else if (ownsReference) {
      // No way to add a reference: the writer's own goes with the result, and clear keeps
      // its hands off it.
      ownsReference = false;
      result = picture;
    } else {
      QM_LOG("%s%s", "RenderPictureWriter: no reference for the result");
    }
    if (result != nullptr) REALPictureClearCache(result);
  }
  QM_LOG("%s%s %p", "RenderPictureWriter done", (void*)result);
  // Both must be positive: 300 and 0 sets neither.
  if (horizontalResolution > 0 && verticalResolution > 0 && result != nullptr) {
    REALSetPropValueInteger(result, "VerticalResolution", verticalResolution);
    REALSetPropValueInteger(result, "HorizontalResolution", horizontalResolution);
  }
  return result;
}

}  // namespace quillmark
