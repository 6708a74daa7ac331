#include "filter/frame_queue.h"

#include <cstring>
#include <initializer_list>
#include <new>

namespace {
constexpr int kNodeCache = 10;
}

CFrame* CFrameQueue::NewFrame(DWORD cbBuffer) {
  auto* frame = new (std::nothrow) CFrame;
  if (!frame) return nullptr;
  frame->m_pData = new (std::nothrow) BYTE[cbBuffer ? cbBuffer : 1];
  if (!frame->m_pData) {
    delete frame;
    return nullptr;
  }
  frame->m_cbSize = frame->m_cbData = cbBuffer;
  return frame;
}

void CFrameQueue::DeleteFrame(CFrame* pFrame) {
  if (!pFrame) return;
  LetSampleGo(pFrame);
  delete[] pFrame->m_pData;
  delete pFrame;
}

CFrameQueue::CFrameQueue(DWORD cbBuffer, LONG nFrameTime, IStreamClock* pClock, LONG nBuffers)
    : m_evReady(FALSE),
      m_lReady(TEXT("Ready frames"), kNodeCache),
      m_lFree(TEXT("Free frames"), kNodeCache),
      m_pClock(pClock),
      m_nFrameTime(nFrameTime),
      m_cbBuffer(cbBuffer) {
  ResetTimingLocked();
  for (LONG i = 0; i < nBuffers; ++i) {
    CFrame* frame = NewFrame(cbBuffer);
    if (!frame) break;
    m_lFree.AddTail(frame);
    ++m_nPool;
  }
  if (m_nPool > 0) m_pLast = NewFrame(cbBuffer);
  m_evLendDone.Set();

  HRESULT hr = S_OK;
  m_pScratchAllocator = new (std::nothrow) CMemAllocator(TEXT("Test"), nullptr, &hr);
  if (m_pScratchAllocator) {
    m_pScratchAllocator->AddRef();
    m_pScratch = new (std::nothrow) CMediaSample(TEXT("Test"), m_pScratchAllocator, &hr);
  }
}

CFrameQueue::~CFrameQueue() {
  ForgetHanded(m_pHanded);
  for (CGenericList<CFrame>* list : {&m_lFree, &m_lReady}) {
    while (CFrame* frame = list->RemoveHead()) DeleteFrame(frame);
  }
  DeleteFrame(m_pLast);
  DeleteFrame(m_pLent);
  if (m_pArmedSample) m_pArmedSample->Release();
  if (m_pLentSample) m_pLentSample->Release();
  delete m_pScratch;
  if (m_pScratchAllocator) m_pScratchAllocator->Release();
}

LONG* CFrameQueue::DroppedCounter() { return &m_Counts.nDropped; }

void CFrameQueue::ResetTimingLocked() {
  m_bDiscontinuity = TRUE;
  m_rtLast = -1;
  m_llLastFrame = -1;
  m_llFrameBase = 0;
  m_bRebase = FALSE;
  m_bNewSource = TRUE;
}

void CFrameQueue::ResetTiming() {
  CAutoLock lock(&m_csQueue);
  ResetTimingLocked();
}

void CFrameQueue::ArmRebase() {
  CAutoLock lock(&m_csQueue);
  m_bRebase = TRUE;
}

void CFrameQueue::NewSource() {
  CAutoLock lock(&m_csQueue);
  m_bNewSource = TRUE;
  m_bRebase = FALSE;
}

// A frame goes on only while the filter runs and the stream control lets it through.
// bStreaming is read before the frame's time: the filter sets its run start before it
// starts streaming, so a frame that saw the stream running has a time of that run.
BOOL CFrameQueue::Flowing(BOOL bStreaming, IMediaSample* pSample) {
  if (!m_pClock || !pSample || !bStreaming) return FALSE;
  return m_pClock->Flowing(pSample);
}

// The graph starts its clock a little after it is told to run (200 ms here): a frame that
// comes in between belongs to the first slot, so that the application's Run is answered by a
// sample at once instead of one run start later.
REFERENCE_TIME CFrameQueue::FirstSlotTime(BOOL bStreaming, REFERENCE_TIME t) {
  return bStreaming && t < 0 ? 0 : t;
}

