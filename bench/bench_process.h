#pragma once
// The process's own counters for the measuring programs: the system's (GetProcessHandleCount,
// the process memory counters) answer 0 under Wine, so they are counted from what the
// process can see of itself.

#include <windows.h>
#include <tlhelp32.h>

namespace corva_bench {

// Threads of this process, from a snapshot of the system's threads.
inline DWORD ThreadCount() {
  DWORD n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 te = {};
  te.dwSize = sizeof te;
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

// Open handles, counted by asking each handle value for its flags (it takes seconds once
// there are tens of thousands).
inline DWORD HandleCount() {
  DWORD n = 0, misses = 0;
  for (ULONG_PTR v = 4; misses < 65536; v += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) {
      ++n;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return n;
}

}  // namespace corva_bench
