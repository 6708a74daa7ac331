// IAMVfwCaptureDialogs of the filter: a camera's driver dialogs.

#include "filter/corvacap.h"
#include "filter/vid_stream.h"

// Dialogs exist only for a camera; every question before the pin exists is refused.
STDMETHODIMP CCorvaCap::HasDialog(int iDialog) {
  if (!m_pPin) return E_UNEXPECTED;
  return m_pPin->HasDialog(iDialog);
}

STDMETHODIMP CCorvaCap::ShowDialog(int iDialog, HWND hwnd) {
  if (m_State != State_Stopped || !m_pPin) return E_UNEXPECTED;
  return m_pPin->ShowDialog(iDialog, hwnd);
}

STDMETHODIMP CCorvaCap::SendDriverMessage(int, int, long, long) { return E_NOTIMPL; }