void CFrameQueue::Discard() { TrimBacklog(0); }

void CFrameQueue::TrimBacklog(int nKeep) {
  CAutoLock lock(&m_csQueue);
  LONG* dropped = DroppedCounter();
  while (m_lReady.GetCount() > nKeep) {
    CFrame* frame = m_lReady.RemoveHead();
    ForgetHanded(frame);
    Free(frame);
    if (dropped) ++*dropped;
  }
}

int CFrameQueue::ReadyCount() {
  CAutoLock lock(&m_csQueue);
  return m_lReady.GetCount();
}

CFrameQueue::Accounting CFrameQueue::Account() {
  CAutoLock lock(&m_csQueue);
  const LONG* dropped = DroppedCounter();
  return {m_nQueued, m_nTaken, m_nNoBuffer, static_cast<LONG>(m_lReady.GetCount()),
          dropped ? *dropped : 0};
}

BOOL CFrameQueue::HasLast() {
  CAutoLock lock(&m_csQueue);
  return m_bHaveLast;
}

FrameCounts CFrameQueue::Counts() const {
  CAutoLock lock(&m_csQueue);
  return m_Counts;
}

BOOL CFrameQueue::ArmWait(IMediaSample* pSample) {
  CAutoLock lock(&m_csQueue);
  if (m_lReady.GetCount() > 0) return FALSE;
  m_Waiter = Waiter::Armed;
  if (pSample) pSample->AddRef();
  if (m_pArmedSample) m_pArmedSample->Release();
  m_pArmedSample = pSample;
  return TRUE;
}

void CFrameQueue::DisarmWait(BOOL bWoken) {
  CAutoLock lock(&m_csQueue);
  if (m_Waiter == Waiter::Signalled && !bWoken) m_evReady.Reset();
  m_Waiter = Waiter::None;
  if (m_pArmedSample) m_pArmedSample->Release();
  m_pArmedSample = nullptr;
}

void CFrameQueue::AwaitFill(CFrame* pFrame) {
  if (!pFrame || !pFrame->m_bFilling) return;
  // A filler takes m_csFill under m_csQueue, which this thread holds: once it is ours, no
  // copy into the frame is under way.
  CAutoLock fill(&m_csFill);
  pFrame->m_bFilling = FALSE;
}

void CFrameQueue::ForgetHanded(CFrame* pFrame) {
  if (!pFrame || pFrame != m_pHanded) return;
  m_pHanded = nullptr;
  // When the frame's bytes are only in that sample, its reference is the frame's.
  if (m_pHandedTo && m_pHandedTo != pFrame->m_pOnlyIn) m_pHandedTo->Release();
  m_pHandedTo = nullptr;
}

void CFrameQueue::LetSampleGo(CFrame* pFrame) {
  if (!pFrame->m_pOnlyIn) return;
  pFrame->m_pOnlyIn->Release();
  pFrame->m_pOnlyIn = nullptr;
}

void CFrameQueue::Free(CFrame* pFrame) {
  LetSampleGo(pFrame);
  m_lFree.AddHead(pFrame);
}

void CFrameQueue::OwnCopy(CFrame* pFrame) {
  if (!pFrame || !pFrame->m_pOnlyIn) return;
  BYTE* src = nullptr;
  // A sample holds at least the frame's bytes, or its bytes were never left only there.
  if (SUCCEEDED(pFrame->m_pOnlyIn->GetPointer(&src)) && src && pFrame->m_cbData)
    memcpy(pFrame->m_pData, src, pFrame->m_cbData);
  LetSampleGo(pFrame);
}

void CFrameQueue::Vacate(IMediaSample* pSample, CFrame* pExcept) {
  if (m_pHanded && m_pHandedTo == pSample && m_pHanded != pExcept) {
    CFrame* const handed = m_pHanded;
    ForgetHanded(handed);
    OwnCopy(handed);
  }
  if (m_pLast && m_pLast != pExcept && m_pLast->m_pOnlyIn == pSample) OwnCopy(m_pLast);
}

