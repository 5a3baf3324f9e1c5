// The definition tables handed to the host. Their flag words are adjusted at load.
#pragma once

#include "host/HostRecords.h"

namespace quillmark {

inline constexpr size_t kPictureMethodCount = 5;

extern REALmethodDefinition pictureMethods[kPictureMethodCount];
extern REALclassDefinition pictureClass;
extern REALattribute DebuggingHiddenAttributes[1];
extern REALproperty DebuggingSharedProperties[1];

}  // namespace quillmark
