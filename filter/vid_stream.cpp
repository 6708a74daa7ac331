#include "filter/vid_stream.h"

#include "control/codec/ctrl_messages.h"
#include "filter/corvacap.h"
#include "filter/frame_queue.h"
#include "filter/source_factory.h"
#include "sources/stream_imp.h"

#include <cstring>
#include <new>

CVidStream::CVidStream(LPCTSTR pObjectName, HRESULT* phr, CCorvaCap* pFilter, int, LPCWSTR pPinName)
    : CSourceStream(pObjectName, phr, pFilter, pPinName), CBaseStreamControl(phr) {
  CAutoLock lock(pFilter->StateLock());
  PostNotify(corva::NOTIFY_HOST);
  ReadInstallDirectory();
  LaunchControlProgram();
  const size_t used = strlen(m_szPlayFile);
  strncat(m_szPlayFile, "bg.jpg", sizeof(m_szPlayFile) - 1 - used);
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
  CAutoLock lock(Filter()->StateLock());
  StorePlayFile();
  CAutoLock source(&m_csSource);
  delete m_pSource;
  m_pSource = nullptr;
  delete[] m_pszFileError;
  delete[] m_pszFileNotFound;
  delete[] m_pszBackground;
  m_pszFileError = m_pszFileNotFound = m_pszBackground = nullptr;
}

CCorvaCap* CVidStream::Filter() const { return static_cast<CCorvaCap*>(m_pFilter); }

BOOL CVidStream::FilterStopped() const { return Filter()->State() == State_Stopped; }

HRESULT CVidStream::OnThreadCreate() {
  CAutoLock lock(&m_csSource);
  m_nRunState = State_Stopped;
  if (m_pSource) {
    HRESULT hr = m_pSource->Open();
    if (FAILED(hr)) return hr;
  }
  auto* queue = new (std::nothrow) CFrameQueue(static_cast<DWORD>(m_mt.GetSampleSize()),
                                               m_nFrameTime, this, m_ActualProps.cBuffers);
  if (!queue) return E_OUTOFMEMORY;
  CAutoLock counts(&m_csCounts);
  m_pQueue = queue;
  m_LastCounts = FrameCounts();
  return S_OK;
}

HRESULT CVidStream::OnThreadDestroy() {
  CAutoLock lock(&m_csSource);
  HRESULT hr = m_pSource ? m_pSource->Close() : S_OK;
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

HRESULT CVidStream::AddSample(IMediaSample* pSample, const BYTE* pBits) {
  CFrameQueue* queue = *static_cast<CFrameQueue* volatile*>(&m_pQueue);
  return queue ? queue->AddSample(pSample, pBits) : S_FALSE;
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

void CVidStream::PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

HRESULT CVidStream::HandleCommand(Command cmd, BOOL* pbExit) {
  switch (cmd) {
    case CMD_PAUSE:
      GetRequest();
      if (m_nRunState == State_Stopped) {
        if (m_pQueue) m_pQueue->ResetTiming();
      } else if (m_nRunState == State_Running) {
        if (m_pQueue) m_pQueue->ArmRebase();
        if (m_pSource) m_pSource->Pause();
      }
      m_nRunState = State_Paused;
      Reply(S_OK);
      return S_OK;
    case CMD_RUN:
      GetRequest();
      if (m_nRunState != State_Running && m_pSource) m_pSource->Run();
      m_nRunState = State_Running;
      Reply(S_OK);
      return S_OK;
    case CMD_STOP:
      // Left pending: the thread procedure takes and answers it once the loop has ended.
      if (m_nRunState == State_Running && m_pSource) m_pSource->Stop();
      m_nRunState = State_Stopped;
      *pbExit = TRUE;
      return S_OK;
    default:
      // Nothing else is sent while the loop runs; answer it rather than leave the sender
      // waiting forever.
      GetRequest();
      Reply(static_cast<DWORD>(E_UNEXPECTED));
      return S_OK;
  }
}

HRESULT CVidStream::DoBufferProcessingLoop() {
  try {
    HANDLE handles[2];
    CFrameQueue* queue;
    {
      CAutoLock lock(&m_csSource);
      queue = m_pQueue;
      handles[0] = GetRequestHandle();
      handles[1] = queue ? queue->ReadyEvent() : nullptr;
    }
    const DWORD count = handles[1] ? 2 : 1;
    BOOL complete = FALSE;
    for (;;) {
      // Frames queued already need no waiting for; a request still comes first.
      const BOOL queued = queue && !queue->ArmWait();
      DWORD wait = WaitForMultipleObjects(count, handles, FALSE, queued ? 0 : 50);
      if (queue) queue->DisarmWait(wait == WAIT_OBJECT_0 + 1);
      if (queued && wait == WAIT_TIMEOUT) wait = WAIT_OBJECT_0 + 1;
      PumpMessages();
      if (wait == WAIT_OBJECT_0) {
        Command cmd;
        if (CheckRequest(&cmd)) {
          BOOL exit = FALSE;
          HandleCommand(cmd, &exit);
          if (exit) return S_OK;
        }
        ProcessControl();
      } else if (wait == WAIT_OBJECT_0 + 1) {
        if (!Streaming()) {
          // Frames that were queued when the filter left the running state.
          queue->Discard();
          continue;
        }
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) continue;
        {
          CAutoLock deliver(&m_csDeliver);
          // A sample left unfilled would reach downstream empty and without times.
          if (Streaming() && FillBuffer(sample) == S_OK) Deliver(sample);
        }
        sample->Release();
        PostNotify(corva::NOTIFY_POSITION);
        ProcessControl();
      } else if (wait == WAIT_TIMEOUT) {
        PollPlayer(&complete);
        if (complete && m_rtSyncPos != m_rtDuration) PostNotify(corva::NOTIFY_COMPLETE);
        ProcessControl();
      } else {
        return E_UNEXPECTED;
      }
    }
  } catch (...) {
    return S_OK;
  }
}

BOOL CVidStream::SwitchSource(DWORD nSelector) {
  if (nSelector == m_nSource && corva::IsCameraSelector(nSelector)) return TRUE;
  const BOOL running = !FilterStopped();
  CStreamImp* old;
  {
    // Threads that use the source (negotiation, dialogs, the screen grabber) hold
    // m_csSource; none can see the old source once it is unhooked here.
    CAutoLock lock(&m_csSource);
    old = m_pSource;
    m_pSource = nullptr;
  }
  if (old) {
    if (running) old->Close();
    delete old;
  }
  HRESULT hr = S_OK;
  CStreamImp* source = CreateFrameSource(nSelector, this, &hr);
  {
    CAutoLock lock(&m_csSource);
    m_pSource = source;
    m_nSource = nSelector;
    if (source && corva::IsCameraSelector(nSelector) && source->Init() >= 0 && m_pQueue)
      m_pQueue->ResetTiming();
  }
  // A source chosen while the stream only pauses is run by the worker's run command, like
  // the first source: running it here as well would have the file source's play/pause
  // toggle pause it again when the filter starts running. Paused, nothing is delivered.
  if (source && running) {
    source->Open();
    if (m_nRunState == State_Running) source->Run();
  }
  return SUCCEEDED(hr);
}

// The flag tells about this poll only: a completion seen once must not be reported again
// on later polls after the file was started anew and the play position moved.
void CVidStream::PollPlayer(BOOL* pbComplete) {
  *pbComplete = FALSE;
  CAutoLock lock(&m_csSource);
  if (m_pSource) m_pSource->HandleEvents(pbComplete);
}