BOOL CFrameQueue::Claim(IMediaSample* pSample) {
  if (!pSample) return FALSE;
  // A frame is made in a lent sample within a frame interval; a second is generous.
  const DWORD begin = GetTickCount();
  for (;;) {
    {
      CAutoLock lock(&m_csQueue);
      if (m_pLentSample != pSample) return TRUE;
    }
    const DWORD spent = GetTickCount() - begin;
    if (spent >= 1000) return FALSE;
    m_evLendDone.Wait(1000 - spent);
  }
}

void CFrameQueue::Detach(IMediaSample* pSample) {
  CAutoLock lock(&m_csQueue);
  if (pSample) Vacate(pSample, nullptr);
}

void CFrameQueue::LetSamplesGo() {
  for (;;) {
    {
      CAutoLock lock(&m_csQueue);
      if (!m_pLentSample) {
        CFrame* const handed = m_pHanded;
        ForgetHanded(handed);
        OwnCopy(handed);
        OwnCopy(m_pLast);
        return;
      }
    }
    if (!m_evLendDone.Wait(1000)) return;
  }
}

CFrame* CFrameQueue::TakeFree() {
  CFrame* frame = m_lFree.RemoveHead();
  AwaitFill(frame);
  return frame;
}

IMediaSample* CFrameQueue::QueueFrame(CFrame* pFrame, REFERENCE_TIME t, LONGLONG n,
                                      BOOL bSyncPoint) {
  pFrame->m_rtTime = t;
  pFrame->m_llFrameNo = n;
  pFrame->m_bSyncPoint = bSyncPoint;
  pFrame->m_bDiscontinuity = m_bDiscontinuity;
  m_lReady.AddTail(pFrame);
  ++m_nQueued;
  IMediaSample* handed = nullptr;
  if (m_Waiter == Waiter::Armed) {
    m_Waiter = Waiter::Signalled;
    m_evReady.Set();
    // The wait was armed with nothing ready: this frame is the first, and the worker will
    // take it into the sample it holds (unless a frame is being made in that sample).
    if (m_pArmedSample && !m_pHanded && !m_pLentSample) {
      handed = m_pArmedSample;
      m_pArmedSample = nullptr;
      m_pHanded = pFrame;
      m_pHandedTo = handed;
    }
  }
  m_rtLast = t;
  m_bDiscontinuity = FALSE;
  m_llLastFrame = n;
  return handed;
}

namespace {

// Copies what fits of a frame into a sample, zeros the rest of cbFill that fits, and sets
// the sample's length. Answers whether the whole of cbFill fitted.
bool CopyIntoSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits, DWORD cbFill) {
  BYTE* dst = nullptr;
  if (FAILED(pSample->GetPointer(&dst)) || !dst) return false;
  const LONG room = pSample->GetSize();
  const DWORD cbRoom = room < 0 ? 0 : static_cast<DWORD>(room);
  const DWORD total = cbFill < cbRoom ? cbFill : cbRoom;
  const DWORD bytes = cbBits < total ? cbBits : total;
  if (bytes) memcpy(dst, pBits, bytes);
  if (bytes < total) memset(dst + bytes, 0, total - bytes);
  pSample->SetActualDataLength(static_cast<LONG>(total));
  return total == cbFill;
}

// The sample's room in bytes.
DWORD Room(IMediaSample* pSample) {
  const LONG room = pSample->GetSize();
  return room < 0 ? 0 : static_cast<DWORD>(room);
}

}  // namespace

void CFrameQueue::Store(CFrame* pFrame, IMediaSample* pHanded, const BYTE* pBits, DWORD cbBits,
                        DWORD cbFill) {
  if (!pHanded) {
    if (cbBits) memcpy(pFrame->m_pData, pBits, cbBits);
    if (cbBits < cbFill) memset(pFrame->m_pData + cbBits, 0, cbFill - cbBits);
    return;
  }
  Vacate(pHanded, pFrame);
  // The whole frame in the sample is the frame's: a copy of its own is made only if it is
  // wanted (a repeat after the sample changed hands, a mirror, the stream's end).
  if (CopyIntoSample(pHanded, pBits, cbBits, cbFill)) {
    pFrame->m_pOnlyIn = pHanded;  // with the reference handing it took
    return;
  }
  // The worker may deliver the sample now; the frame's own bytes, wanted for a repeat and
  // whenever the frame goes into another sample, follow outside the lock.
  pFrame->m_bFilling = TRUE;
  m_csFill.Lock();
  m_csQueue.Unlock();
  if (cbBits) memcpy(pFrame->m_pData, pBits, cbBits);
  if (cbBits < cbFill) memset(pFrame->m_pData + cbBits, 0, cbFill - cbBits);
  m_csFill.Unlock();
  m_csQueue.Lock();
}

