#pragma once
// Polling for a condition that another thread or process brings about.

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

}  // namespace corva_test
