// The pin's worker thread: the filter's run, pause and stop commands, the paced delivery of
// frames downstream, the mailbox, the end of a file, the kept film and the state reports.

#include "control/codec/ctrl_messages.h"
#include "dshow/trace.h"
#include "filter/corvacap.h"
#include "filter/frame_queue.h"
#include "filter/vid_stream.h"
#include "imaging/color_convert.h"
#include "sources/pin_format.h"
#include "sources/stream_imp.h"

#include <mmsystem.h>

#include <new>

void CVidStream::PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

namespace {

// Runs f and turns what it throws into an error, traced with pszFailure (a format with the
// error's %x), so that the worker goes on (or ends the stream with a reported error) instead
// of ending with an exception.
template <typename F>
HRESULT Guarded(const char* pszFailure, F&& f) {
  HRESULT hr = S_OK;
  try {
    f();
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) ModuleTrace(pszFailure, hr);
  return hr;
}

}  // namespace

// The filter waits for the answer to a pause or a run: it gets one whatever happens, the
// error when carrying the command out failed.
HRESULT CVidStream::HandleCommand(Command cmd, BOOL* pbExit) {
  HRESULT hr = S_OK;
  switch (cmd) {
    case CMD_PAUSE:
      GetRequest();
      hr = Guarded("FAILED(hr=0x%x) in the pin's pause\n", [this] {
        // A source waiting for its first frame is shown now: pausing applies to it.
        ServiceSwitch(TRUE);
        if (m_Worker.nRunState == State_Stopped) {
          if (m_pQueue) m_pQueue->ResetTiming();
          m_Worker.pacer.Reset();
          m_Worker.llSampleNo = 0;
          m_Worker.dwClockBase = timeGetTime();
        } else if (m_Worker.nRunState == State_Running) {
          if (m_pQueue) m_pQueue->ArmRebase();
          CAutoLock lock(&m_csSource);
          if (Source()) Source()->Pause();
        }
        m_Worker.nRunState = State_Paused;
        m_Worker.bStateDirty = TRUE;
      });
      Reply(static_cast<DWORD>(hr));
      return hr;
    case CMD_RUN:
      GetRequest();
      hr = Guarded("FAILED(hr=0x%x) in the pin's run\n", [this] {
        ServiceSwitch(TRUE);
        if (m_Worker.nRunState != State_Running) {
          CAutoLock lock(&m_csSource);
          if (Source()) Source()->Run();
        }
        m_Worker.nRunState = State_Running;
        m_Worker.bStateDirty = TRUE;
      });
      Reply(static_cast<DWORD>(hr));
      return hr;
    case CMD_STOP:
      // Left pending: the thread procedure takes and answers it once the loop has ended,
      // which it does whatever stopping the source did.
      hr = Guarded("FAILED(hr=0x%x) in the pin's stop\n", [this] {
        if (m_Worker.nRunState == State_Running) {
          CAutoLock lock(&m_csSource);
          if (Source()) Source()->Stop();
        }
        m_Worker.nRunState = State_Stopped;
        SettleForStop();
      });
      *pbExit = TRUE;
      return hr;
    default:
      // Nothing else is sent while the loop runs; answer it rather than leave the sender
      // waiting forever.
      GetRequest();
      Reply(static_cast<DWORD>(E_UNEXPECTED));
      return S_OK;
  }
}

bool CVidStream::MirrorsShown() {
  if (!m_bMirror || !Source()) return false;
  CStreamImp::Showing showing;
  Source()->Describe(&showing);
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
  return static_cast<REFERENCE_TIME>(timeGetTime() - m_Worker.dwClockBase) * 10000;
}

IMediaSample* CVidStream::HoldSample() {
  if (!m_Worker.pHeld &&
      FAILED(GetDeliveryBuffer(&m_Worker.pHeld, nullptr, nullptr, AM_GBF_NOWAIT)))
    m_Worker.pHeld = nullptr;
  return m_Worker.pHeld;
}

