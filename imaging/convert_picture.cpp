// ConvertPicture's choice of routines.
#include "imaging/convert_rows.h"

namespace corva::imaging {

bool ConvertPictureAt(Isa isa, const ConstPicture& src, const Picture& dst, bool bMirror) {
  (void)isa;
  return ConvertPictureReference(src, dst, bMirror);
}

}  // namespace corva::imaging
