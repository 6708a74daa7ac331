// IAMStreamConfig on the capture pin: the format is read and set here, no capability list.

#include "filter/corvacap.h"
#include "filter/vid_stream.h"

#include <cstring>

namespace {

// Equal types: the same major type, subtype, format type and format block, byte for byte.
bool SameFormat(const CMediaType& a, const AM_MEDIA_TYPE& b) {
  // The block lengths are compared before memcmp runs, so it reads a.cbFormat bytes that both
  // sides claim to have. Two empty blocks are equal whatever their pointers hold.
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         a.cbFormat == b.cbFormat &&
         (a.cbFormat == 0 ||
          (a.pbFormat && b.pbFormat && memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0));
}

}  // namespace

STDMETHODIMP CVidStream::SetFormat(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  if (!FilterStopped()) return E_UNEXPECTED;

  CMediaType current;
  // Setting the format already in use succeeds here, without a new check, a change to m_bFormatSet
  // or a reconnect.
  if (GetMediaType(&current) == S_OK && SameFormat(current, *pmt)) return S_OK;

  const CMediaType proposed(*pmt);
  HRESULT hr = CheckMediaType(&proposed);
  if (hr != S_OK) return hr;
  // The connected peer is asked before SetMediaType, so its refusal leaves the pin's format as it
  // was.
  if (IsConnected() && GetConnected()->QueryAccept(pmt) != S_OK) return E_INVALIDARG;
  hr = SetMediaType(&proposed);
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
  // Any result but S_OK, other success codes included, frees the structure and hands back null. On
  // S_OK the caller owns both the structure and its format block.
  if (hr != S_OK) {
    CoTaskMemFree(mt);
    *ppmt = nullptr;
  }
  return hr;
}

STDMETHODIMP CVidStream::GetNumberOfCapabilities(int* piCount, int* piSize) {
  CheckPointer(piCount, E_POINTER);
  CheckPointer(piSize, E_POINTER);
  *piCount = 0;
  *piSize = 0;
  return S_OK;
}

STDMETHODIMP CVidStream::GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) { return E_NOTIMPL; }
