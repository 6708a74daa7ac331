/*
 * Converts between a capture pin's media types and "WxH@FPS:SUBTYPE" text, and sets a chosen type
 * on the pin. ParseFormatChoice fills a FormatChoice, which ChooseFormat compares through Matches
 * with the pin's capability list and then with its current format. ListFormats walks the same list
 * and returns its entries as FormatText words them. VideoInfo guards the format block for these
 * functions, so a type with another kind of block never matches and is shown as a fixed note.
 * StreamConfigOf finds an interface that ListFormats and ChooseFormat can work on.
 */
#include "formats.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

#include "recorder.h"

namespace {

// Null unless the type carries a whole VIDEOINFOHEADER. The pointer leads into mt's own block, so
// it is valid only while that block is.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER) || !mt.pbFormat)
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

// Compares size and subtype only; ChooseFormat deals with the rate. The height is compared without
// its sign, so a top-down -480 matches 480.
bool Matches(const AM_MEDIA_TYPE& mt, const FormatChoice& c) {
  const VIDEOINFOHEADER* v = VideoInfo(mt);
  if (!v || v->bmiHeader.biWidth != c.nWidth || std::labs(v->bmiHeader.biHeight) != c.nHeight)
    return false;
  if (!c.strSubtype.empty() && _wcsicmp(SubtypeName(mt.subtype, v->bmiHeader.biCompression).c_str(),
                                        c.strSubtype.c_str()) != 0)
    return false;
  return true;
}

}  // namespace

bool ParseFormatChoice(const std::wstring& text, FormatChoice* pChoice) {
  FormatChoice c;
  std::wstring rest = text;
  // The optional parts are cut off from the right: "640x480@30:YUY2" gives YUY2, then 30, and
  // leaves "640x480" for the size.
  const size_t colon = rest.find(L':');
  if (colon != std::wstring::npos) {
    c.strSubtype = rest.substr(colon + 1);
    rest.resize(colon);
    if (c.strSubtype.empty()) return false;
  }
  const size_t at = rest.find(L'@');
  if (at != std::wstring::npos) {
    wchar_t* end = nullptr;
    c.dFps = wcstod(rest.c_str() + at + 1, &end);
    // A bare "@" reads as 0 and is refused here, so 0 keeps its meaning of any rate.
    if (*end || !std::isfinite(c.dFps) || c.dFps <= 0 || c.dFps > 1000) return false;
    rest.resize(at);
  }
  wchar_t* end = nullptr;
  c.nWidth = wcstol(rest.c_str(), &end, 10);
  if (*end != L'x' && *end != L'X') return false;
  c.nHeight = wcstol(end + 1, &end, 10);
  if (*end || c.nWidth <= 0 || c.nHeight <= 0 || c.nWidth > 16384 || c.nHeight > 16384)
    return false;
  *pChoice = c;
  return true;
}

std::wstring FormatText(const AM_MEDIA_TYPE& mt) {
  const VIDEOINFOHEADER* v = VideoInfo(mt);
  if (!v) return L"(not a VIDEOINFOHEADER)";
  wchar_t text[96];
  const double fps = v->AvgTimePerFrame > 0 ? 1e7 / static_cast<double>(v->AvgTimePerFrame) : 0;
  // An interval of 333333 gives 30.00003 fps, which rounding to three decimals prints as 30.
  std::swprintf(text, 96, L"%ldx%ld@%g:%ls", v->bmiHeader.biWidth, std::labs(v->bmiHeader.biHeight),
                std::round(fps * 1000) / 1000,
                SubtypeName(mt.subtype, v->bmiHeader.biCompression).c_str());
  return text;
}

std::vector<std::wstring> ListFormats(IAMStreamConfig* pConfig) {
  std::vector<std::wstring> out;
  int count = 0, size = 0;
  if (SUCCEEDED(pConfig->GetNumberOfCapabilities(&count, &size)) && count > 0 &&
      size >= static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS))) {
    std::vector<BYTE> caps(static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
      CMediaTypePtr mt;
      if (pConfig->GetStreamCaps(i, mt.Put(), caps.data()) == S_OK && mt.Get())
        out.push_back(FormatText(*mt.Get()));
    }
  }
  if (out.empty()) {
    CMediaTypePtr mt;
    if (SUCCEEDED(pConfig->GetFormat(mt.Put())) && mt.Get()) out.push_back(FormatText(*mt.Get()));
  }
  return out;
}

HRESULT ChooseFormat(IAMStreamConfig* pConfig, const FormatChoice& choice,
                     CMediaTypePtr* pmtChosen) {
  int count = 0, size = 0;
  HRESULT hr = pConfig->GetNumberOfCapabilities(&count, &size);
  // The buffer is read as a VIDEO_STREAM_CONFIG_CAPS below, so a smaller reported size skips the
  // list.
  if (SUCCEEDED(hr) && count > 0 && size >= static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS))) {
    std::vector<BYTE> caps(static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
      CMediaTypePtr candidate;
      if (pConfig->GetStreamCaps(i, candidate.Put(), caps.data()) != S_OK || !candidate.Get() ||
          !Matches(*candidate.Get(), choice))
        continue;
      AM_MEDIA_TYPE* mt = candidate.Get();
      VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
      const VIDEO_STREAM_CONFIG_CAPS* vc =
          reinterpret_cast<const VIDEO_STREAM_CONFIG_CAPS*>(caps.data());
      if (choice.dFps > 0) {
        // 30 fps gives 333333 units of 100 ns. The range test allows one unit either way, so a
        // minimum of 333334 still accepts it.
        const LONGLONG want = static_cast<LONGLONG>(std::llround(1e7 / choice.dFps));
        // A rate outside the capability's range is no match.
        if ((vc->MinFrameInterval > 0 && want < vc->MinFrameInterval - 1) ||
            (vc->MaxFrameInterval > 0 && want > vc->MaxFrameInterval + 1))
          continue;
        v->AvgTimePerFrame = want;
      }
      hr = pConfig->SetFormat(mt);
      if (FAILED(hr)) return hr;
      return pConfig->GetFormat(pmtChosen->Put());
    }
  }
  // No list: the current format, when it is the one asked for.
  CMediaTypePtr current;
  // Also reached when the list had entries but none matched. The rate is only compared here,
  // within 1 percent, and not changed: 29.97 passes for 30.
  if (SUCCEEDED(pConfig->GetFormat(current.Put())) && current.Get() &&
      Matches(*current.Get(), choice)) {
    const VIDEOINFOHEADER* v = VideoInfo(*current.Get());
    if (choice.dFps <= 0 ||
        (v->AvgTimePerFrame > 0 &&
         std::fabs(1e7 / v->AvgTimePerFrame - choice.dFps) < 0.01 * choice.dFps)) {
      hr = pConfig->SetFormat(current.Get());
      if (FAILED(hr)) return hr;
      return pConfig->GetFormat(pmtChosen->Put());
    }
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

ComPtr<IAMStreamConfig> StreamConfigOf(IBaseFilter* pFilter) {
  ComPtr<IAMStreamConfig> config;
  ComPtr<IEnumPins> pins;
  if (FAILED(pFilter->EnumPins(&pins))) return config;
  ComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_OUTPUT &&
        SUCCEEDED(pin->QueryInterface(IID_IAMStreamConfig, config.out())))
      return config;
  }
  return config;
}
