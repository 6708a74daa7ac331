/*
 * Implements the lock-ownership checks, which compare the owner id that CCritSec records with the
 * calling thread, and the event classes.
 */
#include "dshow/sync.h"

BOOL WINAPI CritCheckIn(const CCritSec* pcCrit) {
  return pcCrit->m_dwOwner == GetCurrentThreadId();
}

BOOL WINAPI CritCheckOut(const CCritSec* pcCrit) {
  return pcCrit->m_dwOwner != GetCurrentThreadId();
}

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr) {
  m_hEvent = CreateEventW(NULL, fManualReset, FALSE, NULL);
  if (m_hEvent == NULL && phr != NULL && SUCCEEDED(*phr)) {
    *phr = E_OUTOFMEMORY;
  }
}

CAMEvent::~CAMEvent() {
  if (m_hEvent != NULL) {
    CloseHandle(m_hEvent);
  }
}

// Sent messages wake the wait, so the time left is recomputed each round: of 100 ms with 30 gone,
// 70 remain. Unsigned subtraction keeps the elapsed time right when the tick count wraps.
BOOL CAMMsgEvent::WaitMsg(DWORD dwTimeout) {
  DWORD dwStart = GetTickCount();
  for (;;) {
    DWORD dwWait = INFINITE;
    if (dwTimeout != INFINITE) {
      DWORD dwElapsed = GetTickCount() - dwStart;
      dwWait = dwElapsed >= dwTimeout ? 0 : dwTimeout - dwElapsed;
    }
    DWORD dw = MsgWaitForMultipleObjects(1, &m_hEvent, FALSE, dwWait, QS_SENDMESSAGE);
    if (dw == WAIT_OBJECT_0) {
      return TRUE;
    }
    if (dw != WAIT_OBJECT_0 + 1) {
      return FALSE;
    }
    MSG msg;
    PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE);  // delivers the sent messages
  }
}
