// GrayScale2ZRV: turns the picture's own pixels into opaque grey.
#include "operations/Operations.h"
#include "operations/kernels/Kernels.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"

namespace quillmark {

RBBoolean GrayScaleInlineZRV(REALpictureStruct picture, RBInteger mode) {
  PictureEditor editor;
  QM_LOG("%s%s", "GetPictureEditor");
  if (!editor.GetPictureEditor(picture, true, true)) return false;
  const int group = LayoutGroupOf(editor.pixelFormat);
  if (group < 0) return false;
  if (static_cast<uint64_t>(mode) > 3) return false;
  const int64_t height = editor.height;
  if (height < 1) return true;

  const auto grey = Kernels().greyInPlace[group][mode];
  const int64_t width = editor.width;
  PictureEditor::RowWalk rows;
  if (editor.WalkRows(rows)) {
    // The rows are taken here, without a cursor call per row; the warnings are the same.
    PictureEditor::WithRowsOf(rows, rows, [&](auto rowOf) {
      for (int64_t y = 0; y < height; ++y) {
        if (uint8_t* row = rowOf(rows, y)) {
          grey(row, width);
        } else if (y > 0) {
          editor.MissingRow();
        }
      }
    });
    editor.PassRows(height);
  } else {
    for (int64_t y = 0; y < height; ++y) {
      // A missing GD row is neither read nor written.
      if (width > 0 && editor.row != nullptr) grey(editor.row, width);
      editor.AddPixelRow();
    }
  }
  return true;  // the destructor closes the editor and clears the host's cache
}

}  // namespace quillmark
