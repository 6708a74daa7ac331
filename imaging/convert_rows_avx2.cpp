// Row routines of the colour converter with AVX2.
#include "imaging/convert_rows.h"

namespace corva::imaging {

void SetAvx2ConvertKernels(ConvertKernels& k) { (void)k; }

}  // namespace corva::imaging
