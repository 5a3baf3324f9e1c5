// The editor's fields, its row cursor, and closing.
#include "picture/PictureEditor.h"

#include "host/HostEntryPoints.h"
#include "plugin/Log.h"

namespace quillmark {
namespace {

// Warnings of the row cursor per opening.
constexpr int64_t kMaxCursorWarnings = 9;

}  // namespace

PictureEditor::PictureEditor()
    : rowBytes(0),
      width(0),
      height(0),
      bytesPerPixel(0),
      errorCount(0),
      verticalResolution(0),
      horizontalResolution(0),
      alphaInfo(0),
      pixelFormat(0),
      row(nullptr),
      description{},
      base(nullptr),
      x(0),
      y(0),
      picture(nullptr),
      rowTable(nullptr),
      hasAlphaChannel(false),
      reading(false),
      writing(false),
      NeedPictureUnlock(false),
      ownsReference(false) {
  QM_LOG("%s%s", "PictureEditor");
}

PictureEditor::~PictureEditor() {
  clear();
}

PictureReader::~PictureReader() = default;

void PictureEditor::AddPixelRow() {
  // Wraps instead of overflowing; a wrapped y is reported below.
  y = static_cast<int64_t>(static_cast<uint64_t>(y) + 1);
  x = 0;
  if (y < 0) {
    if (errorCount++ < kMaxCursorWarnings) QM_LOG("%s%s %lld", "y is too small", (long long)y);
  }
  if (base == nullptr) QM_LOG("%s%s", "Warning: Pixelbase is nil!");
  if (y < 0) {
    row = base;
    return;
  }
  if (y >= height) {
    if (errorCount++ < kMaxCursorWarnings && Debugging()) {
      LogMessageX("y too big: %d of %d in %s", static_cast<int>(y), static_cast<int>(height),
                  "GetRow");
    }
    row = base;
  } else if (pixelFormat == kGdPixelFormat) {
    row = rowTable ? rowTable[y] : nullptr;
    if (row == nullptr) {
      if (errorCount++ < kMaxCursorWarnings) QM_LOG("%s%s %p", "r is nil!", (void*)nullptr);
    }
  } else {
    // No block, no rows: a nil base stays nil rather than becoming an offset.
    row = base ? base + y * rowBytes : nullptr;
  }
}

bool PictureEditor::WalkRows(RowWalk& walk) const {
  if (base == nullptr || width < 1 || y != 0 || row != base) return false;
  walk =
      pixelFormat == kGdPixelFormat ? RowWalk{base, 0, rowTable} : RowWalk{base, rowBytes, nullptr};
  return walk.table != nullptr || walk.step != 0;
}

void PictureEditor::MissingRow() {
  if (errorCount++ < kMaxCursorWarnings) QM_LOG("%s%s %p", "r is nil!", (void*)nullptr);
}

void PictureEditor::PassRows(int64_t rows) {
  if (rows < 1) return;
  // The steps before the last warn only of missing rows, which the loop has reported.
  y = rows - 1;
  AddPixelRow();
}

void PictureEditor::clear() {
  QM_LOG("%s%s", "clear");
  errorCount = 0;
  QM_LOG("%s%s %d", "NeedPictureUnlock", (int)NeedPictureUnlock);
  if (NeedPictureUnlock) {
    if (picture != nullptr) REALUnlockPictureDescription(picture);
    NeedPictureUnlock = false;
  }
  QM_LOG("%s%s %d", "reading", (int)reading);
  QM_LOG("%s%s %d", "writing", (int)writing);
  if (writing && picture != nullptr) {
    QM_LOG("%s%s %p", "REALPictureClearCache", (void*)picture);
    REALPictureClearCache(picture);
  }
  if (picture != nullptr) {
    if (ownsReference) REALUnlockObject(picture);
    ownsReference = false;
    picture = nullptr;
  }
  QM_LOG("%s%s", "ClosePictureReader done");
}

void PictureEditor::TakePicture(REALpictureStruct newPicture) {
  QM_LOG("%s%s %p", "setPicture", (void*)newPicture);
  const REALpictureStruct previous = picture;
  const bool ownedPrevious = ownsReference;
  // A host without "REALLockObject" leaves the editor without a reference of its own; clear
  // then has none to drop.
  const bool canRetain = host::LockObject.Find() != nullptr;
  if (canRetain) REALLockObject(newPicture);
  if (previous != nullptr && ownedPrevious) REALUnlockObject(previous);
  picture = newPicture;
  ownsReference = canRetain;
}

void PictureEditor::ReleaseHandedPicture(REALpictureStruct handed) {
  if (handed == nullptr) return;
  if (picture == handed && !ownsReference) {
    ownsReference = true;
    return;
  }
  REALUnlockObject(handed);
}

}  // namespace quillmark
