// The driver's dialogs, shown through the pin: a format chosen in the camera's format dialog
// becomes the pin's type and reconnects it.

#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

HRESULT CVidStream::ShowDialog(int iDialog, HWND hwnd) {
  HRESULT hr;
  {
    CAutoLock lock(&m_csSource);
    hr = Source() ? Source()->ShowDialog(iDialog, hwnd) : VFW_E_NOT_FOUND;
  }
  if (hr != S_OK || iDialog != kDialogFormat) return hr;

  CMediaType mt;
  {
    CAutoLock lock(&m_csSource);
    const GUID previous = *m_mt.Type();
    m_mt.SetType(&GUID_NULL);
    hr = GetMediaType(&mt);
    m_mt.SetType(&previous);
  }
  if (FAILED(hr)) return hr;
  if (IsConnected()) {
    hr = GetConnected()->QueryAccept(&mt);
    if (hr != S_OK) return hr;
  }
  hr = SetMediaType(&mt);
  if (hr == S_OK) ReconnectDownstream(TRUE);
  return hr;
}
