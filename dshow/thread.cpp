/*
 * Runs a worker thread that takes one command at a time, and offers a wait that keeps a thread's
 * windows responsive. CallWorker stores the parameter, signals the request and blocks until Reply
 * stores the result and signals completion; the worker sees commands through GetRequest or
 * CheckRequest and must call Reply to clear them. Close only waits, so the worker must end by
 * itself or be told to first.
 */
#include "dshow/thread.h"

#include <objbase.h>

CAMThread::CAMThread(HRESULT* phr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}

CAMThread::~CAMThread() { Close(); }

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
  HRESULT hrCoInit = CoInitializeHelper();
  CAMThread* pThread = static_cast<CAMThread*>(pv);
  DWORD dw = pThread->ThreadProc();
  // S_FALSE counts as success too and needs its CoUninitialize; a failed call must not get one.
  if (SUCCEEDED(hrCoInit)) {
    CoUninitialize();
  }
  return dw;
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) {
    return FALSE;
  }
  DWORD threadid;
  m_hThread = CreateThread(NULL, 0, InitialThreadProc, this, 0, &threadid);
  return m_hThread != NULL;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) {
    return static_cast<DWORD>(E_FAIL);
  }
  m_dwParam = dwParam;
  m_EventSend.Set();
  // The worker may end without replying (a broken thread procedure); do not hang then.
  HANDLE ah[2] = {m_EventComplete, m_hThread};
  DWORD dw = WaitForMultipleObjects(2, ah, FALSE, INFINITE);
  // With both handles signalled the lower index wins, so a worker that replies and exits at once
  // still returns its value.
  if (dw != WAIT_OBJECT_0) {
    m_EventSend.Reset();
    return static_cast<DWORD>(E_FAIL);
  }
  return m_dwReturnVal;
}

void CAMThread::Close() {
  // Swapping the handle out first lets just one of several callers wait on it and close it.
  HANDLE hThread = reinterpret_cast<HANDLE>(InterlockedExchangePointer(&m_hThread, NULL));
  if (hThread != NULL) {
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
  }
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_EventSend.Check()) {
    return FALSE;
  }
  if (pParam != NULL) {
    *pParam = m_dwParam;
  }
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  // The request stays pending until here; clear it before the caller can send the next.
  m_EventSend.Reset();
  m_EventComplete.Set();
}

// Giving no apartment flag selects the multithreaded apartment.
HRESULT CAMThread::CoInitializeHelper() { return CoInitializeEx(NULL, COINIT_DISABLE_OLE1DDE); }

DWORD WINAPI WaitDispatchingMessages(HANDLE hObject, DWORD dwWait, HWND hwnd, UINT uMsg,
                                     HANDLE hEvent) {
  HANDLE ah[2] = {hObject, hEvent};
  DWORD nCount = hEvent != NULL ? 2 : 1;
  DWORD dwStart = GetTickCount();
  BOOL bQuit = FALSE;
  int nExitCode = 0;
  DWORD dwResult;
  for (;;) {
    DWORD dwTimeout = INFINITE;
    if (dwWait != INFINITE) {
      DWORD dwElapsed = GetTickCount() - dwStart;
      dwTimeout = dwElapsed >= dwWait ? 0 : dwWait - dwElapsed;
    }
    if (bQuit) {
      // After WM_QUIT nothing more is dispatched; the quit goes back to the thread's loop.
      dwResult = WaitForMultipleObjects(nCount, ah, FALSE, dwTimeout);
      break;
    }
    dwResult = MsgWaitForMultipleObjects(nCount, ah, FALSE, dwTimeout, QS_ALLINPUT);
    // Index nCount means messages are waiting; an object, a timeout or a failure ends the loop.
    if (dwResult != WAIT_OBJECT_0 + nCount) {
      break;
    }
    MSG msg;
    BOOL bDone = FALSE;
    while (!bDone && PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        bQuit = TRUE;
        nExitCode = static_cast<int>(msg.wParam);
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // Ending here leaves dwResult at WAIT_OBJECT_0 + nCount: 1 without hEvent, 2 with it.
      bDone = hwnd != NULL && msg.hwnd == hwnd && msg.message == uMsg;
    }
    if (bDone) {
      break;
    }
  }
  if (bQuit) {
    PostQuitMessage(nExitCode);
  }
  return dwResult;
}