HRESULT CFrameQueue::AddFrame(const VIDEOHDR* pVHdr) {
  if (!pVHdr) return S_OK;
  CAutoLock lock(&m_csQueue);

  const BOOL streaming = m_pClock && m_pClock->Streaming();
  const LONGLONG captured = static_cast<LONG>(pVHdr->dwTimeCaptured);
  CRefTime now;
  REFERENCE_TIME t = captured * 10000;
  if (m_pClock && SUCCEEDED(m_pClock->StreamTime(now))) t = now;
  t = FirstSlotTime(streaming, t);

  BOOL flowing = FALSE;
  if (m_pScratch) {
    REFERENCE_TIME start = t, end = t + 10LL * m_nFrameTime;
    m_pScratch->SetTime(&start, &end);
    flowing = Flowing(streaming, m_pScratch);
  }
  if (!flowing) m_bDiscontinuity = TRUE;

  const ULONGLONG interval = static_cast<ULONGLONG>(static_cast<LONG>(m_nFrameTime));
  const ULONGLONG raw =
      interval ? (static_cast<ULONGLONG>(pVHdr->dwTimeCaptured) * 1000 + interval / 2) / interval
               : 0;
  if (m_bNewSource) {
    m_llFrameBase = m_llLastFrame + 1 - static_cast<LONGLONG>(raw);
    m_bNewSource = FALSE;
  }
  LONGLONG n = static_cast<LONGLONG>(raw) + m_llFrameBase;
  if (m_bRebase && n < m_llLastFrame) {
    m_llFrameBase = m_llLastFrame;
    n = static_cast<LONGLONG>(raw) + m_llFrameBase;
    m_bRebase = FALSE;
  }
  if (n == m_llLastFrame + 2) n -= 1;

  if (!flowing) {
    m_llLastFrame = n;
    return S_OK;
  }
  if (m_lFree.GetCount() == 0) {
    ++m_Counts.nDropped;
    ++m_nNoBuffer;
    return S_OK;
  }
  if (t < 0 || t < m_rtLast || n <= m_llLastFrame) return S_OK;
  // Numbers skipped by the capture clock are not frames that were lost: a source slower
  // than the output rate (the screen) skips numbers with every frame. Only frames that
  // reached the queue and never went out count as dropped.

  CFrame* frame = TakeFree();
  DWORD bytes = pVHdr->dwBytesUsed;
  if (bytes > frame->m_cbSize)
    bytes = frame->m_cbSize;  // a source whose format outgrew the negotiated buffers
  if (!pVHdr->lpData) bytes = 0;
  frame->m_cbData = bytes;
  IMediaSample* handed = QueueFrame(frame, t, n, (pVHdr->dwFlags & VHDR_KEYFRAME) != 0);
  Store(frame, handed, pVHdr->lpData, bytes, bytes);
  return S_OK;
}

CFrame* CFrameQueue::AdmitSample(IMediaSample* pSample, REFERENCE_TIME* pt, BOOL* pbSync) {
  const BOOL streaming = m_pClock && m_pClock->Streaming();
  REFERENCE_TIME start = 0, end = 0;
  if (FAILED(pSample->GetTime(&start, &end))) start = 0;
  CRefTime now;
  REFERENCE_TIME t = start;
  if (m_pClock && SUCCEEDED(m_pClock->StreamTime(now))) t = now;
  t = FirstSlotTime(streaming, t);

  const BOOL flowing = Flowing(streaming, pSample);
  if (!flowing) m_bDiscontinuity = TRUE;

  m_bNewSource = FALSE;
  if (!flowing) {
    ++m_llLastFrame;
    return nullptr;
  }
  if (m_lFree.GetCount() == 0) {
    ++m_Counts.nDropped;
    ++m_nNoBuffer;
    return nullptr;
  }
  if (t < 0 || t < m_rtLast) return nullptr;
  *pt = t;
  *pbSync = pSample->IsSyncPoint() == S_OK;
  return TakeFree();
}

