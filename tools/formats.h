// The formats a capture pin offers through IAMStreamConfig, and the choice of one by a
// "WxH@FPS:SUBTYPE" text.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "com_ptr.h"

struct FormatChoice {
  long nWidth = 0;
  long nHeight = 0;
  double dFps = 0;          // 0: any
  std::wstring strSubtype;  // empty: any; compared ignoring case
};

// "640x480@30:YUY2", "640x480", "640x480@30", "640x480:RGB24"; false when it is none.
bool ParseFormatChoice(const std::wstring& text, FormatChoice* pChoice);

// One format as "WxH@FPS:SUBTYPE".
std::wstring FormatText(const AM_MEDIA_TYPE& mt);

// Every format of the pin's capability list (its current format when the list is empty).
std::vector<std::wstring> ListFormats(IAMStreamConfig* pConfig);

// Sets the first format of the capability list that matches; S_OK, VFW_E_NO_ACCEPTABLE_TYPES
// when none does, or the pin's failure. *pmtChosen gets the type that was set.
HRESULT ChooseFormat(IAMStreamConfig* pConfig, const FormatChoice& choice,
                     CMediaTypePtr* pmtChosen);

// The IAMStreamConfig of the filter's first output pin that has one.
ComPtr<IAMStreamConfig> StreamConfigOf(IBaseFilter* pFilter);
