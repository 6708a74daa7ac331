#include "filter/vid_stream.h"

#include "control/codec/ctrl_messages.h"
#include "filter/corvacap.h"
#include "filter/frame_queue.h"
#include "filter/source_factory.h"
#include "imaging/color_convert.h"
#include "player/player_imp.h"
#include "player/still_source.h"
#include "sources/pin_format.h"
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

CCorvaCap* CVidStream::Filter() const { return static_cast<CCorvaCap*>(m_pFilter); }

BOOL CVidStream::FilterStopped() const { return Filter()->State() == State_Stopped; }

HRESULT CVidStream::OnThreadCreate() {
  CAutoLock lock(&m_csSource);
  m_nRunState = State_Stopped;
  if (m_pSource) {
    HRESULT hr = m_pSource->Open();
    if (FAILED(hr)) return hr;
  }
  // The allocator may have granted more buffers than a frame of this size deserves (an
  // application's suggestion): the queue keeps to the size's own count.
  const DWORD frame = FrameBytes();
  LONG buffers = m_ActualProps.cBuffers;
  if (buffers > BuffersFor(frame)) buffers = BuffersFor(frame);
  auto* queue = new (std::nothrow) CFrameQueue(frame, m_nFrameTime, this, buffers);
  if (!queue) return E_OUTOFMEMORY;
  CAutoLock counts(&m_csCounts);
  m_pQueue = queue;
  m_LastCounts = FrameCounts();
  return S_OK;
}

