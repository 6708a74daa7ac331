// Identifiers of platform classes that the mingw-w64 headers do not declare.
#pragma once

#include <windows.h>

#include <qedit.h>

extern "C" const CLSID CLSID_SampleGrabber;  // {C1F400A0-3F08-11D3-9F0B-006008039E37}
extern "C" const CLSID CLSID_NullRenderer;   // {C1F400A4-3F08-11D3-9F0B-006008039E37}
