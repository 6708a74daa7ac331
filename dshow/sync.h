// Critical sections, scoped locking and events.
#pragma once

#include <windows.h>

class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() {
    EnterCriticalSection(&m_CritSec);
    if (m_lLockCount++ == 0) {
      m_dwOwner = GetCurrentThreadId();
    }
  }
  // Takes the lock only if no other thread holds it; TRUE when taken.
  BOOL TryLock() {
    if (!TryEnterCriticalSection(&m_CritSec)) return FALSE;
    if (m_lLockCount++ == 0) {
      m_dwOwner = GetCurrentThreadId();
    }
    return TRUE;
  }
  void Unlock() {
    if (--m_lLockCount == 0) {
      m_dwOwner = 0;
    }
    LeaveCriticalSection(&m_CritSec);
  }

 private:
  friend BOOL WINAPI CritCheckIn(const CCritSec* pcCrit);
  friend BOOL WINAPI CritCheckOut(const CCritSec* pcCrit);

  CRITICAL_SECTION m_CritSec;
  volatile DWORD m_dwOwner = 0;
  LONG m_lLockCount = 0;
};

// TRUE when the calling thread holds the lock.
BOOL WINAPI CritCheckIn(const CCritSec* pcCrit);
// TRUE when the calling thread does not hold the lock.
BOOL WINAPI CritCheckOut(const CCritSec* pcCrit);

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 protected:
  CCritSec* m_pLock;
};

class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = NULL);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  BOOL Wait(DWORD dwTimeout = INFINITE) {
    return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0;
  }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};

// An auto-reset event whose wait keeps sent messages flowing.
class CAMMsgEvent : public CAMEvent {
 public:
  explicit CAMMsgEvent(HRESULT* phr = NULL) : CAMEvent(FALSE, phr) {}
  // Waits while dispatching the calling thread's sent messages.
  BOOL WaitMsg(DWORD dwTimeout = INFINITE);
};
