// HashZRV: the CRC-32 of the blue byte of every pixel, row by row from the top.
#include "operations/Operations.h"
#include "operations/kernels/Kernels.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"

namespace quillmark {

namespace {
// Bytes, on the stack. Short folds between the gathers keep the picture's loads going.
constexpr int64_t kBlueBuffer = 512;
}  // namespace

uint32_t HashZRV(REALpictureStruct picture) {
  PictureReader reader;
  QM_LOG("%s%s", "neu");
  QM_LOG("%s%s %p", "GetPictureReader", static_cast<void*>(picture));
  if (!reader.GetPictureEditor(picture, true, false)) {
    reader.clear();
    return 0;
  }
  const int group = LayoutGroupOf(reader.pixelFormat);
  if (group < 0) {
    reader.clear();
    return 0;
  }

  const KernelTable& kernels = Kernels();
  const int64_t height = reader.height;
  uint32_t crc = 0xFFFFFFFFu;
  if (kernels.gatherBlue[group] != nullptr && kernels.crc32 != nullptr) {
    // The blue bytes of consecutive rows share one buffer, so short rows cost no reduction of
    // the register each.
    const auto gather = kernels.gatherBlue[group];
    alignas(64) uint8_t blue[kBlueBuffer];
    int64_t filled = 0;
    auto gatherRow = [&](const uint8_t* row, int64_t width) {
      for (int64_t x = 0; x < width;) {
        const int64_t n = width - x < kBlueBuffer - filled ? width - x : kBlueBuffer - filled;
        gather(row + 4 * x, n, blue + filled);
        filled += n;
        x += n;
        if (filled == kBlueBuffer) {
          crc = kernels.crc32(crc, blue, filled);
          filled = 0;
        }
      }
    };
    PictureEditor::RowWalk rows;
    if (reader.WalkRows(rows)) {
      // The rows are taken here, without a cursor call per row; the warnings are the same.
      const int64_t width = reader.width;
      PictureEditor::WithRowsOf(rows, rows, [&](auto rowOf) {
        for (int64_t y = 0; y < height; ++y) {
          if (const uint8_t* row = rowOf(rows, y)) {
            gatherRow(row, width);
          } else if (y > 0) {
            reader.MissingRow();
          }
        }
      });
      reader.PassRows(height);
    } else {
      for (int64_t y = 0; y < height; ++y) {
        // Row and width come from the cursor, once per row; a missing GD row is left out.
        if (reader.row != nullptr) gatherRow(reader.row, reader.width);
        reader.AddPixelRow();
      }
    }
    crc = kernels.crc32(crc, blue, filled);
  } else {
    const auto hashRow = kernels.hashRow[group];
    for (int64_t y = 0; y < height; ++y) {
      const int64_t width = reader.width;
      if (width > 0 && reader.row != nullptr) crc = hashRow(crc, reader.row, width);
      reader.AddPixelRow();
    }
  }
  const uint32_t result = crc ^ 0xFFFFFFFFu;
  reader.clear();
  return result;
}

}  // namespace quillmark
