#include "sources/screen_imp.h"

#include "dshow/streams.h"
#include "imaging/color_convert.h"
#include "sources/pin_format.h"

#include <mmsystem.h>

#include <cstdlib>
#include <new>

namespace {

constexpr DWORD kPassInterval = 200;  // ms between the end of one grab and the next
constexpr LONG kMaxFrameSide = 16384;

using corva::imaging::PixelFormat;

// Formats GetDIBits can write: uncompressed RGB of the usual depths. A compressed or YUV
// type (left current by a camera) gives no frame rather than bytes in the wrong layout.
bool Convertible(const BITMAPINFOHEADER& bih) {
  if (bih.biCompression != BI_RGB || !IsDibBitCount(bih.biBitCount)) return false;
  const LONG h = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  return bih.biWidth > 0 && bih.biWidth <= kMaxFrameSide && h > 0 && h <= kMaxFrameSide;
}

bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) != WAIT_TIMEOUT; }

// The grab of a YUV type: 32-bit RGB rows, top-down, of the frame's size.
BITMAPINFOHEADER GrabHeader(LONG w, LONG h) {
  BITMAPINFOHEADER bih = {};
  bih.biSize = sizeof(bih);
  bih.biWidth = w;
  bih.biHeight = -h;
  bih.biPlanes = 1;
  bih.biBitCount = 32;
  bih.biCompression = BI_RGB;
  bih.biSizeImage = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 4;
  return bih;
}

LONGLONG Ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

LONGLONG TicksPerSecond() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return f.QuadPart > 0 ? f.QuadPart : 1;
}

}  // namespace

