// A worker thread with a one-command-at-a-time request/reply channel.
#pragma once

#include <windows.h>

#include "dshow/sync.h"

class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = NULL);
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Serialises the callers of CallWorker.
  CCritSec m_AccessLock;
  // Free for the worker's own use.
  CCritSec m_WorkerLock;

  // Starts the thread; FALSE when it already exists or cannot be created.
  BOOL Create();
  // Sends a command and waits for the worker's Reply. E_FAIL when there is no thread.
  DWORD CallWorker(DWORD dwParam);
  // Waits for the thread to end and closes its handle.
  void Close();
  BOOL ThreadExists() const { return m_hThread != NULL; }
  HANDLE ThreadHandle() const { return m_hThread; }

  // Worker side. The request event is manual-reset: it stays signalled from CallWorker
  // until Reply, so a command that the worker only looked at is still pending.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);
  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }

  static HRESULT CoInitializeHelper();

 protected:
  virtual DWORD ThreadProc() = 0;

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID pv);

  HANDLE m_hThread = NULL;
  CAMEvent m_EventSend;
  CAMEvent m_EventComplete;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
};

// Waits for hObject while dispatching the calling thread's window messages. When hwnd is
// given, the wait also ends on a message uMsg to it. When hEvent is given it is waited
// for too. Answers the result of the wait (WAIT_OBJECT_0 when hObject is signalled).
DWORD WINAPI WaitDispatchingMessages(HANDLE hObject, DWORD dwWait, HWND hwnd = NULL, UINT uMsg = 0,
                                     HANDLE hEvent = NULL);
