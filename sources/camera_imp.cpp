/*
 * Drives a Video for Windows capture window by messages and hands its frames to the pin. Questions
 * about formats, and the dialogs, use a window that EnsureWindow makes on first need and keeps in
 * m_hWndCap. Open replaces it with one that asks for the pin's buffers, then sends the driver the
 * pin's format. After Run, CaptureCallback finds the port in the window's user data and passes
 * each frame to AddFrame. A null m_hWndCap means that no driver is held, and SendCap then answers
 * 0.
 */
#include "sources/camera_imp.h"

#include "dshow/streams.h"
#include "sources/pin_format.h"

#include <cstddef>
#include <cstring>

namespace {

// Never null: SetCaptureWindowFactory puts capCreateCaptureWindowA back when it is given null.
CaptureWindowFactory g_createCaptureWindow = capCreateCaptureWindowA;

constexpr WORD kDefaultBuffers = 32;  // what the pin asks of an allocator
constexpr ULONG kMinFormatBlock = 1124;
constexpr size_t kHeaderOffset = offsetof(VIDEOINFOHEADER, bmiHeader);

// A message to a capture window that may have gone meanwhile: no window answers 0.
LRESULT SendCap(HWND hWnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
  return IsWindow(hWnd) ? SendMessageA(hWnd, msg, wParam, lParam) : 0;
}

// The header and colour table that a format block hands the driver, or 0 when the block
// is too short for them (the driver would read past its end).
DWORD FormatSizeWithin(const BYTE* pFormat, ULONG cbFormat) {
  if (!pFormat || cbFormat < sizeof(VIDEOINFOHEADER)) return 0;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pFormat);
  const DWORD size = CCameraImp::FormatSize(vih->bmiHeader);
  // Added in 64 bits, because FormatSize can answer MAXDWORD and a 32-bit sum would wrap to a
  // small number. A plain 24-bit header gives 40 + 48 = 88 bytes, just the length of a
  // VIDEOINFOHEADER, and passes.
  return static_cast<ULONGLONG>(size) + kHeaderOffset <= cbFormat ? size : 0;
}

}  // namespace

CaptureWindowFactory SetCaptureWindowFactory(CaptureWindowFactory factory) {
  const CaptureWindowFactory previous = g_createCaptureWindow;
  g_createCaptureWindow = factory ? factory : capCreateCaptureWindowA;
  return previous;
}

CCameraImp::CCameraImp(IPinPort* pPort) : CStreamImp(pPort) {}

CCameraImp::~CCameraImp() {
  if (m_hWndCap) DestroyCaptureWindow(m_hWndCap);
}

// Up to 8 bits a pixel, a biClrUsed of 0 means a full colour table: 8 bits give 40 + 4 * 256 =
// 1064 bytes. Deeper formats count only the colours they state. The sum is held to MAXDWORD, so an
// absurd biClrUsed fails the length check instead of wrapping past it.
DWORD CCameraImp::FormatSize(const BITMAPINFOHEADER& bih) {
  ULONGLONG size = bih.biSize;
  if (bih.biBitCount > 8 || bih.biClrUsed != 0)
    size += 4ull * bih.biClrUsed;
  else
    size += 4ull << bih.biBitCount;
  return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
}

ULONG CCameraImp::SampleSize(const BITMAPINFOHEADER& bih) {
  ULONGLONG size = bih.biSizeImage;
  if (size == 0) {
    // Multiplied in 64 bits before the cast. 320 x 240 at 24 bits gives 230400 + 1, which the
    // rounding below makes 230404. A negative height makes the product negative, so the sign is
    // dropped next.
    const LONG bits =
        static_cast<LONG>(static_cast<LONGLONG>(bih.biBitCount) * bih.biHeight * bih.biWidth / 8) +
        1;
    size = bits < 0 ? 0ull - static_cast<LONGLONG>(bits) : static_cast<ULONGLONG>(bits);
  }
  size = (size + 3) & ~3ull;
  return size > 0xFFFFFFFCull ? 0xFFFFFFFCu : static_cast<ULONG>(size);
}

