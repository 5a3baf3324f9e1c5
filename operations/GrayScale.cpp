// GrayScaleZRV: a new picture holding the opaque grey of every pixel of the receiver.
#include <algorithm>

#include "operations/Operations.h"
#include "operations/kernels/Kernels.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"

namespace quillmark {

namespace {
constexpr int64_t kCachedCopyBytes = int64_t{8} << 20;
}

REALpictureStruct GrayScaleZRV(REALpictureStruct picture, RBInteger mode) {
  PictureReader reader;
  PictureWriter writer;
  QM_LOG("%s%s", "neu");
  QM_LOG("%s%s %p", "GetPictureReader", static_cast<void*>(picture));
  if (!reader.GetPictureEditor(picture, true, false)) return nullptr;
  if (!writer.NewPictureWriter(reader)) {
    reader.clear();
    return nullptr;
  }

  const int sourceGroup = LayoutGroupOf(reader.pixelFormat);
  if (sourceGroup >= 0) {  // otherwise the new picture is handed back unconverted
    if (static_cast<uint64_t>(mode) > 3) {
      writer.clear();  // releases the new picture
      reader.clear();
      return nullptr;
    }
    // Each pixel is stored in the new picture's own layout; one the loops do not know is
    // written in the source's.
    int destinationGroup = LayoutGroupOf(writer.pixelFormat);
    if (destinationGroup < 0) destinationGroup = sourceGroup;
    // A new picture that fits in the caches is stored through them, so that the caller finds
    // it there; a larger one around them.
    const bool fits =
        writer.height <= kCachedCopyBytes / (writer.rowBytes > 0 ? writer.rowBytes : 1);
    const auto grey = fits ? Kernels().greyCopyCached[sourceGroup][destinationGroup][mode]
                           : Kernels().greyCopy[sourceGroup][destinationGroup][mode];

    // The writer was made with the reader's size; never step outside the smaller of the two.
    const int64_t height = std::min(reader.height, writer.height);
    const int64_t width = std::min(reader.width, writer.width);
    PictureEditor::RowWalk from, to;
    if (reader.WalkRows(from) && writer.WalkRows(to)) {
      // The rows are taken here, without a cursor call per row; the warnings are the same.
      PictureEditor::WithRowsOf(from, to, [&](auto rowOf) {
        for (int64_t y = 0; y < height; ++y) {
          const uint8_t* source = rowOf(from, y);
          uint8_t* destination = rowOf(to, y);
          if (source != nullptr && destination != nullptr) {
            grey(source, destination, width);
          } else if (y > 0) {
            if (destination == nullptr) writer.MissingRow();
            if (source == nullptr) reader.MissingRow();
          }
        }
      });
      writer.PassRows(height);
      reader.PassRows(height);
    } else {
      for (int64_t y = 0; y < height; ++y) {
        // A missing GD row on either side is neither read nor written.
        if (width > 0 && reader.row != nullptr && writer.row != nullptr)
          grey(reader.row, writer.row, width);
        writer.AddPixelRow();
        reader.AddPixelRow();
      }
    }
  }

  REALpictureStruct result = writer.RenderPictureWriter();
  writer.clear();
  reader.clear();
  return result;
}

}  // namespace quillmark
