#include <windows.h>
#include <dshow.h>

#include <initguid.h>

// The qedit interface identifiers; the two CLSIDs live in strmiids.
#include "tests/support/guids.h"
