// A locked host picture's pixels, described as rows of 4-byte pixels, with a row cursor.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/HostRecords.h"

namespace quillmark {

// Layout codes (pixelFormat): 1..6 are the bitmap context's alpha-info codes, 8 a GD pixel.
enum : uint32_t { kGdPixelFormat = 8 };

// Which kind of application runs; set by the application check and the lock paths, never cleared.
extern std::atomic<bool> IsDesktop;
extern std::atomic<bool> IsConsole;
extern std::atomic<bool> CheckedApplication;

class PictureEditor {
 public:
  PictureEditor();
  virtual ~PictureEditor();
  PictureEditor(const PictureEditor&) = delete;
  PictureEditor& operator=(const PictureEditor&) = delete;

  // Moves the cursor to the next row; past the last row it falls back to base.
  void AddPixelRow();
  // The rows of an open editor with the cursor on the first, for a loop that takes them itself
  // instead of stepping the cursor: evenly apart in a bitmap, from the row table of a GD image.
  struct RowWalk {
    uint8_t* first;
    int64_t step;           // bitmap rows
    uint8_t* const* table;  // GD rows; an entry may be nil
    uint8_t* Row(int64_t at) const { return table != nullptr ? table[at] : first + at * step; }
    uint8_t* BitmapRow(int64_t at) const { return first + at * step; }
  };
  // Calls loop(rowOf), rowOf(walk, y) giving row y of either walk: a bitmap's rows by their
  // step alone when both walks are a bitmap's, so that its loop tests no table.
  template <class Loop>
  static void WithRowsOf(const RowWalk& a, const RowWalk& b, Loop loop) {
    if (a.table == nullptr && b.table == nullptr) {
      loop([](const RowWalk& w, int64_t at) { return w.BitmapRow(at); });
    } else {
      loop([](const RowWalk& w, int64_t at) { return w.Row(at); });
    }
  }
  // False, and the cursor is for the rows, when there are no pixels, the first row is missing or
  // the cursor has moved.
  bool WalkRows(RowWalk& walk) const;
  // A missing GD row past the first, met by such a loop: warns as the cursor's step onto it.
  void MissingRow();
  // After such a loop over rows (at most height): leaves the cursor where as many calls of
  // AddPixelRow from the first row would, with the warning of the last.
  void PassRows(int64_t rows);
  // Unlocks the pixels, clears the host's cache of a written picture, drops the reference.
  // Safe on a closed editor.
  void clear();

  // Opens the editor on picture; false leaves it closed.
  bool GetPictureEditor(REALpictureStruct picture, bool reading, bool writing);
  bool GetPictureEditorInternal(REALpictureStruct picture, bool reading, bool writing, int attempt);
  bool GetPictureEditorCGBitmapContext(REALpictureStruct picture);
  bool GetPictureEditorGDImagePtr(REALpictureStruct picture);

  int64_t rowBytes;
  int64_t width;
  int64_t height;
  int64_t bytesPerPixel;
  int64_t errorCount;
  int64_t verticalResolution;
  int64_t horizontalResolution;
  int64_t alphaInfo;
  uint32_t pixelFormat;
  uint8_t* row;
  REALpictureDescription description;
  uint8_t* base;
  int64_t x;
  int64_t y;
  REALpictureStruct picture;
  uint8_t** rowTable;
  bool hasAlphaChannel;
  bool reading;
  bool writing;
  bool NeedPictureUnlock;

 protected:
  // Drops the creation reference of handed once an opening is done; an editor open on handed
  // without a reference of its own (the host could not add one) keeps it instead.
  void ReleaseHandedPicture(REALpictureStruct handed);
  // The editor holds one reference to picture.
  bool ownsReference;

 private:
  void TakePicture(REALpictureStruct newPicture);
  void ReadResolutions();
};

// The destructors of the two subclasses are defined out of line, as the base's is, so that the
// family's vtables exist once, in the plug-in's own objects.
class PictureReader : public PictureEditor {
 public:
  ~PictureReader() override;
};

class PictureWriter : public PictureEditor {
 public:
  ~PictureWriter() override;
  bool NewPictureWriter(const PictureEditor& reader);
  bool NewPictureWriterWithAlphaChannel(int64_t width, int64_t height);
  bool NewPictureWriter(int64_t width, int64_t height);
  REALpictureStruct RenderPictureWriter();
};

// A new picture with an alpha channel, carrying one reference for the caller, or nil.
REALpictureStruct NewPictureWithAlphaChannel(int64_t width, int64_t height);
// A new plain picture through the host's "newPicture", or nil.
REALpictureStruct MyREALNewPicture(int64_t width, int64_t height, int64_t depth);
// Draws sourcepic into destpic through the host, or copies rows between two GD images. True
// when the host's DrawPicture was called or the rows were copied.
bool GraphicsDrawPicture(REALpictureStruct destpic, REALpictureStruct sourcepic, int64_t x,
                         int64_t y, int64_t dw, int64_t dh, int64_t sx, int64_t sy, int64_t sw,
                         int64_t sh);
// A plain bitmap copy of picture, drawn without its mask; one reference for the caller, or nil.
REALpictureStruct DuplicatePictureWithoutMaskOrAlpha(REALpictureStruct picture);

}  // namespace quillmark
