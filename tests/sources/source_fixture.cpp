/*
 * Supports the source tests in three ways: it builds media types and reads frames back as colours,
 * it runs a real pin's frame queue without a filter graph, and it paints windows whose colours a
 * grab can be checked against. A PinTest sets the pin's type, MakeQueue hangs a queue on the pin
 * and starts streaming, and NextFrame or Drain then takes out what a source pushed in. The painted
 * windows belong to the test's thread, so the waiting functions here also pump messages; without
 * that the windows would not repaint.
 */
#include "tests/sources/source_fixture.h"

#include "imaging/color_convert.h"
#include "player/still_source.h"
#include "player/trans_renderer.h"
#include "sources/pin_format.h"
#include "sources/stream_imp.h"
#include "tests/support/pin_access.h"

#include <cstdlib>

namespace {

const wchar_t kPaintedClass[] = L"CorvaTestPainted";

}  // namespace

std::vector<BYTE> PictureAsShown(const std::wstring& path) {
  std::vector<BYTE> frame(kDefaultVideoFormat.FrameBytes());
  CStillSource* still = CStillSource::CreateFromFile(path.c_str());
  if (!still) return {};
  // Starts from the still's own header, so depth and compression stay as they are and only the
  // size is replaced.
  BITMAPINFOHEADER out = still->Header();
  out.biWidth = 320;
  out.biHeight = 240;
  out.biSizeImage = static_cast<DWORD>(frame.size());
  CTransRenderer::ScaleFrame(&still->Header(), still->Bits(), &out, frame.data());
  still->Release();
  return frame;
}

double MeanDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // Two empty frames count as different too, so two pictures that both failed to decode cannot
  // pass as equal. Otherwise the result is the average per byte: {10, 20} against {13, 16} gives
  // (3 + 4) / 2 = 3.5.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - b[i]);
  return sum / static_cast<double>(a.size());
}

CMediaType VideoType(LONG w, LONG h, WORD bits, DWORD compression) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vi = reinterpret_cast<VIDEOINFO*>(mt.AllocFormatBuffer(sizeof(VIDEOINFO)));
  // Clears the frame interval and the rectangles as well; only the bitmap header is filled in
  // below.
  ZeroMemory(vi, sizeof(VIDEOINFO));
  BITMAPINFOHEADER& bih = vi->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = bits;
  bih.biCompression = compression;
  // Depends on the fields set above, and the sample size below is taken from it in turn.
  bih.biSizeImage = DibImageSize(bih);
  const GUID subtype = GetBitmapSubtype(&bih);
  mt.SetSubtype(&subtype);
  mt.SetSampleSize(bih.biSizeImage);
  mt.SetTemporalCompression(FALSE);
  return mt;
}

COLORREF PixelAt(const BYTE* bits, LONG W, LONG H, LONG x, LONG y) {
  const LONG stride = DibStride(W, 24);
  // Rows are stored bottom-up, so the top row comes last: in a 320 x 240 frame, (0, 0) lies at 239
  // * 960 = 229440. The bytes of a pixel are blue, green, red.
  const BYTE* p = bits + (H - 1 - y) * stride + x * 3;
  return RGB(p[2], p[1], p[0]);
}

COLORREF PixelAt(const Frame& frame, LONG W, LONG H, LONG x, LONG y) {
  // A frame too short for the size gives CLR_INVALID, which RGB() cannot produce, so a comparison
  // with an expected colour fails without reading past the data.
  if (frame.bytes.size() < static_cast<size_t>(DibStride(W, 24)) * H) return CLR_INVALID;
  return PixelAt(frame.bytes.data(), W, H, x, y);
}

ShownPicture::ShownPicture(const std::vector<BYTE>& bytes, const AM_MEDIA_TYPE& mt) {
  const CMediaType type(mt);
  VideoFrameFormat f;
  // The layout below only points into the given bytes, so a buffer shorter than the type's frame
  // is turned away first.
  if (!DescribeVideoType(type, &f) || bytes.size() < f.cbFrame) return;
  corva::imaging::ConstPicture src;
  corva::imaging::LayoutPicture(f.format, f.width, f.height, f.bBottomUp, bytes.data(), &src);
  std::vector<BYTE> rgb(static_cast<size_t>(f.width) * f.height * 3);
  corva::imaging::Picture dst;
  dst.format = corva::imaging::PixelFormat::kRgb24;
  dst.width = f.width;
  dst.height = f.height;
  dst.plane[0] = rgb.data();
  // Rows are packed with no padding and the top one comes first, which is why At can index with y
  // * width + x. The size members are set only once the conversion has worked.
  dst.stride[0] = static_cast<ptrdiff_t>(f.width) * 3;
  if (!corva::imaging::ConvertPicture(src, dst)) return;
  m_w = f.width;
  m_h = f.height;
  m_rgb.swap(rgb);
}

COLORREF ShownPicture::At(LONG x, LONG y) const {
  if (x < 0 || y < 0 || x >= m_w || y >= m_h) return CLR_INVALID;
  const BYTE* p = &m_rgb[(static_cast<size_t>(y) * m_w + x) * 3];
  return RGB(p[2], p[1], p[0]);
}

