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
  if (const int64_t step = editor.EvenRowStep()) {
    // Bitmap rows: stepped through here, without a cursor call per row.
    uint8_t* first = editor.row;
    for (int64_t y = 0; y < height; ++y) grey(first + y * step, width);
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
