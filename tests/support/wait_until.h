#pragma once
// Polling for a condition that another thread or process brings about. Limits are
// generous: they only end a test that has failed, on a machine that may be heavily loaded.

#include <windows.h>

#include <functional>

namespace corva_test {

// Polls until done() holds or timeoutMs have passed; answers whether it held.
inline bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(5);
  }
  return true;
}

// The same, dispatching this thread's window messages meanwhile (for sources whose windows
// live on the test's thread).
inline bool WaitUntilPumping(DWORD timeoutMs, const std::function<bool()>& done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

}  // namespace corva_test
