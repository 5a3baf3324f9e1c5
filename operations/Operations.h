// The five methods the plug-in adds to the host's Picture class. Each receives the picture first.
#pragma once

#include <cstdint>

#include "host/HostRecords.h"

namespace quillmark {

uint32_t HashZRV(REALpictureStruct picture);
REALpictureStruct GrayScaleZRV(REALpictureStruct picture, RBInteger mode);
RBBoolean GrayScaleInlineZRV(REALpictureStruct picture, RBInteger mode);
double CompareZRV(REALpictureStruct picture, REALpictureStruct other, RBInteger threshold);
double CompareBrightnessZRV(REALpictureStruct picture, REALpictureStruct other, RBInteger mode,
                            RBInteger threshold);

}  // namespace quillmark
