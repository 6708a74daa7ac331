// The capture pin's life: its construction and end, the worker's start and end with the frame
// queue they make and remove, the port the sources deliver into, and the end of delivery.

#include "filter/vid_stream.h"

#include "control/codec/ctrl_messages.h"
#include "control/codec/feed_ring.h"
#include "dshow/trace.h"
#include "filter/corvacap.h"
#include "filter/frame_queue.h"
#include "sources/stream_imp.h"

#include <mmsystem.h>

#include <cstring>
#include <new>

CVidStream::CVidStream(LPCTSTR pObjectName, HRESULT* phr, CCorvaCap* pFilter, int, LPCWSTR pPinName)
    : CSourceStream(pObjectName, phr, pFilter, pPinName), CBaseStreamControl(phr) {
  CAutoLock lock(pFilter->StateLock());
  PostNotify(corva::NOTIFY_HOST);
  m_Preview.Open(ControlSlot());
  ReadInstallDirectory();
  LaunchControlProgram();
  // Without an installation the play file stays empty, which names the start-up picture
  // built into the module: nothing is looked up in the host's current directory.
  if (m_pszStartup) strcpy(m_szPlayFile, m_pszStartup);
  SwitchSource(corva::SOURCE_FILE);
}

CVidStream::~CVidStream() {
  // A pin destroyed while its thread still runs (its filter released without a stop) ends
  // the thread before anything the thread uses goes; decommitting first frees a worker
  // that waits for a buffer.
  if (ThreadExists()) {
    CBaseOutputPin::Inactive();
    CallWorker(CMD_STOP);
    CallWorker(CMD_EXIT);
    Close();
  }
  // What the switcher opens or closes still talks to this pin.
  m_Switcher.Shutdown();
  CAutoLock lock(Filter()->StateLock());
  StorePlayFile();
  CAutoLock source(&m_csSource);
  delete m_pSource;
  m_pSource = nullptr;
  delete[] m_pszFileError;
  delete[] m_pszFileNotFound;
  delete[] m_pszBackground;
  delete[] m_pszStartup;
  m_pszFileError = m_pszFileNotFound = m_pszBackground = m_pszStartup = nullptr;
}

void CVidStream::SetPlayFile(const char* pszPath) {
  CAutoLock lock(&m_csSource);
  const size_t len = strnlen(pszPath, sizeof(m_szPlayFile) - 1);
  memset(m_szPlayFile, 0, sizeof(m_szPlayFile));
  memcpy(m_szPlayFile, pszPath, len);
}

BOOL CVidStream::SetFeedName(const char* pszName) {
  if (!corva::IsValidFeedName(pszName)) return FALSE;
  static_assert(sizeof(m_szFeedName) == corva::kFeedMaxNameBytes + 1, "feed name buffer");
  CAutoLock lock(&m_csSource);
  memset(m_szFeedName, 0, sizeof(m_szFeedName));
  memcpy(m_szFeedName, pszName, strlen(pszName));
  return TRUE;
}

HRESULT CVidStream::HasDialog(int iDialog) {
  CAutoLock lock(&m_csSource);
  if (!Source() || !corva::IsCameraSelector(m_nSource)) return E_INVALIDARG;
  return Source()->HasDialog(iDialog);
}

void CVidStream::CloseShownSource() {
  CAutoLock lock(&m_csSource);
  if (Source()) Source()->Close();
}

CStreamImp* CVidStream::Source() const {
  if (!CritCheckIn(&m_csSource))
    ModuleTrace("FAILED(hr=0x%x): the pin's source was read without the source lock\n",
                E_UNEXPECTED);
  return m_pSource;
}

CCorvaCap* CVidStream::Filter() const { return static_cast<CCorvaCap*>(m_pFilter); }

BOOL CVidStream::FilterStopped() const { return Filter()->State() == State_Stopped; }