HRESULT CFrameQueue::AddSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits) {
  if (!pSample || !pBits) return S_OK;
  CAutoLock lock(&m_csQueue);
  REFERENCE_TIME t = 0;
  BOOL sync = FALSE;
  CFrame* frame = AdmitSample(pSample, &t, &sync);
  if (!frame) return S_OK;
  // Never read beyond the renderer's bits, and never keep a shorter length left behind by an
  // earlier, smaller camera frame: a frame of the negotiated type is a whole buffer.
  DWORD bytes = frame->m_cbSize;
  if (bytes > cbBits) bytes = cbBits;
  frame->m_cbData = frame->m_cbSize;
  IMediaSample* handed = QueueFrame(frame, t, m_llLastFrame + 1, sync);
  Store(frame, handed, pBits, bytes, frame->m_cbSize);
  return S_OK;
}

HRESULT CFrameQueue::BeginSample(IMediaSample* pSample, DWORD cbFrame, BYTE** ppFrame) {
  if (!ppFrame) return E_POINTER;
  *ppFrame = nullptr;
  if (!pSample) return S_FALSE;
  CAutoLock lock(&m_csQueue);
  // A frame larger than a buffer goes by AddSample, which cuts it.
  if (cbFrame > m_cbBuffer) return E_INVALIDARG;
  if (m_pLent) return S_FALSE;
  REFERENCE_TIME t = 0;
  BOOL sync = FALSE;
  CFrame* frame = AdmitSample(pSample, &t, &sync);
  if (!frame) return S_FALSE;
  frame->m_rtTime = t;
  frame->m_bSyncPoint = sync;
  m_pLent = frame;
  m_cbLent = cbFrame;
  m_pLentBits = frame->m_pData;
  // The worker waits with its sample and nothing ready: the frame is made where it goes.
  BYTE* bits = nullptr;
  if (m_Waiter == Waiter::Armed && m_pArmedSample && !m_pHanded &&
      Room(m_pArmedSample) >= frame->m_cbSize && SUCCEEDED(m_pArmedSample->GetPointer(&bits)) &&
      bits) {
    Vacate(m_pArmedSample, nullptr);
    m_pLentSample = m_pArmedSample;
    m_pArmedSample = nullptr;
    m_pLentBits = bits;
    m_evLendDone.Reset();
  }
  *ppFrame = m_pLentBits;
  return S_OK;
}

void CFrameQueue::EndSample(BYTE* pFrame, BOOL bFilled) {
  CAutoLock lock(&m_csQueue);
  CFrame* frame = m_pLent;
  if (!frame || m_pLentBits != pFrame) return;
  m_pLent = nullptr;
  m_pLentBits = nullptr;
  IMediaSample* const in = m_pLentSample;
  m_pLentSample = nullptr;
  if (in) m_evLendDone.Set();
  // A frame queued meanwhile by another thread with a later time keeps its place.
  if (!bFilled || frame->m_rtTime < m_rtLast) {
    if (in) in->Release();
    Free(frame);
    return;
  }
  frame->m_cbData = frame->m_cbSize;
  if (in) {
    // Made in the worker's sample: the frame's bytes are there only, and it is handed over.
    if (m_cbLent < frame->m_cbSize) memset(pFrame + m_cbLent, 0, frame->m_cbSize - m_cbLent);
    in->SetActualDataLength(static_cast<LONG>(frame->m_cbSize));
    frame->m_pOnlyIn = in;
    // A wait armed again meanwhile, with this sample or another, has the frame handed to it.
    IMediaSample* handed =
        QueueFrame(frame, frame->m_rtTime, m_llLastFrame + 1, frame->m_bSyncPoint);
    if (handed == in) {
      in->Release();  // the frame's reference serves
    } else if (handed) {
      CopyIntoSample(handed, pFrame, frame->m_cbSize, frame->m_cbSize);
    } else if (!m_pHanded) {
      m_pHanded = frame;
      m_pHandedTo = in;
    }
    return;
  }
  if (m_cbLent < frame->m_cbSize) memset(frame->m_pData + m_cbLent, 0, frame->m_cbSize - m_cbLent);
  IMediaSample* handed = QueueFrame(frame, frame->m_rtTime, m_llLastFrame + 1, frame->m_bSyncPoint);
  if (handed) CopyIntoSample(handed, frame->m_pData, frame->m_cbSize, frame->m_cbSize);
}

