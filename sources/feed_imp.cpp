#include "sources/feed_imp.h"

#include "dshow/streams.h"
#include "feed/feed_section.h"
#include "imaging/fit_picture.h"
#include "sources/pin_format.h"

#include <mmsystem.h>

#include <cstring>
#include <new>

namespace {

using corva::imaging::ConstPicture;
using corva::imaging::Picture;
using corva::imaging::PixelFormat;

// How often a missing or ended feed is looked for again.
constexpr DWORD kRetryMs = 250;

bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) != WAIT_TIMEOUT; }

PixelFormat FormatOfSubtype(uint32_t subtype) {
  switch (subtype) {
    case corva::FEED_RGB32:
      return PixelFormat::kRgb32;
    case corva::FEED_YUY2:
      return PixelFormat::kYuy2;
    case corva::FEED_NV12:
      return PixelFormat::kNv12;
    case corva::FEED_I420:
      return PixelFormat::kI420;
    default:
      return PixelFormat::kRgb24;
  }
}

// A frame of the ring as the converter reads it: top-down rows of the header's stride.
ConstPicture RingPicture(const uint8_t* pData, const corva::FeedFormat& f) {
  ConstPicture pic;
  pic.format = FormatOfSubtype(f.subtype);
  pic.width = static_cast<int>(f.width);
  pic.height = static_cast<int>(f.height);
  pic.plane[0] = pData;
  pic.stride[0] = f.stride;
  const size_t luma = static_cast<size_t>(f.stride) * f.height;
  if (f.subtype == corva::FEED_NV12) {
    pic.plane[1] = pData + luma;
    pic.stride[1] = f.stride;
  } else if (f.subtype == corva::FEED_I420) {
    pic.plane[1] = pData + luma;
    pic.stride[1] = f.stride / 2;
    pic.plane[2] = pic.plane[1] + static_cast<size_t>(f.stride / 2) * (f.height / 2);
    pic.stride[2] = f.stride / 2;
  }
  return pic;
}

corva::imaging::Fit FitOf(DWORD nFit) {
  return nFit == kFileFitBars   ? corva::imaging::Fit::kBars
         : nFit == kFileFitFill ? corva::imaging::Fit::kFill
                                : corva::imaging::Fit::kStretch;
}

}  // namespace

CFeedImp::CFeedImp(IPinPort* pPort, const char* pszName)
    : CStreamImp(pPort), m_hStopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  const char* name = corva::IsValidFeedName(pszName) ? pszName : corva::kFeedDefaultName;
  strncpy(m_szName, name, corva::kFeedMaxNameBytes);
}