// Picks by height first, then width, then whether the rate is reached, then subtype; a later point
// counts only when the earlier ones tie. On a full tie the earlier entry stays. The caller owns
// the returned type and frees it with DeleteMediaType.
AM_MEDIA_TYPE* BestMatch(IAMStreamConfig* config, LONG reqW, LONG reqH, int fps) {
  const GUID* preference[] = {&kSubtypeI420, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12,
                              &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32};
  auto rank = [&](const GUID& subtype) {
    for (int r = 0; r < 5; ++r)
      if (*preference[r] == subtype) return r;
    return 5;
  };
  // Of two sides, the better: one that covers the request over one that does not; of two
  // that cover it the smaller, of two that do not the larger.
  auto better = [](LONG cand, LONG cur, LONG want) {
    // For a wanted 480, 720 beats 1080, 480 beats 360, and 360 beats 240.
    const bool candCovers = cand >= want, curCovers = cur >= want;
    if (candCovers != curCovers) return candCovers;
    return candCovers ? cand < cur : cand > cur;
  };
  int count = 0, size = 0;
  // GetStreamCaps writes into a structure of fixed size on the stack, so any other reported size
  // is refused.
  if (FAILED(config->GetNumberOfCapabilities(&count, &size)) ||
      size != static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)))
    return nullptr;
  AM_MEDIA_TYPE* best = nullptr;
  VIDEO_STREAM_CONFIG_CAPS bestCaps = {};
  LONG bestW = 0, bestH = 0, bestRank = 0;
  bool bestFps = false;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    if (config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
    const LONG w = caps.MaxOutputSize.cx, h = caps.MaxOutputSize.cy;
    // Intervals are in 100 ns units and the division drops the rest: 333333 gives 30 and reaches
    // 30 fps, 333334 gives 29 and does not.
    const bool reaches = 10000000 / caps.MinFrameInterval >= fps;
    const LONG r = rank(mt->subtype);
    bool take = !best;
    if (!take && h != bestH)
      take = better(h, bestH, reqH);
    else if (!take && w != bestW)
      take = better(w, bestW, reqW);
    else if (!take && reaches != bestFps)
      take = reaches;
    else if (!take)
      take = r < bestRank;
    if (!take) {
      DeleteMediaType(mt);
      continue;
    }
    // Exactly one type is kept at a time; the loser of each comparison is freed, here or above.
    if (best) DeleteMediaType(best);
    best = mt;
    bestCaps = caps;
    bestW = w;
    bestH = h;
    bestFps = reaches;
    bestRank = r;
  }
  if (!best) return nullptr;
  // The requested rate as an interval, 333333 for 30 fps, is then held within the limits of the
  // chosen entry.
  REFERENCE_TIME interval = 10000000 / fps;
  if (interval < bestCaps.MinFrameInterval) interval = bestCaps.MinFrameInterval;
  if (interval > bestCaps.MaxFrameInterval) interval = bestCaps.MaxFrameInterval;
  reinterpret_cast<VIDEOINFOHEADER*>(best->pbFormat)->AvgTimePerFrame = interval;
  return best;
}

bool NearColour(COLORREF a, COLORREF b, int tol) {
  // An invalid colour matches nothing, not even another invalid one.
  if (a == CLR_INVALID || b == CLR_INVALID) return false;
  return std::abs(GetRValue(a) - GetRValue(b)) <= tol &&
         std::abs(GetGValue(a) - GetGValue(b)) <= tol &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tol;
}

void PumpFor(DWORD ms) {
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps for 5 ms at most and wakes early for new messages. The loop body runs before the time
    // is checked, so even 0 ms pumps once.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  } while (GetTickCount() - start < ms);
}

void PinTest::SetUp() {
  ASSERT_NE(nullptr, pin());
  SetPinType(VideoType(320, 240, 24));
}

void PinTest::TearDown() { DropQueue(); }

void PinTest::SetPinType(const CMediaType& mt) { ASSERT_HR(S_OK, pin()->SetMediaType(&mt)); }

void PinTest::MakeQueue(DWORD cbBuffer, LONG nBuffers) {
  {
    CAutoLock lock(&pin()->SourceLock());
    // A queue still in place would be lost by the assignment below. The inner block releases the
    // lock before the state calls.
    ASSERT_EQ(nullptr, Inside(pin()).m_pQueue);
    Inside(pin()).m_pQueue = new CFrameQueue(cbBuffer, pin()->FrameInterval(), pin(), nBuffers);
  }
  pin()->NotifyFilterState(State_Paused);
  pin()->SetStreaming(TRUE);
}

void PinTest::DropQueue() {
  if (!pin()) return;
  // Undoes MakeQueue in reverse order, and streaming is off before the queue is deleted. The
  // pointer is cleared, so a second call finds nothing to delete.
  pin()->SetStreaming(FALSE);
  pin()->NotifyFilterState(State_Stopped);
  CAutoLock lock(&pin()->SourceLock());
  delete Inside(pin()).m_pQueue;
  Inside(pin()).m_pQueue = nullptr;
}

