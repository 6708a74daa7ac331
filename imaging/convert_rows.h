// How ConvertPicture is put together. Internal to imaging/ and its tests.
#pragma once

#include "imaging/color_convert.h"
#include "imaging/stretch_rows.h"

namespace corva::imaging {

// The plain per-pixel conversion that the faster routines must equal byte for byte.
bool ConvertPictureReference(const ConstPicture& src, const Picture& dst, bool bMirror);

// ConvertPicture with the row routines limited to the given level.
bool ConvertPictureAt(Isa isa, const ConstPicture& src, const Picture& dst, bool bMirror);

}  // namespace corva::imaging