CScreenImp::CScreenImp(IPinPort* pPort)
    : CStreamImp(pPort),
      m_hStopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hGrabNow(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CScreenImp::~CScreenImp() {
  EndThread();
  FreeBuffers();
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  if (m_hGrabNow) CloseHandle(m_hGrabNow);
}

void CScreenImp::FreeBuffers() {
  delete[] m_pFrameBuffer;
  m_pFrameBuffer = nullptr;
  m_cbFrameBuffer = 0;
  delete[] m_pGrabBuffer;
  m_pGrabBuffer = nullptr;
  m_cbGrabBuffer = 0;
}

void CScreenImp::SetArea(int nFitMode, BOOL bFollowCursor, HWND hWnd, const RECT* prcArea) {
  CAutoLock lock(&m_pPort->SourceLock());
  m_nFitMode = nFitMode;
  m_bFollowCursor = bFollowCursor;
  m_hWndTarget = hWnd;
  if (prcArea) m_rcArea = *prcArea;
}

HRESULT CScreenImp::Init() { return 1; }

HRESULT CScreenImp::Open() {
  if (!m_hStopEvent || !m_hGrabNow) return E_FAIL;
  // A source opened twice without a Close in between still runs one thread on one buffer.
  EndThread();
  ResetEvent(m_hStopEvent);
  {
    CAutoLock lock(&m_pPort->SourceLock());
    FreeBuffers();
    const VIDEOINFOHEADER* vih = PinVideoInfo(*m_pPort);
    VideoFrameFormat f;
    DWORD size = vih ? DibImageSize(vih->bmiHeader) : 0;
    DWORD grab = 0;
    if (DescribeVideoType(m_pPort->MediaType(), &f)) {
      size = f.cbFrame;
      if (IsYuvFormat(f.format)) grab = GrabHeader(f.width, f.height).biSizeImage;
    }
    m_pFrameBuffer = size ? new (std::nothrow) BYTE[size] : nullptr;
    m_cbFrameBuffer = m_pFrameBuffer ? size : 0;
    if (grab) {
      m_pGrabBuffer = new (std::nothrow) BYTE[grab];
      m_cbGrabBuffer = m_pGrabBuffer ? grab : 0;
    }
    if (!m_pFrameBuffer || (grab && !m_pGrabBuffer)) {
      FreeBuffers();
      return E_FAIL;
    }
  }
  m_hThread = CreateThread(nullptr, 0, ScreenThreadProc, this, 0, nullptr);
  if (!m_hThread) {
    CAutoLock lock(&m_pPort->SourceLock());
    FreeBuffers();
    return E_FAIL;
  }
  return 1;
}

HRESULT CScreenImp::Close() {
  // The grabber writes the buffers without the pin's lock: they go once it has ended.
  EndThread();
  CAutoLock lock(&m_pPort->SourceLock());
  FreeBuffers();
  return 0;
}

void CScreenImp::EndThread() {
  if (!m_hThread) return;
  SetEvent(m_hStopEvent);
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

DWORD CScreenImp::PassPeriod(LONG nFrameTime) {
  // The default rate keeps the cycle of a grab and a pause, about five grabs a second, which
  // the pin's repeats turn into its 15 frames; another rate is grabbed at that rate.
  if (nFrameTime <= 0 || 10LL * nFrameTime == kDefaultFrameInterval) return 0;
  return static_cast<DWORD>(nFrameTime);
}

DWORD WINAPI CScreenImp::ScreenThreadProc(LPVOID pParam) {
  auto* self = static_cast<CScreenImp*>(pParam);
  CCritSec& lock = self->m_pPort->SourceLock();
  const LONGLONG perSecond = TicksPerSecond();
  LONGLONG due = Ticks();
  for (;;) {
    if (Signalled(self->m_hStopEvent)) return 0;
    // Whoever stops this thread may hold the pin's lock while it waits for the thread's end
    // (the pin closes and deletes its source under it), so a pass gives up its wait for the
    // lock as soon as it is told to stop.
    while (!lock.TryLock()) {
      if (WaitForSingleObject(self->m_hStopEvent, 1) != WAIT_TIMEOUT) return 0;
    }
    if (Signalled(self->m_hStopEvent) || !self->m_pFrameBuffer) {
      lock.Unlock();
      return 0;
    }
    // Only what the pass reads of the pin and of SetArea is taken under the lock: the grab
    // itself (a copy out of the X server, 7-13 ms of the whole screen and more under load)
    // would hold up every delivery, state report and switch that waits for it.
    Pass pass;
    const bool grab = self->PreparePass(&pass);
    const DWORD period = PassPeriod(self->m_pPort->FrameInterval());
    lock.Unlock();
    if (grab) self->CapturePass(pass);
    DWORD wait = kPassInterval;
    if (period) {
      // Passes start on a fixed grid of the frame interval; one that ran late starts the
      // grid again from now instead of catching up with a burst.
      due += static_cast<LONGLONG>(period) * perSecond / 1000000;
      const LONGLONG now = Ticks();
      if (due < now) due = now;
      wait = static_cast<DWORD>((due - now) * 1000 / perSecond);
    }
    const HANDLE wake[] = {self->m_hStopEvent, self->m_hGrabNow};
    const DWORD woke = WaitForMultipleObjects(2, wake, FALSE, wait);
    if (woke == WAIT_OBJECT_0 + 1) {
      due = Ticks();
      continue;
    }
    if (woke != WAIT_TIMEOUT) return 0;
  }
}

void CScreenImp::Run() {
  if (m_hGrabNow) SetEvent(m_hGrabNow);
}

bool CScreenImp::PreparePass(Pass* pPass) const {
  const VIDEOINFOHEADER* vih = PinVideoInfo(*m_pPort);
  if (!vih) return false;
  pPass->bih = vih->bmiHeader;
  pPass->described = DescribeVideoType(m_pPort->MediaType(), &pPass->format);
  if (pPass->described) {
    pPass->size = pPass->format.cbFrame;
  } else if (Convertible(pPass->bih)) {
    pPass->size = DibImageSize(pPass->bih);
  } else {
    return false;  // a compressed type, left current by a camera
  }
  if (pPass->size > m_cbFrameBuffer) return false;
  pPass->fitMode = m_nFitMode;
  pPass->followCursor = m_bFollowCursor;
  pPass->window = m_hWndTarget;
  pPass->area = m_rcArea;
  return true;
}

void CScreenImp::CapturePass(const Pass& pass) {
  BITMAPINFOHEADER bih = pass.bih;
  const VideoFrameFormat& f = pass.format;
  const DWORD size = pass.size;
  const LONG h = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  const RECT area = PassArea(pass, bih.biWidth, h);

  HBITMAP bitmap = nullptr;
  if (pass.described && IsYuvFormat(f.format)) {
    // GDI writes RGB only: grab in 32 bits, then convert into the frame.
    BITMAPINFOHEADER grab = GrabHeader(f.width, f.height);
    if (grab.biSizeImage > m_cbGrabBuffer) return;
    bitmap = GrabScreen(&area, m_pGrabBuffer, &grab, pass.fitMode);
    if (!bitmap) return;
    corva::imaging::ConstPicture src;
    corva::imaging::Picture dst;
    corva::imaging::LayoutPicture(PixelFormat::kRgb32, f.width, f.height, false,
                                  static_cast<const uint8_t*>(m_pGrabBuffer), &src);
    corva::imaging::LayoutPicture(f.format, f.width, f.height, false, m_pFrameBuffer, &dst);
    corva::imaging::ConvertPicture(src, dst);
  } else {
    bitmap = GrabScreen(&area, m_pFrameBuffer, &bih, pass.fitMode);
    if (!bitmap) return;
  }
  const DWORD captured = timeGetTime();
  VIDEOHDR hdr = {};
  hdr.lpData = m_pFrameBuffer;
  hdr.dwBufferLength = m_cbFrameBuffer;
  // A frame of the type's layout; of another RGB type, its own image size unless that claims
  // more than was written.
  hdr.dwBytesUsed = pass.described                               ? size
                    : bih.biSizeImage && bih.biSizeImage <= size ? bih.biSizeImage
                                                                 : size;
  hdr.dwTimeCaptured = captured;
  hdr.dwFlags = VHDR_DONE | VHDR_KEYFRAME;  // every grab is a whole picture
  m_pPort->AddFrame(&hdr);
  DeleteObject(bitmap);
}

RECT CScreenImp::PassArea(const Pass& pass, LONG W, LONG H) {
  RECT desktop = {0, 0, 0, 0};
  GetWindowRect(GetDesktopWindow(), &desktop);
  if (pass.followCursor) {
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    return CursorBox(cursor, desktop, W, H);
  }
  if (pass.window) {
    RECT r;
    if (IsWindow(pass.window) && GetWindowRect(pass.window, &r)) return r;
    return RECT{desktop.left, desktop.top, 1, 1};
  }
  return pass.area;
}

RECT CScreenImp::CursorBox(POINT pt, const RECT& rcDesktop, LONG W, LONG H) {
  const LONG left = pt.x > rcDesktop.right - W / 2 ? rcDesktop.right - W
                    : pt.x > W / 2                 ? pt.x - W / 2
                                                   : 0;
  const LONG top = pt.y > rcDesktop.bottom - H / 2 ? rcDesktop.bottom - H
                   : pt.y > H / 2                  ? pt.y - H / 2
                                                   : 0;
  return RECT{left, top, left + W, top + H};
}

SIZE CScreenImp::FitSize(LONG srcW, LONG srcH, LONG W, LONG H, int nFitMode) {
  switch (nFitMode) {
    case kFitStretch:
      return SIZE{W, H};
    case kFitAspect: {
      if (srcW <= 0 || srcH <= 0) return SIZE{0, 0};
      // Taller than the frame: full height; otherwise (an equal ratio too) full width.
      if (static_cast<LONGLONG>(srcH) * W > static_cast<LONGLONG>(H) * srcW)
        return SIZE{static_cast<LONG>(static_cast<LONGLONG>(H) * srcW / srcH), H};
      return SIZE{W, static_cast<LONG>(static_cast<LONGLONG>(W) * srcH / srcW)};
    }
    default:
      return SIZE{srcW, srcH};
  }
}

HBITMAP CScreenImp::GrabScreen(const RECT* prcArea, void* pBits, BITMAPINFOHEADER* pHeader,
                               int nFitMode) {
  if (!prcArea || !pBits || !pHeader) return nullptr;
  RECT r = *prcArea;
  if (r.right <= r.left || r.bottom <= r.top) return nullptr;
  const LONG W = pHeader->biWidth;
  const LONG H = pHeader->biHeight < 0 ? -pHeader->biHeight : pHeader->biHeight;
  if (W <= 0 || H <= 0) return nullptr;

  HDC screen = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
  if (!screen) return nullptr;
  HDC memory = CreateCompatibleDC(screen);
  if (!memory) {
    DeleteDC(screen);
    return nullptr;
  }

  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  const int screenW = GetDeviceCaps(screen, HORZRES);
  const int screenH = GetDeviceCaps(screen, VERTRES);
  if (r.right > screenW) r.right = screenW;
  if (r.bottom > screenH) r.bottom = screenH;
  const LONG srcW = r.right - r.left;
  const LONG srcH = r.bottom - r.top;

  // An area wholly off the screen has nothing to copy (and no ratio to keep).
  HBITMAP bitmap = srcW > 0 && srcH > 0 ? CreateCompatibleBitmap(screen, W, H) : nullptr;
  if (bitmap) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const SIZE dst = FitSize(srcW, srcH, W, H, nFitMode);
    if (nFitMode == kFitStretch || nFitMode == kFitAspect) {
      SetStretchBltMode(memory, COLORONCOLOR);
      StretchBlt(memory, 0, 0, dst.cx, dst.cy, screen, r.left, r.top, srcW, srcH, SRCCOPY);
    } else {
      BitBlt(memory, 0, 0, srcW, srcH, screen, r.left, r.top, SRCCOPY);
    }
    SelectObject(memory, previous);

    // GetDIBits writes a colour table after the header for the palette depths: it goes to a
    // header of our own, never into the caller's (the pin's format block).
    struct {
      BITMAPINFOHEADER bmiHeader;
      RGBQUAD bmiColors[256];
    } info = {};
    info.bmiHeader = *pHeader;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(H), pBits, reinterpret_cast<BITMAPINFO*>(&info),
              DIB_RGB_COLORS);
  }
  DeleteDC(memory);
  DeleteDC(screen);
  return bitmap;
}
