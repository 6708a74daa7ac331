// IAMVideoCompression: the source's identity; no compression setting is supported.

#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

// Hands a request for version, description and default figures to the source now shown, and
// answers the compression setters and getters below with a plain refusal.
STDMETHODIMP CVidStream::GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription,
                                 int* pcbDescription, LONG* pDefaultKeyFrameRate,
                                 LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                                 LONG* pCapabilities) {
  // Held until the source has answered: a switch on the worker unhooks the old source under this
  // same lock before it is closed or deleted.
  CAutoLock lock(&m_csSource);
  // Without a source no out parameter is written.
  if (!Source()) return VFW_E_NOT_FOUND;
  return Source()->GetInfo(pszVersion, pcbVersion, pszDescription, pcbDescription,
                           pDefaultKeyFrameRate, pDefaultPFramesPerKey, pDefaultQuality,
                           pCapabilities);
}

// From here on the getters leave their out parameters untouched, so a caller must go by the result
// code.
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
