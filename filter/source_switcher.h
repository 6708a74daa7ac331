#pragma once
// The pin's second thread and the hand-over between two sources. Opening a source (building a
// film's graph, connecting its decoder) and closing and deleting one (releasing a graph) can
// take seconds, or block inside the platform; the worker, which delivers, must not wait for
// them. So the pin hands a new source to the switcher, which opens it here while the worker
// goes on delivering the source shown (or repeating its last frame); the worker then runs it,
// and its first frame makes it the source shown. The one before goes back to this thread to be
// closed and deleted. Jobs run one at a time, in the order they were given.
//
// A newer switch supersedes one still opening or not yet shown: that source is closed and
// deleted here, and none of its frames ever reaches the pin.
//
// Lock: m_cs, a leaf. It is taken by the worker, by the application's threads and by the
// sources' delivering threads (TakeOver, which may hold the pin's source lock); nothing is
// called under it but SetGate and SetEvent. Jobs run without it.
//
// The thread starts with the first job and ends once it has had nothing to do for a while.

#include "dshow/sync.h"
#include "sources/stream_imp.h"

#include <windows.h>

#include <deque>
#include <functional>

class CSourceSwitcher {
 public:
  // A source with what the pin records beside it while it is shown.
  struct Switch {
    CStreamImp* source = nullptr;
    DWORD selector = 0;
    DWORD fallback = 0;
  };

  CSourceSwitcher();
  ~CSourceSwitcher();

  CSourceSwitcher(const CSourceSwitcher&) = delete;
  CSourceSwitcher& operator=(const CSourceSwitcher&) = delete;

  // Set (auto-reset) when a source is ready to be shown or its first frame came.
  HANDLE Event() const { return m_evChanged; }

  // Opens s.source (held back) on the switcher's thread. It supersedes whatever is being
  // opened, ready or offered.
  void Open(const Switch& s);
  // The source opened last, once it is ready: TRUE once for each.
  BOOL TakeReady(Switch* ps);
  // Lets the ready source's first frame take over from the source shown.
  void Offer(const Switch& s);
  // The offered source once its first frame has come, or at once when bForce (a source that
  // sends nothing, a pin that does not run): TRUE once, and the source is the one shown.
  BOOL TakeShown(Switch* ps, BOOL bForce);
  // The offered source, if any, whether or not its frame has come.
  CStreamImp* Offered() const;
  // Nothing is being opened, ready or offered.
  BOOL Settled() const;
  // Drops what is being opened, ready or offered (not a source that has taken over already):
  // each is closed and deleted on the switcher's thread.
  void Cancel();
  // The source the pin shows now; its frames go through.
  void SetShown(CStreamImp* pSource);

  // Closes (when bClose) and deletes pSource on the switcher's thread; its frames are held
  // back from now on.
  void Retire(CStreamImp* pSource, bool bClose);
  // Runs a task on the switcher's thread.
  void Post(std::function<void()> task);
  // Jobs given and not finished yet (the one running counts).
  int Backlog() const;
  // Carries out what was given, then ends the thread. Waits as long as a job takes.
  void Shutdown();

  // A source's delivering thread, for its gate (IPinPort::TakeOver): TRUE when pSource is the
  // offered source, which is shown from now on.
  BOOL TakeOver(CStreamImp* pSource);

 private:
  struct Job {
    enum class Kind { kOpen, kRetire, kTask } kind = Kind::kTask;
    CStreamImp* source = nullptr;
    bool close = false;
    std::function<void()> task;
  };

  void Push(Job job);
  void RetireLocked(CStreamImp* pSource, bool bClose);
  static DWORD WINAPI ThreadProc(LPVOID pv);
  void Loop();
  void Run(Job& job);

  mutable CCritSec m_cs;
  CAMEvent m_evChanged;  // auto-reset, for the worker
  CAMEvent m_evWork;     // auto-reset, for the switcher's thread
  std::deque<Job> m_jobs;
  int m_nRunning = 0;
  HANDLE m_hThread = nullptr;
  bool m_bExit = false;

  Switch m_Wanted;   // being opened (or waiting to be)
  Switch m_Ready;    // opened, not yet taken by the worker
  Switch m_Offered;  // run by the worker, waiting for its first frame
  BOOL m_bTookOver = FALSE;
  CStreamImp* m_pShown = nullptr;

  // The thread ends after this long without a job, and starts again with the next one.
  static constexpr DWORD kIdleEndMs = 2000;
  bool m_bThreadEnded = false;
};