// Null leaves nothing to clean up: a window that fails to connect is destroyed here.
HWND CCameraImp::CreateCaptureWindow(WORD nBuffers) {
  CAutoLock lock(&m_pPort->SourceLock());
  HWND hWnd = g_createCaptureWindow(nullptr, 0, 0, 0, 150, 150, nullptr, 0);
  if (!hWnd) return nullptr;
  if (!IsWindow(hWnd) || !SendMessageA(hWnd, WM_CAP_DRIVER_CONNECT, m_pPort->SourceSelector(), 0)) {
    DestroyWindow(hWnd);
    return nullptr;
  }

  CAPTUREPARMS parms = {};
  // The driver's present settings are read first, so that the fields not set below go back
  // unchanged.
  SendCap(hWnd, WM_CAP_GET_SEQUENCE_SETUP, sizeof(parms), reinterpret_cast<LPARAM>(&parms));
  parms.dwRequestMicroSecPerFrame = static_cast<DWORD>(m_pPort->FrameInterval());
  parms.fMakeUserHitOKToCapture = FALSE;
  // Lets the capture run on a thread of its own, so that Run returns while frames arrive. The
  // settings below keep keys, mouse buttons and a time limit from ending it.
  parms.fYield = TRUE;
  parms.wNumVideoRequested = nBuffers;
  parms.fCaptureAudio = FALSE;
  parms.vKeyAbort = 0;
  parms.fAbortLeftMouse = FALSE;
  parms.fAbortRightMouse = FALSE;
  parms.fLimitEnabled = FALSE;
  parms.fMCIControl = FALSE;
  SendCap(hWnd, WM_CAP_SET_SEQUENCE_SETUP, sizeof(parms), reinterpret_cast<LPARAM>(&parms));

  SendCap(hWnd, WM_CAP_SET_CALLBACK_VIDEOSTREAM, 0, reinterpret_cast<LPARAM>(CaptureCallback));
  SendCap(hWnd, WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(CaptureCallback));
  // CaptureCallback gets its port from here and ignores frames while it is null. The window holds
  // a bare pointer, so it must be destroyed before the port goes.
  SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_pPort));
  return hWnd;
}

// Disconnects first, while there is still a window to take the message. It does not clear
// m_hWndCap; callers that go on using the object must.
BOOL CCameraImp::DestroyCaptureWindow(HWND hWnd) {
  const LRESULT disconnected = SendCap(hWnd, WM_CAP_DRIVER_DISCONNECT);
  const BOOL destroyed = DestroyWindow(hWnd);
  return disconnected && destroyed;
}

LRESULT CALLBACK CCameraImp::CaptureCallback(HWND hWnd, LPVIDEOHDR pHdr) {
  auto* port = reinterpret_cast<IPinPort*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
  if (!port || !pHdr) return TRUE;
  port->AddFrame(pHdr);
  return TRUE;
}

BOOL CCameraImp::EnsureWindow() {
  if (!m_hWndCap) m_hWndCap = CreateCaptureWindow(0);
  return m_hWndCap != nullptr;
}

// Connects just long enough to read the driver's name, version and dialogs, then lets the driver
// go. It refuses to run while a window is held.
HRESULT CCameraImp::Init() {
  if (m_hWndCap) return E_INVALIDARG;
  m_hWndCap = CreateCaptureWindow(0);
  if (!m_hWndCap) return E_FAIL;

  char text[80] = {};
  SendCap(m_hWndCap, WM_CAP_DRIVER_GET_NAMEA, sizeof(text), reinterpret_cast<LPARAM>(text));
  text[sizeof(text) - 1] = '\0';
  if (!MultiByteToWideChar(CP_ACP, 0, text, -1, m_szDescription, 80)) m_szDescription[0] = L'\0';

  memset(text, 0, sizeof(text));
  SendCap(m_hWndCap, WM_CAP_DRIVER_GET_VERSIONA, sizeof(text), reinterpret_cast<LPARAM>(text));
  text[sizeof(text) - 1] = '\0';
  WCHAR version[80] = {};
  if (!MultiByteToWideChar(CP_ACP, 0, text, -1, version, 80)) version[0] = L'\0';
  // wcsncpy writes no terminator when the text has 39 characters or more, hence the next line.
  wcsncpy(m_szVersion, version, 39);
  m_szVersion[39] = L'\0';

  // Zeroed, so that a driver that does not answer counts as having no dialogs.
  CAPDRIVERCAPS caps = {};
  SendCap(m_hWndCap, WM_CAP_DRIVER_GET_CAPS, sizeof(caps), reinterpret_cast<LPARAM>(&caps));
  m_bHasSourceDlg = caps.fHasDlgVideoSource;
  m_bHasFormatDlg = caps.fHasDlgVideoFormat;
  m_bHasDisplayDlg = caps.fHasDlgVideoDisplay;

  DestroyCaptureWindow(m_hWndCap);
  m_hWndCap = nullptr;
  return S_OK;
}

HRESULT CCameraImp::ShowDialog(int iDialog, HWND) {
  if (!EnsureWindow()) return E_FAIL;
  UINT msg;
  switch (iDialog) {
    case kDialogSource:
      msg = WM_CAP_DLG_VIDEOSOURCE;
      break;
    case kDialogFormat:
      msg = WM_CAP_DLG_VIDEOFORMAT;
      break;
    case kDialogDisplay:
      msg = WM_CAP_DLG_VIDEODISPLAY;
      break;
    default:
      return E_INVALIDARG;
  }
  return IsWindow(m_hWndCap) && SendMessageA(m_hWndCap, msg, 0, 0) == 1 ? S_OK : E_FAIL;
}

