#pragma once
// What the sources read of their pin's current media type.

#include <windows.h>

class CMediaType;
class CVidStream;
struct tagVIDEOINFOHEADER;

// The pin's connection type (kept in a protected member of the pin's base class).
const CMediaType& PinMediaType(const CVidStream& pin);

// The VIDEOINFOHEADER of the pin's current type, or null when it has no such format block.
const tagVIDEOINFOHEADER* PinVideoInfo(const CVidStream& pin);