HRESULT CVidStream::OnThreadDestroy() {
  CAutoLock lock(&m_csSource);
  HRESULT hr = m_pSource ? m_pSource->Close() : S_OK;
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
      // A source waiting for its first frame is shown now: pausing applies to it.
      ServiceSwitch(TRUE);
      if (m_nRunState == State_Stopped) {
        if (m_pQueue) m_pQueue->ResetTiming();
        m_Pacer.Reset();
        m_llSampleNo = 0;
        m_dwClockBase = timeGetTime();
      } else if (m_nRunState == State_Running) {
        if (m_pQueue) m_pQueue->ArmRebase();
        if (m_pSource) m_pSource->Pause();
      }
      m_nRunState = State_Paused;
      m_bStateDirty = TRUE;
      Reply(S_OK);
      return S_OK;
    case CMD_RUN:
      GetRequest();
      ServiceSwitch(TRUE);
      if (m_nRunState != State_Running && m_pSource) m_pSource->Run();
      m_nRunState = State_Running;
      m_bStateDirty = TRUE;
      Reply(S_OK);
      return S_OK;
    case CMD_STOP:
      // Left pending: the thread procedure takes and answers it once the loop has ended.
      if (m_nRunState == State_Running && m_pSource) m_pSource->Stop();
      m_nRunState = State_Stopped;
      SettleForStop();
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

bool CVidStream::MirrorsShown() {
  if (!m_bMirror || !m_pSource) return false;
  CStreamImp::Showing showing;
  m_pSource->Describe(&showing);
  if (showing.fallback != CStreamImp::kShown) return false;
  if (!showing.path) return true;
  const char* const own[] = {"", m_pszStartup, m_pszBackground, m_pszFileNotFound, m_pszFileError};
  for (const char* p : own)
    if (p && _stricmp(p, showing.path) == 0) return false;
  return true;
}

void CVidStream::MirrorSample(IMediaSample* pSample) {
  VideoFrameFormat vf;
  BYTE* data = nullptr;
  if (!DescribeVideoType(m_mt, &vf) || FAILED(pSample->GetPointer(&data)) || !data ||
      static_cast<DWORD>(pSample->GetActualDataLength()) < vf.cbFrame)
    return;
  corva::imaging::Picture pic;
  if (corva::imaging::LayoutPicture(vf.format, vf.width, vf.height, vf.bBottomUp, data, &pic))
    corva::imaging::MirrorPicture(pic);
}

REFERENCE_TIME CVidStream::PaceClock() {
  CRefTime now;
  if (SUCCEEDED(Filter()->StreamTime(now))) return now.m_time;
  return static_cast<REFERENCE_TIME>(timeGetTime() - m_dwClockBase) * 10000;
}

IMediaSample* CVidStream::HoldSample() {
  if (!m_pHeld && FAILED(GetDeliveryBuffer(&m_pHeld, nullptr, nullptr, AM_GBF_NOWAIT)))
    m_pHeld = nullptr;
  return m_pHeld;
}

void CVidStream::SendSample(CFrameQueue* pQueue, const CFramePacer::Decision& d) {
  // Two frames may wait: one for this slot, one arriving early for the next. More means
  // the source outruns the output, and the oldest go.
  if (d.action == CFramePacer::Action::kFresh) pQueue->TrimBacklog(2);
  IMediaSample* sample = m_pHeld;
  m_pHeld = nullptr;
  if (!sample && FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
  {
    CAutoLock deliver(&m_csDeliver);
    HRESULT hr = E_UNEXPECTED;
    if (Streaming()) {
      CAutoLock lock(&m_csSource);
      hr =
          d.action == CFramePacer::Action::kFresh ? FillBuffer(sample) : pQueue->RepeatLast(sample);
      if (hr == S_OK && MirrorsShown()) MirrorSample(sample);
      if (hr == S_OK) m_Preview.Offer(sample, m_mt);
    }
    // A sample left unfilled would reach downstream empty and without times.
    if (hr == S_OK) {
      REFERENCE_TIME start = d.start, end = d.start + m_Pacer.Interval();
      sample->SetTime(&start, &end);
      LONGLONG mstart = m_llSampleNo, mend = m_llSampleNo + 1;
      sample->SetMediaTime(&mstart, &mend);
      if (d.discontinuity || m_llSampleNo == 0) sample->SetDiscontinuity(TRUE);
      ++m_llSampleNo;
      m_Pacer.Sent(d);
      if (Deliver(sample) == S_OK) pQueue->CountDelivered(sample->GetActualDataLength());
    }
  }
  sample->Release();
}

HRESULT CVidStream::DoBufferProcessingLoop() {
  struct GiveBack {
    IMediaSample*& held;
    ~GiveBack() {
      if (held) held->Release();
      held = nullptr;
    }
  } giveBack{m_pHeld};
  try {
    HANDLE handles[3];
    CFrameQueue* queue;
    {
      CAutoLock lock(&m_csSource);
      queue = m_pQueue;
      handles[0] = GetRequestHandle();
      handles[1] = m_Switcher.Event();
      handles[2] = queue ? queue->ReadyEvent() : nullptr;
    }
    m_Pacer.SetInterval(m_rtFrameTime);
    BOOL complete = FALSE;
    DWORD lastPoll = GetTickCount(), lastState = lastPoll - 250;
    for (;;) {
      CFramePacer::Decision d;
      if (queue && Streaming()) {
        d = m_Pacer.Decide(PaceClock(), queue->ReadyCount() > 0, m_bRepeat && queue->HasLast());
      } else if (queue && queue->ReadyCount() > 0) {
        // Frames that were queued when the filter left the running state.
        queue->Discard();
      }
      const BOOL send = d.action != CFramePacer::Action::kWait;
      DWORD timeout = 50;
      if (send) {
        timeout = 0;
      } else if (d.waitFor >= 0) {
        const LONGLONG ms = (d.waitFor + 9999) / 10000;
        if (ms < timeout) timeout = static_cast<DWORD>(ms);
      }
      // A frame queued meanwhile ends the wait; a request always comes first.
      const BOOL armed = !send && queue && queue->ArmWait(Streaming() ? HoldSample() : nullptr);
      DWORD wait = WaitForMultipleObjects(armed ? 3 : 2, handles, FALSE, timeout);
      if (armed) queue->DisarmWait(wait == WAIT_OBJECT_0 + 2);
      PumpMessages();
      ServiceSwitch();
      if (wait == WAIT_OBJECT_0) {
        Command cmd;
        if (CheckRequest(&cmd)) {
          BOOL exit = FALSE;
          HandleCommand(cmd, &exit);
          if (exit) return S_OK;
        }
        ProcessControl();
        continue;
      }
      if (wait == WAIT_OBJECT_0 + 1) {
        ProcessControl();
        continue;
      }
      if (wait != WAIT_OBJECT_0 + 2 && wait != WAIT_TIMEOUT) return E_UNEXPECTED;
      if (send) {
        SendSample(queue, d);
        PostNotify(corva::NOTIFY_POSITION);
      }
      if (GetTickCount() - lastPoll >= 50) {
        lastPoll = GetTickCount();
        PollPlayer(&complete);
        // A kept film holds its file open: it goes after a while unused, on the switcher's
        // thread, as releasing a graph may take long.
        if (m_FilmKeeper.Expired(kFilmKeptMs) && m_Switcher.Backlog() == 0)
          m_Switcher.Post([this] { m_FilmKeeper.Expire(kFilmKeptMs); });
        if (complete && m_rtSyncPos != m_rtDuration) {
          PostNotify(corva::NOTIFY_COMPLETE);
          m_bStateDirty = TRUE;
        }
      }
      // A change shows within a quarter of a second; looking costs a lock and a position.
      if (m_bStateDirty || GetTickCount() - lastState >= 250) {
        lastState = GetTickCount();
        ReportState(FALSE);
      }
      ProcessControl();
    }
  } catch (...) {
    return S_OK;
  }
}

CStreamImp* CVidStream::MakeSource(DWORD nSelector, const PrepareSource& prepare, DWORD* pnFallback,
                                   BOOL* pbCamera, HRESULT* phr) {
  *pnFallback = 0;
  *pbCamera = FALSE;
  CStreamImp* source = CreateFrameSource(nSelector, this, phr);
  if (!source) return nullptr;
  source->SetFileFit(m_nFileFit, m_bMirror);
  if (corva::IsCameraSelector(nSelector)) {
    // The camera connects to the driver that the selector names.
    source->FixChoice(nSelector, m_szPlayFile);
    *pbCamera = source->Init() >= 0;
    if (!*pbCamera) {
      // No driver answers to this index: the error picture says so, instead of a camera
      // that never sends a frame.
      delete source;
      source = CreateFrameSource(corva::SOURCE_FILE, this, phr);
      if (!source) return nullptr;
      source->SetFileFit(m_nFileFit, m_bMirror);
      if (auto* file = dynamic_cast<CPlayerImp*>(source)) {
        file->ShowInstead(m_pszFileError, CStreamImp::kNoDriver);
        *pnFallback = CStreamImp::kNoDriver;
      }
    }
  }
  // Without a mailbox slot no control program can reach this camera: it says so instead of
  // showing a picture that asks the user to choose a source.
  if (m_Channel.WaitsForSlot()) {
    if (auto* file = dynamic_cast<CPlayerImp*>(source))
      file->ShowInstead(kInUsePicture, CStreamImp::kInUse);
  }
  if (prepare) prepare(source);
  return source;
}

void CVidStream::RetireSource(CStreamImp* pSource, DWORD nSelector, DWORD nFallback) {
  if (!pSource) return;
  // A camera's capture window belongs to this thread.
  if (corva::IsCameraSelector(nSelector) && !nFallback) {
    pSource->SetGate(CStreamImp::Gate::kHeld);
    pSource->Close();
    delete pSource;
    return;
  }
  m_Switcher.Retire(pSource, true);
}

void CVidStream::AfterShown() {
  m_bStateDirty = TRUE;
  // The play position and the end belong to the source that is now shown: an end of the
  // old one still waiting in the channel, or its duration, would be taken for this one's.
  m_Channel.DropPending(corva::NOTIFY_COMPLETE);
  CAutoLock lock(&m_csSource);
  LONGLONG duration = 0;
  if (!m_pSource || FAILED(m_pSource->GetDuration(&duration))) duration = 0;
  m_rtSyncPos = 0;
  m_rtDuration = duration;
}

void CVidStream::ShowNow(CStreamImp* pSource, DWORD nSelector, DWORD nFallback, BOOL bActive,
                         BOOL bOpen) {
  m_Switcher.Cancel();
  m_bPlanned = FALSE;
  m_PlannedPrepare = PrepareSource();
  CStreamImp* old;
  DWORD oldSelector, oldFallback;
  {
    // Threads that use the source (negotiation, dialogs, the screen grabber) hold
    // m_csSource; none can see the old source once it is unhooked here.
    CAutoLock lock(&m_csSource);
    old = m_pSource;
    oldSelector = m_nSource;
    oldFallback = m_nCameraFallback;
    m_pSource = nullptr;
  }
  if (old) {
    // The old source goes first: a camera's driver is its own, and a film shown again is
    // taken from where the old source left it.
    if (bActive) {
      RetireSource(old, oldSelector, oldFallback);
    } else {
      m_Switcher.SetShown(nullptr);
      delete old;
    }
  }
  {
    CAutoLock lock(&m_csSource);
    m_pSource = pSource;
    m_nSource = nSelector;
    m_nCameraFallback = nFallback;
    if (m_pQueue) m_pQueue->NewSource();
    if (pSource && corva::IsCameraSelector(nSelector) && !nFallback && m_pQueue)
      m_pQueue->ResetTiming();
  }
  m_Switcher.SetShown(pSource);
  // A source chosen while the stream only pauses is run by the worker's run command, like
  // the first source: running it here as well would have the file source's play/pause
  // toggle pause it again when the filter starts running. Paused, nothing is delivered.
  if (pSource && bOpen) {
    pSource->Open();
    if (m_nRunState == State_Running) pSource->Run();
  }
  AfterShown();
}

BOOL CVidStream::SwitchSource(DWORD nSelector, const PrepareSource& prepare) {
  if (nSelector == m_nSource && corva::IsCameraSelector(nSelector) && !m_nCameraFallback) {
    // The camera shown stays; a switch on its way to something else is dropped.
    ServiceSwitch();
    m_Switcher.Cancel();
    m_bPlanned = FALSE;
    return TRUE;
  }
  const BOOL stopped = FilterStopped();
  HRESULT hr = S_OK;
  DWORD fallback = 0;
  BOOL camera = FALSE;
  CStreamImp* source = MakeSource(nSelector, prepare, &fallback, &camera, &hr);
  if (stopped || camera || !source) {
    ShowNow(source, nSelector, fallback, !stopped, !stopped);
    return SUCCEEDED(hr);
  }
  // A source that took over meanwhile is shown before the next one is asked for.
  ServiceSwitch();
  source->FixChoice(nSelector, m_szPlayFile);
  m_bPlanned = TRUE;
  m_dwSwitchAskedAt = GetTickCount();
  m_nPlannedSelector = nSelector;
  m_PlannedPrepare = prepare;
  m_Switcher.Open({source, nSelector, fallback});
  return SUCCEEDED(hr);
}

void CVidStream::ServiceSwitch(BOOL bForce) {
  CSourceSwitcher::Switch s;
  if (m_Switcher.TakeReady(&s)) {
    if (m_nRunState == State_Running && !bForce) {
      // Offered before it runs: a picture's one frame must find the gate open for it.
      m_Switcher.Offer(s);
      m_dwOfferedAt = GetTickCount();
      s.source->Run();
    } else {
      m_Switcher.Offer(s);
      m_Switcher.TakeShown(&s, TRUE);
      if (m_nRunState == State_Running) s.source->Run();
      Adopt(s);
      return;
    }
  }
  const BOOL late = m_Switcher.Offered() && GetTickCount() - m_dwOfferedAt >= kFirstFrameWaitMs;
  if (m_Switcher.TakeShown(&s, bForce || late)) Adopt(s);
}

void CVidStream::Adopt(const CSourceSwitcher::Switch& s) {
  m_bPlanned = FALSE;
  m_PlannedPrepare = PrepareSource();
  CStreamImp* old;
  DWORD oldSelector, oldFallback;
  {
    CAutoLock lock(&m_csSource);
    old = m_pSource;
    oldSelector = m_nSource;
    oldFallback = m_nCameraFallback;
    m_pSource = s.source;
    m_nSource = s.selector;
    m_nCameraFallback = s.fallback;
  }
  RetireSource(old, oldSelector, oldFallback);
  AfterShown();
  PostNotify(corva::NOTIFY_POSITION);
}

BOOL CVidStream::TakeOver(CStreamImp* pSource) {
  if (!m_Switcher.TakeOver(pSource)) return FALSE;
  // Its numbering continues after the last frame of the source before.
  CAutoLock counts(&m_csCounts);
  if (m_pQueue) m_pQueue->NewSource();
  return TRUE;
}

void CVidStream::SettleForStop() {
  ServiceSwitch();
  if (!m_bPlanned) return;
  m_Switcher.Cancel();
  // The choice stands: its source is made again, to open when the stream starts anew. The
  // source shown goes to be closed on the switcher's thread, so that Stop does not wait.
  const PrepareSource prepare = m_PlannedPrepare;
  const DWORD selector = m_nPlannedSelector;
  HRESULT hr = S_OK;
  DWORD fallback = 0;
  BOOL camera = FALSE;
  CStreamImp* source = MakeSource(selector, prepare, &fallback, &camera, &hr);
  ShowNow(source, selector, fallback, TRUE, FALSE);
}

// The flag tells about this poll only: a completion seen once must not be reported again
// on later polls after the file was started anew and the play position moved. A still
// picture's graph ends after its one frame too, but a picture has no end to report: the
// control program would take it for the end of the film it played before.
void CVidStream::PollPlayer(BOOL* pbComplete) {
  *pbComplete = FALSE;
  CAutoLock lock(&m_csSource);
  if (!m_pSource) return;
  m_pSource->HandleEvents(pbComplete);
  if (!*pbComplete) return;
  CStreamImp::Showing showing;
  m_pSource->Describe(&showing);
  if (showing.picture) *pbComplete = FALSE;
}