void CVidStream::SendSample(CFrameQueue* pQueue, const CFramePacer::Decision& d) {
  // Two frames may wait: one for this slot, one arriving early for the next. More means
  // the source outruns the output, and the oldest go.
  if (d.action == CFramePacer::Action::kFresh) pQueue->TrimBacklog(2);
  IMediaSample* sample = m_Worker.pHeld;
  m_Worker.pHeld = nullptr;
  // A frame may be being made in the held sample: it is ours again once that is done.
  if (sample && !pQueue->Claim(sample)) {
    sample->Release();
    sample = nullptr;
  }
  if (!sample && FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT))) {
    // The samples the queue keeps frames in may be the ones the allocator lacks.
    pQueue->LetSamplesGo();
    if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
  }
  {
    CAutoLock deliver(&m_csDeliver);
    HRESULT hr = E_UNEXPECTED;
    if (Streaming()) {
      CAutoLock lock(&m_csSource);
      hr =
          d.action == CFramePacer::Action::kFresh ? FillBuffer(sample) : pQueue->RepeatLast(sample);
      if (hr == S_OK && MirrorsShown()) {
        pQueue->Detach(sample);
        MirrorSample(sample);
      }
      if (hr == S_OK) m_Preview.Offer(sample, m_mt);
    }
    // A sample left unfilled would reach downstream empty and without times.
    if (hr == S_OK) {
      REFERENCE_TIME start = d.start, end = d.start + m_Worker.pacer.Interval();
      sample->SetTime(&start, &end);
      LONGLONG mstart = m_Worker.llSampleNo, mend = m_Worker.llSampleNo + 1;
      sample->SetMediaTime(&mstart, &mend);
      if (d.discontinuity || m_Worker.llSampleNo == 0) sample->SetDiscontinuity(TRUE);
      ++m_Worker.llSampleNo;
      m_Worker.pacer.Sent(d);
      if (Deliver(sample) == S_OK) pQueue->CountDelivered(sample->GetActualDataLength());
    }
  }
  sample->Release();
}

HRESULT CVidStream::RunTask(WorkerTask* pTask) {
  pTask->dwLastMs = GetTickCount();
  return Guarded(pTask->pszFailure, [this, pTask] { (this->*pTask->pRun)(); });
}

void CVidStream::RunIfDue(WorkerTask* pTask) {
  const BOOL urgent = pTask->pbUrgent && *pTask->pbUrgent;
  if (urgent || GetTickCount() - pTask->dwLastMs >= pTask->dwPeriodMs) RunTask(pTask);
}

HRESULT CVidStream::AbortStream(HRESULT hr) {
  ModuleTrace("FAILED(hr=0x%x): the pin's stream ends\n", hr);
  m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  DeliverEndOfStream();
  return hr;
}

void CVidStream::DeliverTask() {
  SendSample(m_Worker.pQueue, m_Worker.decision);
  PostNotify(corva::NOTIFY_POSITION);
}

void CVidStream::SwitchTask() { ServiceSwitch(); }

void CVidStream::MailboxTask() { ProcessControl(); }

void CVidStream::EndOfFileTask() {
  BOOL complete = FALSE;
  PollPlayer(&complete);
  if (complete && m_rtSyncPos != m_rtDuration) {
    PostNotify(corva::NOTIFY_COMPLETE);
    m_Worker.bStateDirty = TRUE;
  }
}

// A kept film holds its file open: it goes after a while unused, on the switcher's thread,
// as releasing a graph may take long.
void CVidStream::KeptFilmTask() {
  if (m_FilmKeeper.Expired(kFilmKeptMs) && m_Switcher.Backlog() == 0)
    m_Switcher.Post([this] { m_FilmKeeper.Expire(kFilmKeptMs); });
}

void CVidStream::StateReportTask() { ReportState(FALSE); }

