/*
 * Moves a source through three slots, wanted, ready and offered, until it is the one shown, and
 * queues the slow steps as jobs for one thread. Open fills the first slot and its job moves the
 * source to the second; the worker takes it from there and offers it. The source's first frame
 * (TakeOver) or a forced TakeShown then makes the change. Slots, queue and thread flags are shared
 * under m_cs.
 */
#include "filter/source_switcher.h"

#include "dshow/thread.h"
#include "dshow/trace.h"

#include <objbase.h>

#include <utility>

CSourceSwitcher::CSourceSwitcher() : m_evChanged(FALSE), m_evWork(FALSE) {}

CSourceSwitcher::~CSourceSwitcher() { Shutdown(); }

// The caller holds m_cs. The handle outlasts a thread that ended idle, so m_bThreadEnded has to
// tell whether anyone is left to take the job.
void CSourceSwitcher::Push(Job job) {
  m_jobs.push_back(std::move(job));
  if (m_hThread && m_bThreadEnded) {
    // It has left its loop and takes no lock any more.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  if (!m_hThread && !m_bExit) {
    m_bThreadEnded = false;
    m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    if (!m_hThread)
      ModuleTrace("FAILED(hr=0x%x) in CreateThread (source switcher)\n",
                  HRESULT_FROM_WIN32(GetLastError()));
  }
  m_evWork.Set();
}

// The caller holds m_cs, and the queued job owns the source from here on. m_pShown is cleared so
// that no later hand-over sets the gate of a deleted source.
void CSourceSwitcher::RetireLocked(CStreamImp* pSource, bool bClose) {
  if (!pSource) return;
  pSource->SetGate(CStreamImp::Gate::kHeld);
  if (pSource == m_pShown) m_pShown = nullptr;
  Job job;
  job.kind = Job::Kind::kRetire;
  job.source = pSource;
  job.close = bClose;
  Push(std::move(job));
}

void CSourceSwitcher::Open(const Switch& s) {
  CAutoLock lock(&m_cs);
  // A source still being opened is dropped by the thread once its Open returns.
  m_Wanted = Switch();
  RetireLocked(m_Ready.source, true);
  m_Ready = Switch();
  // After a take-over the offered source is the one shown and only waits for TakeShown, so it is
  // kept.
  if (!m_bTookOver) {
    RetireLocked(m_Offered.source, true);
    m_Offered = Switch();
  }
  if (!s.source) return;
  s.source->SetGate(CStreamImp::Gate::kHeld);
  m_Wanted = s;
  Job job;
  job.kind = Job::Kind::kOpen;
  job.source = s.source;
  Push(std::move(job));
}

BOOL CSourceSwitcher::TakeReady(Switch* ps) {
  CAutoLock lock(&m_cs);
  if (!m_Ready.source) return FALSE;
  *ps = m_Ready;
  m_Ready = Switch();
  return TRUE;
}

void CSourceSwitcher::Offer(const Switch& s) {
  CAutoLock lock(&m_cs);
  if (!m_bTookOver) RetireLocked(m_Offered.source, true);
  m_Offered = s;
  m_bTookOver = FALSE;
  if (s.source) s.source->SetGate(CStreamImp::Gate::kOffered);
}

BOOL CSourceSwitcher::TakeShown(Switch* ps, BOOL bForce) {
  CAutoLock lock(&m_cs);
  if (!m_Offered.source || (!m_bTookOver && !bForce)) return FALSE;
  *ps = m_Offered;
  // Forced before a frame came: the hand-over that TakeOver would have made is made here, the old
  // gate held before the new one opens.
  if (!m_bTookOver) {
    if (m_pShown) m_pShown->SetGate(CStreamImp::Gate::kHeld);
    m_pShown = m_Offered.source;
    m_pShown->SetGate(CStreamImp::Gate::kOpen);
  }
  m_Offered = Switch();
  m_bTookOver = FALSE;
  return TRUE;
}

CStreamImp* CSourceSwitcher::Offered() const {
  CAutoLock lock(&m_cs);
  return m_Offered.source;
}

// A source that has taken over still counts as unsettled until TakeShown empties its slot.
BOOL CSourceSwitcher::Settled() const {
  CAutoLock lock(&m_cs);
  return !m_Wanted.source && !m_Ready.source && !m_Offered.source;
}

void CSourceSwitcher::Cancel() {
  CAutoLock lock(&m_cs);
  m_Wanted = Switch();
  RetireLocked(m_Ready.source, true);
  m_Ready = Switch();
  if (!m_bTookOver) {
    RetireLocked(m_Offered.source, true);
    m_Offered = Switch();
  }
}

// The gate of the source shown before is left as it is; Retire is what holds that one back.
void CSourceSwitcher::SetShown(CStreamImp* pSource) {
  CAutoLock lock(&m_cs);
  m_pShown = pSource;
  if (pSource) pSource->SetGate(CStreamImp::Gate::kOpen);
}

void CSourceSwitcher::Retire(CStreamImp* pSource, bool bClose) {
  CAutoLock lock(&m_cs);
  RetireLocked(pSource, bClose);
}