// The driver is asked by setting the format, so a type that passes is also the driver's format
// from then on, and GetMediaType reports it.
HRESULT CCameraImp::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (!EnsureWindow()) return E_FAIL;
  if (!IsWindow(m_hWndCap)) return VFW_E_INVALIDMEDIATYPE;
  const DWORD size = FormatSizeWithin(pmt->Format(), pmt->FormatLength());
  if (!size) return VFW_E_INVALIDMEDIATYPE;
  BYTE* header = pmt->Format() + kHeaderOffset;
  return SendMessageA(m_hWndCap, WM_CAP_SET_VIDEOFORMAT, size, reinterpret_cast<LPARAM>(header)) ==
                 1
             ? S_OK
             : VFW_E_INVALIDMEDIATYPE;
}

HRESULT CCameraImp::GetMediaType(CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (!EnsureWindow()) return E_FAIL;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetFormatType(&FORMAT_VideoInfo);

  // Without a buffer the message answers the size of the format; the second call below fetches it.
  const DWORD n = static_cast<DWORD>(SendCap(m_hWndCap, WM_CAP_GET_VIDEOFORMAT));
  ULONGLONG cb = static_cast<ULONGLONG>(n) + kHeaderOffset;
  // Even when the driver reports no format there is a whole, zeroed header to read below.
  if (cb < kMinFormatBlock) cb = kMinFormatBlock;
  BYTE* block = cb <= 0x7FFFFFFF ? pmt->AllocFormatBuffer(static_cast<ULONG>(cb)) : nullptr;
  if (!block) return E_OUTOFMEMORY;
  // All of it, not only the VIDEOINFOHEADER: what the driver leaves unwritten is not heap
  // garbage handed on in a media type.
  memset(block, 0, static_cast<size_t>(cb));

  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  // The pin counts in microseconds, media types in units of 100 ns: 33333 becomes 333330.
  vih->AvgTimePerFrame = static_cast<LONG>(static_cast<DWORD>(m_pPort->FrameInterval()) * 10u);
  if (n) SendCap(m_hWndCap, WM_CAP_GET_VIDEOFORMAT, n, reinterpret_cast<LPARAM>(&vih->bmiHeader));

  const GUID subtype = GetBitmapSubtype(&vih->bmiHeader);
  pmt->SetSubtype(&subtype);
  pmt->SetSampleSize(SampleSize(vih->bmiHeader));
  pmt->SetTemporalCompression(FALSE);
  return S_OK;
}

int CCameraImp::CapabilityCount() { return EnsureWindow() ? 1 : 0; }

HRESULT CCameraImp::GetCapability(int iIndex, CMediaType* pmt, VIDEO_STREAM_CONFIG_CAPS* pCaps) {
  if (iIndex != 0) return E_INVALIDARG;
  CMediaType local;
  // The capabilities are read from the type's header, so a type is built even when the caller
  // wants none.
  CMediaType* mt = pmt ? pmt : &local;
  HRESULT hr = GetMediaType(mt);
  if (FAILED(hr)) return hr;
  if (pCaps) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
    FillStreamCaps(vih->bmiHeader, kMinFrameInterval, kMaxFrameInterval, pCaps);
  }
  return S_OK;
}

HRESULT CCameraImp::Open() {
  // A window left by format questions would stay connected and be lost.
  if (m_hWndCap) {
    DestroyCaptureWindow(m_hWndCap);
    m_hWndCap = nullptr;
  }
  const LONG buffers = m_pPort->BufferCount();
  m_hWndCap = CreateCaptureWindow(buffers > 0 ? static_cast<WORD>(buffers) : kDefaultBuffers);
  if (!m_hWndCap) return E_FAIL;

  // CreateCaptureWindow has released its own lock by now. This one keeps the pin's type steady
  // while its format block is read.
  CAutoLock lock(&m_pPort->SourceLock());
  const CMediaType& mt = m_pPort->MediaType();
  if (*mt.FormatType() == FORMAT_VideoInfo) {
    if (const DWORD size = FormatSizeWithin(mt.Format(), mt.FormatLength())) {
      // The answer is not checked: a driver that refuses the format keeps its own, and Open still
      // succeeds.
      SendCap(m_hWndCap, WM_CAP_SET_VIDEOFORMAT, size,
              reinterpret_cast<LPARAM>(mt.Format() + kHeaderOffset));
    }
  }
  return S_OK;
}

HRESULT CCameraImp::Close() {
  if (!m_hWndCap) return S_OK;
  const BOOL done = DestroyCaptureWindow(m_hWndCap);
  // Cleared even when the disconnect failed, so a second Close answers S_OK.
  m_hWndCap = nullptr;
  return done ? S_OK : E_UNEXPECTED;
}

void CCameraImp::Run() { SendCap(m_hWndCap, WM_CAP_SEQUENCE_NOFILE); }

// Ends the sequence just as Stop does; Run starts a new one on the same window.
void CCameraImp::Pause() { SendCap(m_hWndCap, WM_CAP_STOP); }

void CCameraImp::Stop() { SendCap(m_hWndCap, WM_CAP_STOP); }
