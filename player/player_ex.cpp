#include "player/player_ex.h"

#include "dshow/com_ptr.h"
#include "player/player_trace.h"
#include "player/still_source.h"

#include <new>

namespace {

const char kRenderFileFailed[] = "FAILED(hr=0x%x) in m_pGB->RenderFile(lpwstrFile, NULL)\n";

// What the graph manager must not be handed: a path that names nothing (its file reader
// keeps a thread and megabytes for every such attempt), a directory, an empty file.
HRESULT CheckPlayable(const WCHAR* pwszFile) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(pwszFile, GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
               ? HRESULT_FROM_WIN32(error)
               : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return VFW_E_INVALID_FILE_FORMAT;
  if (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) return VFW_E_INVALID_FILE_FORMAT;
  return S_OK;
}

}  // namespace

HRESULT FindNthPin(IBaseFilter* pFilter, PIN_DIRECTION dir, int n, IPin** ppPin) {
  *ppPin = nullptr;
  IEnumPins* pins = nullptr;
  HRESULT hr = pFilter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  IPin* pin = nullptr;
  while (!*ppPin && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION pinDir = static_cast<PIN_DIRECTION>(-1);
    pin->QueryDirection(&pinDir);
    if (pinDir == dir) {
      if (n == 0) {
        *ppPin = pin;
        continue;
      }
      --n;
    }
    pin->Release();
  }
  pins->Release();
  return *ppPin ? S_OK : E_FAIL;
}

CPlayerEx::CPlayerEx() {
  HRESULT hr = S_OK;
  m_pRenderer = new (std::nothrow) CTransRenderer(TEXT("Video Trans Renderer"), nullptr, &hr);
  if (m_pRenderer) m_pRenderer->AddRef();
}

CPlayerEx::~CPlayerEx() { SafeRelease(m_pRenderer); }

void CPlayerEx::SetCallback(void* pContext, SampleCallback pfnCallback) {
  if (m_pRenderer) m_pRenderer->SetCallback(pContext, pfnCallback);
}

HRESULT CPlayerEx::RenderFile(const WCHAR* pwszFile) {
  // Pictures enter through our own source; everything else through the graph manager. An
  // empty path names the start-up picture built into the module.
  HRESULT hr = S_OK;
  const bool builtIn = !pwszFile[0];
  if (!builtIn) hr = CheckPlayable(pwszFile);
  if (FAILED(hr)) {
    PlayerTrace(kRenderFileFailed, hr);
    return hr;
  }
  // A picture that WIC knows but refused goes no further: the graph manager's own decoders
  // would try it again without the size limit, and a picture too large for the address
  // space aborts the process inside them.
  HRESULT hrPicture = S_FALSE;
  CStillSource* still = builtIn ? CStillSource::CreateStartupPicture()
                                : CStillSource::CreateFromFile(pwszFile, &hrPicture);
  if (FAILED(hrPicture)) {
    hr = hrPicture == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                 hrPicture == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
             ? VFW_E_INVALID_FILE_FORMAT
             : hrPicture;
  } else if (still) {
    hr = m_pGB->AddFilter(still, L"Still Picture");
    if (SUCCEEDED(hr)) {
      IPin* out = nullptr;
      hr = FindNthPin(still, PINDIR_OUTPUT, 0, &out);
      if (SUCCEEDED(hr)) {
        hr = m_pGB->Render(out);
        out->Release();
      }
    }
    still->Release();
  } else if (builtIn) {
    hr = E_FAIL;
  } else {
    hr = m_pGB->RenderFile(pwszFile, nullptr);
  }
  if (FAILED(hr)) {
    PlayerTrace(kRenderFileFailed, hr);
    return hr;
  }

  IEnumFilters* filters = nullptr;
  hr = m_pGB->EnumFilters(&filters);
  if (FAILED(hr)) {
    PlayerTrace("FAILED(hr=0x%x) in m_pGB->EnumFilters(&pEnumFilter)\n", hr);
    return hr;
  }
  IPin* videoOut = nullptr;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    IPin* pin = nullptr;
    IPin* in = nullptr;
    IPin* upstream = nullptr;
    AM_MEDIA_TYPE mt = {};
    bool haveType = false;
    if (SUCCEEDED(FindNthPin(filter, PINDIR_OUTPUT, 0, &pin))) {
      // Not a renderer.
    } else if (SUCCEEDED(FindNthPin(filter, PINDIR_INPUT, 0, &in)) &&
               SUCCEEDED(in->ConnectedTo(&upstream)) && upstream &&
               SUCCEEDED(in->ConnectionMediaType(&mt))) {
      haveType = true;
      if (mt.majortype == MEDIATYPE_Video) {
        upstream->Disconnect();
        in->Disconnect();
        if (!videoOut) {
          videoOut = upstream;
          videoOut->AddRef();
        }
      }
    }
    if (haveType) FreeMediaType(mt);
    SafeRelease(upstream);
    SafeRelease(in);
    SafeRelease(pin);
    filter->Release();
    filter = nullptr;
  }
  filters->Release();

  hr = m_pRenderer ? m_pGB->AddFilter(m_pRenderer, L"Renderer") : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    PlayerTrace("FAILED(hr=0x%x) in m_pGB->AddFilter(m_pRenderer, L\"Renderer\")\n", hr);
    SafeRelease(videoOut);
    return hr;
  }
  IPin* rendererIn = m_pRenderer->GetPin(0);
  hr = videoOut && rendererIn ? m_pGB->Connect(videoOut, rendererIn) : E_FAIL;
  if (FAILED(hr)) {
    PlayerTrace("FAILED(hr=0x%x) in m_pGB->Connect(pVideoOut, pIn)\n", hr);
    SafeRelease(videoOut);
    return hr;
  }
  SafeRelease(videoOut);
  // The graph manager's own video renderer stays in the graph, unconnected: its window must
  // not open on the user's desktop when the graph plays.
  if (m_pVW) {
    m_pVW->put_AutoShow(OAFALSE);
    m_pVW->put_Visible(OAFALSE);
  }
  return S_OK;
}
