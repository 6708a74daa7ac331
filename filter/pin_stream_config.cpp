// IAMStreamConfig on the capture pin: the format is read and set here, and the current
// source's capability list is read.

#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

#include <cstring>

// A type set is fixed even when it is the one in force already: from then on the pin offers it
// alone, as a camera does.
STDMETHODIMP CVidStream::SetFormat(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  if (!FilterStopped()) return E_UNEXPECTED;

  CMediaType proposed;
  HRESULT hr = Normalised(*pmt, &proposed);
  if (FAILED(hr)) return hr;
  hr = CheckMediaType(&proposed);
  if (hr != S_OK) return hr;
  if (IsConnected() && GetConnected()->QueryAccept(&proposed) != S_OK) return E_INVALIDARG;
  hr = SetMediaType(&proposed);
  if (hr == S_OK) hr = m_mtFixed.Set(m_mt);
  if (hr == S_OK) {
    m_bFormatSet = TRUE;
    ReconnectDownstream(TRUE);
  }
  return hr;
}

STDMETHODIMP CVidStream::GetFormat(AM_MEDIA_TYPE** ppmt) {
  CheckPointer(ppmt, E_POINTER);
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  *ppmt = mt;
  if (!mt) return E_OUTOFMEMORY;
  ZeroMemory(mt, sizeof(*mt));

  CMediaType current;
  HRESULT hr = GetMediaType(&current);
  if (hr == S_OK) hr = CopyMediaType(mt, &current);
  if (hr != S_OK) {
    CoTaskMemFree(mt);
    *ppmt = nullptr;
  }
  return hr;
}

STDMETHODIMP CVidStream::GetNumberOfCapabilities(int* piCount, int* piSize) {
  CheckPointer(piCount, E_POINTER);
  CheckPointer(piSize, E_POINTER);
  CAutoLock lock(&m_csSource);
  *piCount = Source() ? Source()->CapabilityCount() : 0;
  *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CVidStream::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  // An index past the list is answered before the pointers are looked at, as cameras do.
  if (ppmt) *ppmt = nullptr;
  if (iIndex < 0) return E_INVALIDARG;
  CAutoLock lock(&m_csSource);
  if (!Source() || iIndex >= Source()->CapabilityCount()) return S_FALSE;
  CheckPointer(ppmt, E_POINTER);
  CheckPointer(pSCC, E_POINTER);
  CMediaType mt;
  VIDEO_STREAM_CONFIG_CAPS caps;
  HRESULT hr = Source()->GetCapability(iIndex, &mt, &caps);
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE* out = CreateMediaType(&mt);
  if (!out) return E_OUTOFMEMORY;
  memcpy(pSCC, &caps, sizeof(caps));
  *ppmt = out;
  return S_OK;
}

void CVidStream::ReconnectDownstream(BOOL bReconnect) {
  if (!bReconnect || !IsConnected() || !m_pFilter->GetFilterGraph()) return;
  IFilterGraph* graph = m_pFilter->GetFilterGraph();
  CMediaType mt;
  if (FAILED(GetMediaType(&mt))) return;
  IPin* peer = GetConnected();
  if (peer->QueryAccept(&mt) == S_OK) {
    graph->Reconnect(this);
    return;
  }
  peer->AddRef();
  graph->Disconnect(peer);
  graph->Disconnect(this);
  IGraphBuilder* builder = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)))) {
    builder->Connect(this, peer);
    builder->Release();
  }
  peer->Release();
}