bool PinTest::NextFrame(Frame* out, DWORD timeoutMs) {
  CFrameQueue* queue = Inside(pin()).m_pQueue;
  if (!queue) return false;
  PlatformSample sample(4 << 20);
  if (!sample.get()) return false;
  const DWORD start = GetTickCount();
  for (;;) {
    // The queue is tried before the clock is looked at, so a timeout of 0 still returns a frame
    // that is ready. Drain relies on this.
    if (queue->GetFrame(sample.get()) == S_OK) {
      BYTE* p = nullptr;
      sample.get()->GetPointer(&p);
      out->bytes.assign(p, p + sample.get()->GetActualDataLength());
      REFERENCE_TIME t0 = 0, t1 = 0;
      sample.get()->GetTime(&t0, &t1);
      // Sample times count 100 ns units, so 10000 of them make a millisecond.
      out->startMs = t0 / 10000;
      out->sync = sample.get()->IsSyncPoint() == S_OK;
      return true;
    }
    if (GetTickCount() - start >= timeoutMs) return false;
    if (queue->ArmWait()) {
      HANDLE ready = queue->ReadyEvent();
      // Waits for the queue's event, for a message, or for 10 ms, whichever comes first, then
      // tries the queue again. DisarmWait is told whether it was the event that ended the wait.
      const DWORD woke = MsgWaitForMultipleObjects(1, &ready, FALSE, 10, QS_ALLINPUT);
      queue->DisarmWait(woke == WAIT_OBJECT_0);
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

std::vector<Frame> PinTest::Drain() {
  std::vector<Frame> frames;
  Frame frame;
  while (NextFrame(&frame, 0)) frames.push_back(frame);
  return frames;
}

PaintedWindow::PaintedWindow(const RECT& r, COLORREF topLeft, COLORREF topRight,
                             COLORREF bottomLeft, COLORREF bottomRight)
    : m_colours{topLeft, topRight, bottomLeft, bottomRight} {
  // The static initialiser registers the window class once per process, however many windows are
  // made.
  static const ATOM registered = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kPaintedClass;
    return RegisterClassW(&wc);
  }();
  (void)registered;
  // Topmost, so that ordinary windows do not cover the colours. The last argument hands this
  // object to WndProc, which may have to paint before the constructor returns.
  m_hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kPaintedClass, L"", WS_POPUP, r.left,
                           r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
  if (m_hwnd) {
    ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(m_hwnd);
  }
}

void PaintedWindow::Move(const RECT& r) {
  SetWindowPos(m_hwnd, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOACTIVATE);
  // The quadrants depend on the window's size, so the whole area is repainted and not just the
  // newly exposed part.
  InvalidateRect(m_hwnd, nullptr, TRUE);
  UpdateWindow(m_hwnd);
}

void PaintedWindow::Destroy() {
  if (m_hwnd) DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  // Gives other windows of this thread time to repaint what the closed one had covered.
  PumpFor(50);
}

bool PaintedWindow::WaitShown(DWORD timeoutMs) {
  RECT r;
  if (!GetWindowRect(m_hwnd, &r)) return false;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  // The middle of each quadrant: a 100 x 100 window at (200, 200) is read at 225 and 275 in each
  // direction. The pixels come from the screen and not from the window, so a covered window does
  // not count as shown.
  const POINT centres[4] = {{r.left + w / 4, r.top + h / 4},
                            {r.left + 3 * w / 4, r.top + h / 4},
                            {r.left + w / 4, r.top + 3 * h / 4},
                            {r.left + 3 * w / 4, r.top + 3 * h / 4}};
  const DWORD start = GetTickCount();
  for (;;) {
    HDC screen = GetDC(nullptr);
    bool shown = true;
    for (int i = 0; i < 4; ++i)
      shown = shown && GetPixel(screen, centres[i].x, centres[i].y) == m_colours[i];
    ReleaseDC(nullptr, screen);
    if (shown) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    PumpFor(20);
  }
}

LRESULT CALLBACK PaintedWindow::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // Stores the object with the window for WM_PAINT. The message then goes on to
      // DefWindowProcW, whose result lets the creation continue.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_ERASEBKGND:
      // Reports the background as erased, so no other colour appears on the screen between erasing
      // and painting.
      return 1;
    case WM_PAINT: {
      auto* self = reinterpret_cast<PaintedWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT c;
      GetClientRect(hwnd, &c);
      // With an odd size the right and bottom parts get the extra pixel: a width of 5 splits into
      // 2 and 3.
      const LONG mx = c.right / 2, my = c.bottom / 2;
      const RECT parts[4] = {
          {0, 0, mx, my}, {mx, 0, c.right, my}, {0, my, mx, c.bottom}, {mx, my, c.right, c.bottom}};
      for (int i = 0; i < 4; ++i) {
        HBRUSH brush = CreateSolidBrush(self ? self->m_colours[i] : RGB(0, 0, 0));
        FillRect(dc, &parts[i], brush);
        DeleteObject(brush);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