void CSourceSwitcher::Post(std::function<void()> task) {
  CAutoLock lock(&m_cs);
  Job job;
  job.kind = Job::Kind::kTask;
  job.task = std::move(task);
  Push(std::move(job));
}

// Two jobs waiting and one running give 3.
int CSourceSwitcher::Backlog() const {
  CAutoLock lock(&m_cs);
  return static_cast<int>(m_jobs.size()) + m_nRunning;
}

BOOL CSourceSwitcher::TakeOver(CStreamImp* pSource) {
  CAutoLock lock(&m_cs);
  // The source already shown gets TRUE, as when it asks again after its first frame took over; one
  // that was superseded is held and gets FALSE.
  if (!pSource || pSource != m_Offered.source || m_bTookOver) {
    if (pSource && pSource != m_pShown) pSource->SetGate(CStreamImp::Gate::kHeld);
    return pSource && pSource == m_pShown;
  }
  if (m_pShown) m_pShown->SetGate(CStreamImp::Gate::kHeld);
  m_pShown = pSource;
  pSource->SetGate(CStreamImp::Gate::kOpen);
  m_bTookOver = TRUE;
  m_evChanged.Set();
  return TRUE;
}

// Loop looks at m_bExit only when the queue is empty, so waiting jobs still run. The lock is let
// go before the wait because the thread needs it to take jobs and to end.
void CSourceSwitcher::Shutdown() {
  HANDLE thread;
  {
    CAutoLock lock(&m_cs);
    m_bExit = true;
    thread = m_hThread;
    m_evWork.Set();
  }
  if (thread) {
    // The thread may be dispatching a message sent from this one (a window of a graph it
    // built).
    WaitDispatchingMessages(thread, INFINITE);
    CloseHandle(thread);
  }
  CAutoLock lock(&m_cs);
  m_hThread = nullptr;
  // Without a thread (it could not be started), what is left goes here.
  while (!m_jobs.empty()) {
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    if (job.kind != Job::Kind::kTask) delete job.source;
  }
}

DWORD WINAPI CSourceSwitcher::ThreadProc(LPVOID pv) {
  // Without COINIT_APARTMENTTHREADED the thread joins the multithreaded apartment.
  const HRESULT hrCo = CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
  static_cast<CSourceSwitcher*>(pv)->Loop();
  if (SUCCEEDED(hrCo)) CoUninitialize();
  return 0;
}

void CSourceSwitcher::Loop() {
  DWORD idleSince = GetTickCount();
  for (;;) {
    Job job;
    bool have = false;
    {
      CAutoLock lock(&m_cs);
      if (!m_jobs.empty()) {
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
        have = true;
        // Counted under the lock that took the job off the queue, so Backlog never misses it in
        // between.
        ++m_nRunning;
      } else if (m_bExit || GetTickCount() - idleSince >= kIdleEndMs) {
        // Set under the lock that found the queue empty: a job pushed later sees the flag and
        // starts a new thread.
        m_bThreadEnded = true;
        return;
      }
    }
    if (have) {
      Run(job);
      CAutoLock lock(&m_cs);
      --m_nRunning;
      // Idle time counts from the end of a job, so a long one does not use it up.
      idleSince = GetTickCount();
    } else {
      // Graphs built here may own windows of this thread: their messages are dispatched.
      HANDLE work = m_evWork;
      // The 100 ms limit brings the loop back to the idle test when nothing happens: with
      // kIdleEndMs at 2000 the thread ends roughly 2 to 2.1 seconds after its last job.
      MsgWaitForMultipleObjects(1, &work, FALSE, 100, QS_ALLINPUT);
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

void CSourceSwitcher::Run(Job& job) {
  try {
    switch (job.kind) {
      case Job::Kind::kOpen: {
        {
          CAutoLock lock(&m_cs);
          // With A and then B opened before the thread gets to A, m_Wanted is B and A is deleted
          // unopened.
          if (job.source != m_Wanted.source) {
            delete job.source;
            return;
          }
        }
        const HRESULT hr = job.source->Open();
        // A failure is only traced: the source still becomes ready and reaches the worker.
        if (FAILED(hr)) ModuleTrace("FAILED(hr=0x%x) in the new source's Open\n", hr);
        {
          CAutoLock lock(&m_cs);
          // Looked at again because Open ran without the lock, and a newer Open or a Cancel may
          // have changed m_Wanted meanwhile.
          if (job.source == m_Wanted.source) {
            m_Ready = m_Wanted;
            m_Wanted = Switch();
            m_evChanged.Set();
            return;
          }
        }
        // Superseded while it opened: never shown.
        job.source->Close();
        delete job.source;
        return;
      }
      case Job::Kind::kRetire:
        if (job.close) job.source->Close();
        delete job.source;
        return;
      case Job::Kind::kTask:
        if (job.task) job.task();
        return;
    }
  } catch (...) {
    ModuleTrace("FAILED(hr=0x%x) in the source switcher\n", E_UNEXPECTED);
  }
}
