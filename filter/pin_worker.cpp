// The pin's worker thread: the filter's run, pause and stop commands, the paced delivery of
// frames downstream, the mailbox, the end of a file, the kept film and the state reports.

#include "control/codec/ctrl_messages.h"
#include "filter/corvacap.h"
#include "filter/frame_queue.h"
#include "filter/vid_stream.h"
#include "imaging/color_convert.h"
#include "sources/pin_format.h"
#include "sources/stream_imp.h"

#include <mmsystem.h>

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
      if (m_Worker.nRunState == State_Stopped) {
        if (m_pQueue) m_pQueue->ResetTiming();
        m_Worker.pacer.Reset();
        m_Worker.llSampleNo = 0;
        m_Worker.dwClockBase = timeGetTime();
      } else if (m_Worker.nRunState == State_Running) {
        if (m_pQueue) m_pQueue->ArmRebase();
        if (m_pSource) m_pSource->Pause();
      }
      m_Worker.nRunState = State_Paused;
      m_Worker.bStateDirty = TRUE;
      Reply(S_OK);
      return S_OK;
    case CMD_RUN:
      GetRequest();
      ServiceSwitch(TRUE);
      if (m_Worker.nRunState != State_Running && m_pSource) m_pSource->Run();
      m_Worker.nRunState = State_Running;
      m_Worker.bStateDirty = TRUE;
      Reply(S_OK);
      return S_OK;
    case CMD_STOP:
      // Left pending: the thread procedure takes and answers it once the loop has ended.
      if (m_Worker.nRunState == State_Running && m_pSource) m_pSource->Stop();
      m_Worker.nRunState = State_Stopped;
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
  return static_cast<REFERENCE_TIME>(timeGetTime() - m_Worker.dwClockBase) * 10000;
}

void CVidStream::SendSample(CFrameQueue* pQueue, const CFramePacer::Decision& d) {
  // Two frames may wait: one for this slot, one arriving early for the next. More means
  // the source outruns the output, and the oldest go.
  if (d.action == CFramePacer::Action::kFresh) pQueue->TrimBacklog(2);
  IMediaSample* sample = nullptr;
  if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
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

HRESULT CVidStream::DoBufferProcessingLoop() {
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
    m_Worker.pacer.SetInterval(m_rtFrameTime);
    BOOL complete = FALSE;
    DWORD lastPoll = GetTickCount(), lastState = lastPoll - 250;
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
      const BOOL armed = !send && queue && queue->ArmWait();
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
          m_Worker.bStateDirty = TRUE;
        }
      }
      // A change shows within a quarter of a second; looking costs a lock and a position.
      if (m_Worker.bStateDirty || GetTickCount() - lastState >= 250) {
        lastState = GetTickCount();
        ReportState(FALSE);
      }
      ProcessControl();
    }
  } catch (...) {
    return S_OK;
  }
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
