#pragma once
// Creates the frame source that a selector names.

#include <windows.h>

class CStreamImp;
class CVidStream;

// The source for a camera index 0-9, SOURCE_FILE, SOURCE_SCREEN or SOURCE_FEED (the pin's
// feed name); NULL for any other
// selector or when the source cannot be allocated. *phr carries the constructor's verdict.
CStreamImp* CreateFrameSource(DWORD nSelector, CVidStream* pPin, HRESULT* phr);

// Tests put sources of their own behind the selectors; NULL restores the real ones.
using FrameSourceFactory = CStreamImp* (*)(DWORD nSelector, CVidStream* pPin, HRESULT* phr);
FrameSourceFactory SetFrameSourceFactory(FrameSourceFactory factory);