HRESULT CFrameQueue::GetFrame(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  CAutoLock lock(&m_csQueue);
  if (m_lReady.GetCount() == 0) return E_UNEXPECTED;
  CFrame* frame = m_lReady.RemoveHead();
  const bool inSample = frame == m_pHanded && pSample == m_pHandedTo;
  ForgetHanded(frame);
  Vacate(pSample, frame);

  BYTE* dst = nullptr;
  HRESULT hr = pSample->GetPointer(&dst);
  if (FAILED(hr)) {
    Free(frame);
    if (LONG* dropped = DroppedCounter()) ++*dropped;
    return hr;
  }
  // The sample may be smaller than a frame when an application asked for small buffers.
  DWORD bytes = frame->m_cbData;
  const DWORD room = Room(pSample);
  if (bytes > room) bytes = room;
  if (!inSample) {
    BYTE* src = frame->m_pData;
    if (frame->m_pOnlyIn && (FAILED(frame->m_pOnlyIn->GetPointer(&src)) || !src)) {
      OwnCopy(frame);
      src = frame->m_pData;
    }
    AwaitFill(frame);
    if (bytes && src != dst) memcpy(dst, src, bytes);
  }
  // A frame whose bytes are only in another sample and now whole in this one is kept in the
  // sample delivered, as a frame handed over is.
  if (frame->m_pOnlyIn && frame->m_pOnlyIn != pSample) {
    if (bytes == frame->m_cbData) {
      LetSampleGo(frame);
      pSample->AddRef();
      frame->m_pOnlyIn = pSample;
    } else {
      OwnCopy(frame);
    }
  }
  pSample->SetActualDataLength(static_cast<LONG>(bytes));
  pSample->SetSyncPoint(frame->m_bSyncPoint);
  pSample->SetDiscontinuity(frame->m_bDiscontinuity);
  pSample->SetPreroll(FALSE);
  REFERENCE_TIME start = frame->m_rtTime, end = frame->m_rtTime + 10LL * m_nFrameTime;
  pSample->SetTime(&start, &end);
  LONGLONG mstart = frame->m_llFrameNo, mend = frame->m_llFrameNo + 1;
  pSample->SetMediaTime(&mstart, &mend);

  ++m_nTaken;
  if (m_pLast) {
    // Cut to what this sample held, the frame as delivered is kept for repeats: in the
    // delivered sample itself when its bytes are only there.
    if (frame->m_pOnlyIn && bytes < frame->m_cbData) OwnCopy(frame);
    frame->m_cbData = bytes;
    Free(m_pLast);
    m_pLast = frame;
    m_bHaveLast = TRUE;
  } else {
    Free(frame);
  }
  return S_OK;
}

HRESULT CFrameQueue::RepeatLast(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  CAutoLock lock(&m_csQueue);
  if (!m_bHaveLast || !m_pLast) return E_UNEXPECTED;
  AwaitFill(m_pLast);
  Vacate(pSample, m_pLast);
  BYTE* dst = nullptr;
  HRESULT hr = pSample->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  DWORD bytes = m_pLast->m_cbData;
  const DWORD room = Room(pSample);
  if (bytes > room) bytes = room;
  const BYTE* src = m_pLast->m_pData;
  if (m_pLast->m_pOnlyIn) {
    BYTE* kept = nullptr;
    if (SUCCEEDED(m_pLast->m_pOnlyIn->GetPointer(&kept)) && kept)
      src = kept;
    else
      OwnCopy(m_pLast);
  }
  if (bytes && src != dst) memcpy(dst, src, bytes);
  pSample->SetActualDataLength(static_cast<LONG>(bytes));
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(FALSE);
  pSample->SetPreroll(FALSE);
  return S_OK;
}

void CFrameQueue::CountDelivered(LONG cbBytes) {
  CAutoLock lock(&m_csQueue);
  ++m_Counts.nDelivered;
  if (cbBytes > 0) m_Counts.llBytesDelivered += cbBytes;
}
