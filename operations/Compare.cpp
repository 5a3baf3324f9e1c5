// CompareZRV, and the comparison frame it shares with CompareBrightnessZRV.
#include "operations/CompareFrame.h"
#include "operations/Operations.h"
#include "operations/kernels/Kernels.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"

namespace quillmark {

double CompareFrame(REALpictureStruct picture, REALpictureStruct other, RBInteger mode,
                    RBInteger threshold, ChooseCountRow choose) {
  PictureReader a;
  PictureReader b;
  QM_LOG("%s%s", "neu");
  QM_LOG("%s%s %p", "GetPictureReader", static_cast<void*>(picture));
  if (!a.GetPictureEditor(picture, true, false)) return 1.0;

  double result = 1.0;
  QM_LOG("%s%s", "neu");
  QM_LOG("%s%s %p", "GetPictureReader", static_cast<void*>(other));
  if (b.GetPictureEditor(other, true, false) && a.width == b.width && a.height == b.height) {
    // b is read at a's byte offsets; its own layout code is not consulted.
    const int group = LayoutGroupOf(a.pixelFormat);
    const CountRowFn count = group >= 0 ? choose(group, mode) : nullptr;
    if (count != nullptr) {
      result = 0.0;
      const int64_t height = a.height;
      int64_t differing = 0;
      PictureEditor::RowWalk rowsA, rowsB;
      if (a.WalkRows(rowsA) && b.WalkRows(rowsB)) {
        // The rows are taken here, without a cursor call per row; the warnings are the same.
        const int64_t width = a.width;
        PictureEditor::WithRowsOf(rowsA, rowsB, [&](auto rowOf) {
          for (int64_t y = 0; y < height; ++y) {
            const uint8_t* rowA = rowOf(rowsA, y);
            const uint8_t* rowB = rowOf(rowsB, y);
            if (rowA != nullptr && rowB != nullptr) {
              differing += count(rowA, rowB, width, threshold);
            } else if (y > 0) {
              if (rowB == nullptr) b.MissingRow();
              if (rowA == nullptr) a.MissingRow();
            }
          }
        });
        b.PassRows(height);
        a.PassRows(height);
      } else {
        for (int64_t y = 0; y < height; ++y) {
          // Both rows and a's width come from the cursors, once per row. A pair of rows with a
          // missing GD row on either side counts nothing.
          const int64_t width = a.width;
          if (width > 0 && a.row != nullptr && b.row != nullptr)
            differing += count(a.row, b.row, width, threshold);
          b.AddPixelRow();
          a.AddPixelRow();
        }
      }
      if (differing != 0)
        result = static_cast<double>(differing) / static_cast<double>(height * a.width);
    }
  }
  b.clear();
  a.clear();
  return result;
}

namespace {
CountRowFn ColourCounter(int layoutGroup, int64_t /*mode*/) {
  return Kernels().countColourDiff[layoutGroup];
}
}  // namespace

double CompareZRV(REALpictureStruct picture, REALpictureStruct other, RBInteger threshold) {
  return CompareFrame(picture, other, 0, threshold, &ColourCounter);
}

}  // namespace quillmark
