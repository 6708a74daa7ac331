// Row routines of the colour converter with SSSE3.
#include "imaging/convert_rows.h"

namespace corva::imaging {

void SetSsse3ConvertKernels(ConvertKernels& k) { (void)k; }

}  // namespace corva::imaging
