#pragma once
// What the sources read of their pin's current media type.

#include "sources/pin_port.h"

#include <windows.h>

struct tagVIDEOINFOHEADER;

// The VIDEOINFOHEADER of the pin's current type, or null when it has no such format block.
// Read under the port's SourceLock.
const tagVIDEOINFOHEADER* PinVideoInfo(const IPinPort& port);
