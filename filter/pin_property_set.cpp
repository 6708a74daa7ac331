// IKsPropertySet: the pin category can be read, never written.

#include "filter/corvacap.h"
#include "filter/vid_stream.h"

namespace {
constexpr DWORD kKsPropertySupportGet = 1;
}

STDMETHODIMP CVidStream::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CVidStream::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                             DWORD cbPropData, DWORD* pcbReturned) {
  if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // Either pointer may be null, not both: without a data buffer the call only reports the size.
  if (!pPropData && !pcbReturned) return E_POINTER;
  // Written before the buffer is measured, so a caller refused for a buffer that is too small
  // still learns the size needed.
  if (pcbReturned) *pcbReturned = sizeof(GUID);
  if (!pPropData) return S_OK;
  if (cbPropData < sizeof(GUID)) return E_UNEXPECTED;
  *static_cast<GUID*>(pPropData) = PIN_CATEGORY_CAPTURE;
  return S_OK;
}

STDMETHODIMP CVidStream::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
  if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // The mask is optional: with a null pointer, S_OK alone tells the caller that the category is
  // supported.
  if (pTypeSupport) *pTypeSupport = kKsPropertySupportGet;
  return S_OK;
}