HRESULT CVidStream::OnThreadCreate() {
  CAutoLock lock(&m_csSource);
  m_Worker.nRunState = State_Stopped;
  if (Source()) {
    HRESULT hr = Source()->Open();
    if (FAILED(hr)) return hr;
  }
  // The allocator may have granted more buffers than a frame of this size deserves (an
  // application's suggestion): the queue keeps to the size's own count.
  const DWORD frame = FrameBytes();
  LONG buffers = m_ActualProps.cBuffers;
  if (buffers > BuffersFor(frame)) buffers = BuffersFor(frame);
  auto* queue = new (std::nothrow) CFrameQueue(frame, FrameInterval(), this, buffers);
  if (!queue) return E_OUTOFMEMORY;
  CAutoLock counts(&m_csCounts);
  m_pQueue = queue;
  m_LastCounts = FrameCounts();
  return S_OK;
}

HRESULT CVidStream::OnThreadDestroy() {
  CAutoLock lock(&m_csSource);
  HRESULT hr = Source() ? Source()->Close() : S_OK;
  // A stopped camera holds no film open; releasing the graph is left to the switcher's
  // thread, so that Stop does not wait for it.
  m_Switcher.Post([this] { m_FilmKeeper.Clear(); });
  CFrameQueue* queue;
  {
    CAutoLock counts(&m_csCounts);
    queue = m_pQueue;
    if (queue) m_LastCounts = queue->Counts();
    m_pQueue = nullptr;
  }
  delete queue;
  return hr;
}

FrameCounts CVidStream::Counts() const {
  CAutoLock counts(&m_csCounts);
  return m_pQueue ? m_pQueue->Counts() : m_LastCounts;
}

HRESULT CVidStream::StreamTime(CRefTime& rtStream) { return Filter()->StreamTime(rtStream); }

BOOL CVidStream::Flowing(IMediaSample* pSample) {
  return CheckStreamState(pSample) == CBaseStreamControl::STREAM_FLOWING;
}

// The sources deliver from their own threads (a capture window's, a renderer's), which the
// pin's Close waits for while it holds m_csSource: the queue is looked up without that lock.
// It exists only between the source's Open and Close, and capture runs only in between.
HRESULT CVidStream::AddFrame(const VIDEOHDR* pHdr) {
  CFrameQueue* queue = *static_cast<CFrameQueue* volatile*>(&m_pQueue);
  return queue ? queue->AddFrame(pHdr) : S_FALSE;
}

HRESULT CVidStream::AddSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits) {
  CFrameQueue* queue = *static_cast<CFrameQueue* volatile*>(&m_pQueue);
  return queue ? queue->AddSample(pSample, pBits, cbBits) : S_FALSE;
}

HRESULT CVidStream::BeginSample(IMediaSample* pSample, DWORD cbFrame, BYTE** ppFrame) {
  *ppFrame = nullptr;
  CFrameQueue* queue = *static_cast<CFrameQueue* volatile*>(&m_pQueue);
  return queue ? queue->BeginSample(pSample, cbFrame, ppFrame) : S_FALSE;
}

// A frame begun is ended before its source closes, and the queue outlives the source.
void CVidStream::EndSample(BYTE* pFrame, BOOL bFilled) {
  CFrameQueue* queue = *static_cast<CFrameQueue* volatile*>(&m_pQueue);
  if (queue) queue->EndSample(pFrame, bFilled);
}

HRESULT CVidStream::Inactive() {
  CAutoLock lock(Filter()->StateLock());
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) {
    hr = CallWorker(CMD_STOP);
    if (FAILED(hr)) return hr;
    hr = CallWorker(CMD_EXIT);
    if (FAILED(hr)) return hr;
    // The worker may be sending window messages to this thread while it ends.
    WaitDispatchingMessages(ThreadHandle(), INFINITE);
    Close();
  }
  return S_OK;
}

void CVidStream::StopDelivering() {
  SetStreaming(FALSE);
  DeliverBeginFlush();
  {
    // Waits out a delivery in progress: the flush makes downstream return it at once.
    CAutoLock deliver(&m_csDeliver);
  }
  DeliverEndFlush();
}

HRESULT CVidStream::FillBuffer(IMediaSample* pSample) {
  CAutoLock lock(&m_csSource);
  return m_pQueue ? m_pQueue->GetFrame(pSample) : E_UNEXPECTED;
}
