#include "sources/feed_imp.h"

#include "dshow/streams.h"
#include "feed/feed_section.h"
#include "imaging/fit_picture.h"
#include "sources/pin_format.h"

#include <mmsystem.h>

#include <cstring>
#include <new>

namespace {

using corva::imaging::Picture;

bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) != WAIT_TIMEOUT; }

corva::imaging::Fit FitOf(DWORD nFit) {
  return nFit == kFileFitBars   ? corva::imaging::Fit::kBars
         : nFit == kFileFitFill ? corva::imaging::Fit::kFill
                                : corva::imaging::Fit::kStretch;
}

}  // namespace

CFeedImp::CFeedImp(IPinPort* pPort, const char* pszName)
    : CStreamImp(pPort),
      m_hStopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_Ring(pszName) {}

CFeedImp::~CFeedImp() {
  EndThread();
  FreeBuffers();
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
  m_Ring.Rewind();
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
  m_Ring.Release();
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
  pShowing->feed = m_Ring.Name();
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
    m_Ring.Rewind();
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

void CFeedImp::Consume(void* context, const corva::imaging::ConstPicture& frame) {
  auto* self = static_cast<CFeedImp*>(context);
  DWORD fit;
  {
    CAutoLock lock(&self->m_csState);
    fit = self->m_nFit;
  }
  // Another fit, or a producer anew (of another size, perhaps): the bars are painted again.
  if (fit != self->m_nShownFit || self->m_Ring.NewGeneration()) {
    self->m_nShownFit = fit;
    self->m_bBarsPainted = false;
  }
  Picture dst;
  if (!corva::imaging::LayoutPicture(self->m_Format, self->m_nWidth, self->m_nHeight,
                                     self->m_bBottomUp, self->m_pFrame, &dst))
    return;
  if (corva::imaging::FitPicture(frame, dst, FitOf(fit), false, !self->m_bBarsPainted))
    self->m_bBarsPainted = true;
}

void CFeedImp::Pass() {
  if (!m_pFrame) return;
  const corva::CRingReader::Look look = m_Ring.Take(Consume, this);
  using Look = corva::CRingReader::Look;
  if (look == Look::kNoProducer) {
    ShowStandIn(m_Ring.Ended() ? kFeedEnded : kFeedWaiting);
    return;
  }
  if (look == Look::kChanging) return;
  if (m_Ring.NewGeneration() && look != Look::kFrame) m_bBarsPainted = false;
  {
    CAutoLock lock(&m_csState);
    m_Producer.pid = m_Ring.ProducerId();
    m_Producer.format = m_Ring.ProducerFormat();
  }
  if (look == Look::kTorn) {
    // Whatever was converted is not a frame; the bars around it are repainted with the next.
    m_bBarsPainted = false;
    return;
  }
  if (look != Look::kFrame) return;
  {
    CAutoLock lock(&m_csState);
    m_nFallback = kShown;
  }
  m_bStandInShown = false;
  Deliver();
}
