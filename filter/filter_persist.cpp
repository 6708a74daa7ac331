// The filter's persistence: the two ways of being loaded (from a device moniker's property
// bag, from a saved graph's stream). Loading creates the pin.

#include "control/codec/ctrl_messages.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

STDMETHODIMP CCorvaCap::InitNew() {
  CAutoLock lock(&m_cStateLock);
  return m_pPin ? HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED) : S_OK;
}

STDMETHODIMP CCorvaCap::Load(IPropertyBag*, IErrorLog*) {
  CAutoLock lock(&m_cStateLock);
  if (m_pPin) return E_UNEXPECTED;
  m_nDeviceIndex = 0;
  HRESULT hr = S_OK;
  CreatePin(&hr);
  return hr;
}

STDMETHODIMP CCorvaCap::Save(IPropertyBag*, BOOL, BOOL) { return E_NOTIMPL; }

HRESULT CCorvaCap::WriteToStream(IStream* pStream) {
  CheckPointer(pStream, E_POINTER);
  const INT32 index = m_nDeviceIndex;
  return pStream->Write(&index, sizeof(index), nullptr);
}

HRESULT CCorvaCap::ReadFromStream(IStream* pStream) {
  CheckPointer(pStream, E_POINTER);
  CAutoLock lock(&m_cStateLock);
  if (m_pPin) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  INT32 index = 0;
  ULONG read = 0;
  HRESULT hr = pStream->Read(&index, sizeof(index), &read);
  if (FAILED(hr)) return hr;
  // A stream cut short holds no device index; loading it would invent one.
  if (read != sizeof(index)) return VFW_E_INVALID_FILE_FORMAT;
  m_nDeviceIndex = index;
  CreatePin(&hr);
  return hr;
}

int CCorvaCap::SizeMax() { return sizeof(INT32); }
