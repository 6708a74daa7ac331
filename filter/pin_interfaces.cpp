// The interfaces by which applications recognise the pin as a capture pin.

#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

namespace {
constexpr DWORD kKsPropertySupportGet = 1;
}

STDMETHODIMP CVidStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMVideoCompression)
    return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
  if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
  if (riid == IID_IAMBufferNegotiation)
    return GetInterface(static_cast<IAMBufferNegotiation*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// The pin is found by its name, not by the number that the source-stream base answers.
STDMETHODIMP CVidStream::QueryId(LPWSTR* Id) { return CBasePin::QueryId(Id); }

STDMETHODIMP CVidStream::Notify(IBaseFilter*, Quality) { return S_OK; }

// IKsPropertySet: the pin category can be read, never written.
STDMETHODIMP CVidStream::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CVidStream::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                             DWORD cbPropData, DWORD* pcbReturned) {
  if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!pPropData && !pcbReturned) return E_POINTER;
  if (pcbReturned) *pcbReturned = sizeof(GUID);
  if (!pPropData) return S_OK;
  if (cbPropData < sizeof(GUID)) return E_UNEXPECTED;
  *static_cast<GUID*>(pPropData) = PIN_CATEGORY_CAPTURE;
  return S_OK;
}

STDMETHODIMP CVidStream::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
  if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (pTypeSupport) *pTypeSupport = kKsPropertySupportGet;
  return S_OK;
}

// IAMDroppedFrames: the frame queue's counters as they stand.
STDMETHODIMP CVidStream::GetNumDropped(LONG* plDropped) {
  CheckPointer(plDropped, E_POINTER);
  *plDropped = Counts().nDropped;
  return S_OK;
}

STDMETHODIMP CVidStream::GetNumNotDropped(LONG* plNotDropped) {
  CheckPointer(plNotDropped, E_POINTER);
  *plNotDropped = Counts().nDelivered;
  return S_OK;
}

STDMETHODIMP CVidStream::GetDroppedInfo(LONG, LONG*, LONG*) { return E_NOTIMPL; }

STDMETHODIMP CVidStream::GetAverageFrameSize(LONG* plAverageSize) {
  CheckPointer(plAverageSize, E_POINTER);
  const FrameCounts counts = Counts();
  const ULONG delivered = static_cast<ULONG>(counts.nDelivered);
  *plAverageSize =
      delivered ? static_cast<LONG>(counts.llBytesDelivered / static_cast<LONGLONG>(delivered)) : 0;
  return S_OK;
}

// IAMBufferNegotiation: a suggestion for the next connection.
STDMETHODIMP CVidStream::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) {
  CheckPointer(pprop, E_POINTER);
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  m_SuggestedProps = *pprop;
  return S_OK;
}

STDMETHODIMP CVidStream::GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) {
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  if (!IsConnected()) return E_UNEXPECTED;
  CheckPointer(pprop, E_POINTER);
  *pprop = m_ActualProps;
  return S_OK;
}

// IAMVideoCompression: the source's identity; no compression setting is supported.
STDMETHODIMP CVidStream::GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription,
                                 int* pcbDescription, LONG* pDefaultKeyFrameRate,
                                 LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                                 LONG* pCapabilities) {
  CAutoLock lock(&m_csSource);
  if (!m_pSource) return VFW_E_NOT_FOUND;
  return m_pSource->GetInfo(pszVersion, pcbVersion, pszDescription, pcbDescription,
                            pDefaultKeyFrameRate, pDefaultPFramesPerKey, pDefaultQuality,
                            pCapabilities);
}

STDMETHODIMP CVidStream::put_KeyFrameRate(LONG) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::get_KeyFrameRate(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::put_PFramesPerKeyFrame(LONG) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::get_PFramesPerKeyFrame(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::put_Quality(double) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::get_Quality(double*) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::put_WindowSize(DWORDLONG) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::get_WindowSize(DWORDLONG*) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::OverrideKeyFrame(LONG) { return E_NOTIMPL; }
STDMETHODIMP CVidStream::OverrideFrameSize(LONG, LONG) { return E_NOTIMPL; }
