/*
 * Gives frame sources their default answers and the gate that stands between a source and its pin.
 * A frame delivered through the source's port reaches the pin at once when the gate is open, is
 * dropped when it is held, and makes Passes ask the pin's TakeOver when it is offered. SetGate may
 * move the gate from another thread meanwhile, so Passes changes it by compare-and-exchange alone.
 * The remaining defaults suit a source without dialogs, play position or events.
 */
#include "sources/stream_imp.h"

#include "dshow/streams.h"
#include "sources/pin_format.h"

#include <cstring>
#include <cwchar>

namespace {

const WCHAR kFriendlyName[] = L"Corvane虚拟摄像头";
const WCHAR kVersion[] = L"Version 1.40";

// Copies src into a caller's buffer of cb bytes and reports the bytes src needs.
void CopyInfoString(const WCHAR* src, WCHAR* dst, int* pcb) {
  if (!pcb) return;
  // Two bytes a character and the closing null: "Version 1.40" has 12 characters and needs 26
  // bytes.
  const int needed = static_cast<int>(2 * (wcslen(src) + 1));
  if (dst) {
    // Whole characters only. With *pcb at 10 the capacity is 5, so "Vers" and a null are written,
    // and *pcb still comes back as 26.
    const int capacity = *pcb / 2;
    if (capacity > 0) {
      int n = static_cast<int>(wcslen(src));
      if (n > capacity - 1) n = capacity - 1;
      wmemcpy(dst, src, n);
      dst[n] = L'\0';
    }
  }
  *pcb = needed;
}

}  // namespace

// Derived sources get the gate's address as m_pPort, not the pin's, so their frames cannot go
// round it.
CStreamImp::CStreamImp(IPinPort* pPort) : m_Port(pPort, this), m_pPort(&m_Port) {
  wcsncpy(m_szDescription, kFriendlyName, 79);
  m_szDescription[79] = L'\0';
  wcsncpy(m_szVersion, kVersion, 39);
  m_szVersion[39] = L'\0';
}

CStreamImp::~CStreamImp() = default;

bool CStreamImp::CGatePort::Passes() {
  const LONG gate = m_lGate;
  if (gate == static_cast<LONG>(Gate::kOpen)) return true;
  if (gate == static_cast<LONG>(Gate::kHeld)) return false;
  // One frame asks; the others wait for its answer by finding the gate open or held.
  if (InterlockedCompareExchange(&m_lGate, static_cast<LONG>(Gate::kHeld),
                                 static_cast<LONG>(Gate::kOffered)) !=
      static_cast<LONG>(Gate::kOffered))
    return m_lGate == static_cast<LONG>(Gate::kOpen);
  // The gate already stands at held here, so after a refusal later frames are dropped until
  // SetGate moves it.
  if (!m_pPin->TakeOver(m_pOwner)) return false;
  // Changes nothing when the gate was already opened during TakeOver.
  InterlockedCompareExchange(&m_lGate, static_cast<LONG>(Gate::kOpen),
                             static_cast<LONG>(Gate::kHeld));
  return true;
}

void CStreamImp::FixChoice(DWORD nSelector, const char* pszPlayFile) {
  m_Port.m_nSelector = nSelector;
  const char* file = pszPlayFile ? pszPlayFile : "";
  strncpy(m_Port.m_szPlayFile, file, sizeof(m_Port.m_szPlayFile) - 1);
  m_Port.m_szPlayFile[sizeof(m_Port.m_szPlayFile) - 1] = '\0';
  // Set last: it switches SourceSelector and PlayFile from the pin's values to the copies above.
  m_Port.m_bFixed = true;
}

HRESULT CStreamImp::GetInfo(WCHAR* pszVersion, int* pcbVersion, WCHAR* pszDescription,
                            int* pcbDescription, long* pDefaultKeyFrameRate,
                            long* pDefaultPFramesPerKey, double* pDefaultQuality,
                            long* pCapabilities) {
  if (pCapabilities) *pCapabilities = 0;
  if (pDefaultKeyFrameRate) *pDefaultKeyFrameRate = 0;
  if (pDefaultPFramesPerKey) *pDefaultPFramesPerKey = 0;
  if (pDefaultQuality) *pDefaultQuality = 0.0;
  CopyInfoString(m_szVersion, pszVersion, pcbVersion);
  CopyInfoString(m_szDescription, pszDescription, pcbDescription);
  return S_OK;
}

// One kind at a time: a combination such as 3 is E_INVALIDARG.
HRESULT CStreamImp::HasDialog(int iDialog) {
  switch (iDialog) {
    case kDialogSource:
      return m_bHasSourceDlg ? S_OK : S_FALSE;
    case kDialogFormat:
      return m_bHasFormatDlg ? S_OK : S_FALSE;
    case kDialogDisplay:
      return m_bHasDisplayDlg ? S_OK : S_FALSE;
    default:
      return E_INVALIDARG;
  }
}

// A source that sets one of the m_bHas flags must override this too, or its dialog answers E_FAIL.
HRESULT CStreamImp::ShowDialog(int iDialog, HWND) {
  switch (iDialog) {
    case kDialogSource:
    case kDialogFormat:
    case kDialogDisplay:
      return E_FAIL;
    default:
      return E_INVALIDARG;
  }
}

HRESULT CStreamImp::GetDuration(LONGLONG*) { return E_NOTIMPL; }

HRESULT CStreamImp::GetPosition(LONGLONG*) { return E_NOTIMPL; }

HRESULT CStreamImp::SetPosition(REFERENCE_TIME) { return E_NOTIMPL; }

HRESULT CStreamImp::SetRate(double) { return E_NOTIMPL; }

void CStreamImp::HandleEvents(BOOL* pbComplete) {
  if (pbComplete) *pbComplete = FALSE;
}

void CStreamImp::SetArea(int, BOOL, HWND, const RECT*) {}

void CStreamImp::SetSound(BOOL) {}

HRESULT CStreamImp::CheckMediaType(const CMediaType* pmt) {
  return pmt && IsListedVideoType(*pmt) ? S_OK : E_INVALIDARG;
}

HRESULT CStreamImp::GetMediaType(CMediaType* pmt) { return SetDefaultVideoType(pmt); }

int CStreamImp::CapabilityCount() { return VideoCapabilityCount(); }

HRESULT CStreamImp::GetCapability(int iIndex, CMediaType* pmt, VIDEO_STREAM_CONFIG_CAPS* pCaps) {
  return GetVideoCapability(iIndex, pmt, pCaps);
}

HRESULT SetDefaultVideoType(CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return kDefaultVideoFormat.MakeType(pmt);
}

void CStreamImp::Describe(Showing*) {}

void CStreamImp::SetFileFit(DWORD, BOOL) {}

bool CStreamImp::ShowInstead(const char*, DWORD) { return false; }
