// HashZRV: the CRC-32 of the blue byte of every pixel, row by row from the top.
#include "operations/Operations.h"
#include "operations/kernels/Kernels.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"

namespace quillmark {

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

  const auto hashRow = Kernels().hashRow[group];
  const int64_t height = reader.height;
  uint32_t crc = 0xFFFFFFFFu;
  for (int64_t y = 0; y < height; ++y) {
    // Row and width come from the cursor, once per row; a missing GD row is left out.
    const int64_t width = reader.width;
    if (width > 0 && reader.row != nullptr) crc = hashRow(crc, reader.row, width);
    reader.AddPixelRow();
  }
  const uint32_t result = crc ^ 0xFFFFFFFFu;
  reader.clear();
  return result;
}

}  // namespace quillmark