CFeedImp::~CFeedImp() {
  EndThread();
  UnmapFeed();
  FreeBuffers();
  if (m_hProcess) CloseHandle(m_hProcess);
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

void CFeedImp::FreeBuffers() {
  delete[] m_pFrame;
  m_pFrame = nullptr;
  m_cbFrame = 0;
}

HRESULT CFeedImp::Open() { return Open(true); }

HRESULT CFeedImp::Open(bool bStartThread) {
  if (!m_hStopEvent) return E_FAIL;
  EndThread();
  ResetEvent(m_hStopEvent);
  {
    CAutoLock lock(&m_pPort->SourceLock());
    FreeBuffers();
    VideoFrameFormat f;
    // A type the converter does not know (a camera's, left current) gets no frames.
    if (!DescribeVideoType(m_pPort->MediaType(), &f)) return E_FAIL;
    m_Format = f.format;
    m_nWidth = f.width;
    m_nHeight = f.height;
    m_bBottomUp = f.bBottomUp;
    m_pFrame = new (std::nothrow) BYTE[f.cbFrame];
    if (!m_pFrame) return E_OUTOFMEMORY;
    m_cbFrame = f.cbFrame;
    // Two looks per frame interval: a producer at the pin's rate whose frames fall just
    // after a look loses none of them to the next one, and waits half an interval at most.
    const LONG interval = m_pPort->FrameInterval();
    m_dwPeriodMs = interval > 0 ? static_cast<DWORD>(interval) / 2000 : 33;
    if (m_dwPeriodMs < 5) m_dwPeriodMs = 5;
    if (m_dwPeriodMs > 1000) m_dwPeriodMs = 1000;
  }
  m_bStandInShown = false;
  m_bBarsPainted = false;
  m_nNumber = 0;
  if (!bStartThread) return 1;
  m_hThread = CreateThread(nullptr, 0, FeedThreadProc, this, 0, nullptr);
  if (!m_hThread) {
    FreeBuffers();
    return E_FAIL;
  }
  return 1;
}

HRESULT CFeedImp::Close() {
  EndThread();
  UnmapFeed();
  FreeBuffers();
  return 0;
}

void CFeedImp::EndThread() {
  if (!m_hThread) return;
  SetEvent(m_hStopEvent);
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

DWORD WINAPI CFeedImp::FeedThreadProc(LPVOID pParam) {
  auto* self = static_cast<CFeedImp*>(pParam);
  // Looks start on a grid of half the frame interval; a look that ran late starts the grid
  // again.
  DWORD due = GetTickCount();
  for (;;) {
    if (Signalled(self->m_hStopEvent)) return 0;
    self->Pass();
    due += self->m_dwPeriodMs;
    const DWORD now = GetTickCount();
    DWORD wait = due - now;
    if (static_cast<LONG>(due - now) <= 0 || wait > self->m_dwPeriodMs) {
      due = now;
      wait = 1;
    }
    if (WaitForSingleObject(self->m_hStopEvent, wait) != WAIT_TIMEOUT) return 0;
  }
}

void CFeedImp::Describe(Showing* pShowing) {
  if (!pShowing) return;
  CAutoLock lock(&m_csState);
  pShowing->feed = m_szName;
  pShowing->fallback = m_nFallback;
}

// The pin mirrors what it sends, whatever the source: the feed only fits.
void CFeedImp::SetFileFit(DWORD nFit, BOOL) {
  CAutoLock lock(&m_csState);
  m_nFit = nFit <= kFileFitFill ? nFit : kFileFitStretch;
}

CFeedImp::Producer CFeedImp::CurrentProducer() {
  CAutoLock lock(&m_csState);
  return m_Producer;
}

bool CFeedImp::MapFeed() {
  corva::FeedView view;
  if (!corva::MapFeedForReading(m_szName, &view)) return false;
  m_hSection = view.section;
  m_pView = view.data;
  m_cbView = view.bytes;
  return true;
}

void CFeedImp::UnmapFeed() {
  if (m_pView) UnmapViewOfFile(m_pView);
  if (m_hSection) CloseHandle(m_hSection);
  m_pView = nullptr;
  m_hSection = nullptr;
  m_cbView = 0;
}

// Whether the producer's process has ended. A process this one may not open (another user's)
// is left to its heartbeat.
bool CFeedImp::ProcessEnded(DWORD pid) {
  if (pid != m_dwProcessId || !m_hProcess) {
    if (m_hProcess) CloseHandle(m_hProcess);
    m_hProcess = nullptr;
    m_dwProcessId = pid;
    if (pid == 0) return true;
    m_hProcess = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!m_hProcess) return GetLastError() != ERROR_ACCESS_DENIED;
  }
  return WaitForSingleObject(m_hProcess, 0) == WAIT_OBJECT_0;
}

void CFeedImp::ShowStandIn(DWORD nReason) {
  {
    CAutoLock lock(&m_csState);
    m_nFallback = nReason;
    m_Producer = Producer();
  }
  if (!m_pFrame) return;
  if (!m_bStandInShown) {
    Picture dst;
    if (!corva::imaging::LayoutPicture(m_Format, m_nWidth, m_nHeight, m_bBottomUp, m_pFrame, &dst))
      return;
    corva::imaging::FillPicture(dst);
    m_bStandInShown = true;
    m_bBarsPainted = false;
    m_nNumber = 0;
  }
  Deliver();
}

void CFeedImp::Deliver() {
  VIDEOHDR hdr = {};
  hdr.lpData = m_pFrame;
  hdr.dwBufferLength = m_cbFrame;
  hdr.dwBytesUsed = m_cbFrame;
  hdr.dwTimeCaptured = timeGetTime();
  hdr.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
  m_pPort->AddFrame(&hdr);
}

void CFeedImp::Consume(void* context, const uint8_t* pData, const corva::FeedLayout& layout) {
  auto* self = static_cast<CFeedImp*>(context);
  DWORD fit;
  {
    CAutoLock lock(&self->m_csState);
    fit = self->m_nFit;
  }
  if (fit != self->m_nShownFit) {
    self->m_nShownFit = fit;
    self->m_bBarsPainted = false;
  }
  Picture dst;
  if (!corva::imaging::LayoutPicture(self->m_Format, self->m_nWidth, self->m_nHeight,
                                     self->m_bBottomUp, self->m_pFrame, &dst))
    return;
  if (corva::imaging::FitPicture(RingPicture(pData, layout.format), dst, FitOf(fit), false,
                                 !self->m_bBarsPainted))
    self->m_bBarsPainted = true;
}

void CFeedImp::Pass() {
  if (!m_pFrame) return;
  const DWORD now = GetTickCount();
  if (!m_pView) {
    if (m_bTried && now - m_dwLastTry < kRetryMs) {
      // The stand-in goes out every interval: one sent while the stream only paused was
      // not taken.
      if (m_bStandInShown) Deliver();
      return;
    }
    m_bTried = true;
    m_dwLastTry = now;
    if (!MapFeed()) {
      ShowStandIn(m_nGeneration % 2 ? kFeedWaiting : kFeedEnded);
      return;
    }
  }
  corva::FeedHeader h;
  const corva::FeedStatus st = corva::FeedReadHeader(m_pView, m_cbView, &h);
  if (st == corva::FeedStatus::kChanging) return;
  if (st == corva::FeedStatus::kTooSmall) {
    // The producer opened the feed again with a larger format: map it anew.
    UnmapFeed();
    m_bTried = false;
    return;
  }
  if (st != corva::FeedStatus::kOk || corva::FeedProducerGone(h, now) || ProcessEnded(h.pid)) {
    // Let go of the section, so that a producer that comes back gets a new one of its size.
    UnmapFeed();
    ShowStandIn(m_nGeneration % 2 && st != corva::FeedStatus::kOk ? kFeedWaiting : kFeedEnded);
    return;
  }
  if (h.layout.generation != m_nGeneration) {
    m_nGeneration = h.layout.generation;
    m_nNumber = 0;
    m_bBarsPainted = false;
  }
  {
    CAutoLock lock(&m_csState);
    m_Producer.pid = h.pid;
    m_Producer.format = h.layout.format;
  }
  int64_t time = 0;
  const uint32_t before = m_nNumber;
  const corva::FeedTake take =
      corva::FeedTakeNewest(m_pView, h.layout, &m_nNumber, &time, Consume, this);
  if (take == corva::FeedTake::kTorn) {
    // Whatever was converted is not a frame; the bars around it are repainted with the next.
    m_bBarsPainted = false;
    m_nNumber = before;
    return;
  }
  if (take != corva::FeedTake::kFrame) return;
  {
    CAutoLock lock(&m_csState);
    m_nFallback = kShown;
  }
  m_bStandInShown = false;
  Deliver();
}