// Each turn waits for the next frame slot, a command of the filter, a switch's news or a
// frame, then runs the tasks that are due. A task that throws is traced and the loop goes
// on; a delivery that throws, or a wait that fails, ends the stream with a reported error.
HRESULT CVidStream::DoBufferProcessingLoop() {
  // The sample held for the next frame, and those the queue keeps frames in, go back to the
  // allocator however the loop ends.
  struct GiveBack {
    IMediaSample*& held;
    CFrameQueue* queue;
    ~GiveBack() {
      if (held) held->Release();
      held = nullptr;
      if (queue) queue->LetSamplesGo();
    }
  } giveBack{m_Worker.pHeld, nullptr};
  HANDLE handles[3];
  {
    CAutoLock lock(&m_csSource);
    m_Worker.pQueue = m_pQueue;
    handles[0] = GetRequestHandle();
    handles[1] = m_Switcher.Event();
    handles[2] = m_pQueue ? m_pQueue->ReadyEvent() : nullptr;
  }
  CFrameQueue* const queue = m_Worker.pQueue;
  giveBack.queue = queue;
  m_Worker.pacer.SetInterval(m_rtFrameTime);
  const DWORD start = GetTickCount();
  // Paced by the frame pacer: a sample each frame slot while the filter runs.
  WorkerTask deliver = {"FAILED(hr=0x%x) in the pin's delivery\n", 0, &CVidStream::DeliverTask,
                        nullptr, start};
  WorkerTask switching = {"FAILED(hr=0x%x) in the pin's switch of source\n", 0,
                          &CVidStream::SwitchTask, nullptr, start};
  // The periodic tasks, in the order they run. A change shows in the state report within a
  // quarter of a second; looking costs a lock and a position.
  enum { kEndOfFile, kKeptFilm, kStateReport, kMailbox, kTaskCount };
  WorkerTask tasks[kTaskCount] = {
      {"FAILED(hr=0x%x) in the pin's look for the end of file\n", 50, &CVidStream::EndOfFileTask,
       nullptr, start},
      {"FAILED(hr=0x%x) in the pin's expiry of the kept film\n", 50, &CVidStream::KeptFilmTask,
       nullptr, start},
      {"FAILED(hr=0x%x) in the pin's state report\n", 250, &CVidStream::StateReportTask,
       &m_Worker.bStateDirty, start - 250},
      {"FAILED(hr=0x%x) in the pin's mailbox\n", 0, &CVidStream::MailboxTask, nullptr, start},
  };
  try {
    for (;;) {
      CFramePacer::Decision d;
      if (queue && Streaming()) {
        d = m_Worker.pacer.Decide(PaceClock(), queue->ReadyCount() > 0,
                                  m_bRepeat && queue->HasLast());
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
      // A frame that ends the wait in its slot goes out at once: no request came first (the
      // wait answers the first handle signalled), and the messages, the tasks and another
      // look at the handles, each a trip to the system, follow it. While a switch is on its
      // way the frame waits for the turn that adopts its source.
      if (wait == WAIT_OBJECT_0 + 2 && Streaming() && SwitchSettled()) {
        const CFramePacer::Decision now = m_Worker.pacer.Decide(
            PaceClock(), queue->ReadyCount() > 0, m_bRepeat && queue->HasLast());
        if (now.action == CFramePacer::Action::kFresh) {
          m_Worker.decision = now;
          const HRESULT hr = RunTask(&deliver);
          if (FAILED(hr)) return AbortStream(hr);
        }
      }
      PumpMessages();
      RunTask(&switching);
      if (wait == WAIT_OBJECT_0) {
        Command cmd;
        if (CheckRequest(&cmd)) {
          BOOL exit = FALSE;
          HandleCommand(cmd, &exit);
          if (exit) return S_OK;
        }
        RunTask(&tasks[kMailbox]);
        continue;
      }
      if (wait == WAIT_OBJECT_0 + 1) {
        RunTask(&tasks[kMailbox]);
        continue;
      }
      if (wait != WAIT_OBJECT_0 + 2 && wait != WAIT_TIMEOUT)
        return AbortStream(HRESULT_FROM_WIN32(GetLastError()));
      if (send) {
        m_Worker.decision = d;
        const HRESULT hr = RunTask(&deliver);
        if (FAILED(hr)) return AbortStream(hr);
      }
      for (WorkerTask& task : tasks) RunIfDue(&task);
    }
  } catch (const std::bad_alloc&) {
    return AbortStream(E_OUTOFMEMORY);
  } catch (...) {
    return AbortStream(E_UNEXPECTED);
  }
}

// The flag tells about this poll only: a completion seen once must not be reported again
// on later polls after the file was started anew and the play position moved. A still
// picture's graph ends after its one frame too, but a picture has no end to report: the
// control program would take it for the end of the film it played before.
void CVidStream::PollPlayer(BOOL* pbComplete) {
  *pbComplete = FALSE;
  CAutoLock lock(&m_csSource);
  if (!Source()) return;
  Source()->HandleEvents(pbComplete);
  if (!*pbComplete) return;
  CStreamImp::Showing showing;
  Source()->Describe(&showing);
  if (showing.picture) *pbComplete = FALSE;
}
