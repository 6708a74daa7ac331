// The tree's COM pointer, under the tests' namespace.
#pragma once

#include "dshow/com_ptr.h"

namespace corva_test {

using ::ComPtr;
using ::RefCount;

}  // namespace corva_test
