/*
 * Reads handle and thread counts from the running system, so a test can compare them before and
 * after some work. The thread counts walk a fresh snapshot of the whole system and keep the
 * entries with this process's id; one of them also asks ntdll where each thread started. A count
 * that cannot be taken reads 0.
 */
#include "tests/support/process_counters.h"

#include <tlhelp32.h>

namespace corva_test {

DWORD ProcessHandleCount() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return n;
}

DWORD ProcessThreadCount() {
  HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (hSnap == INVALID_HANDLE_VALUE) {
    return 0;
  }
  DWORD n = 0;
  DWORD pid = GetCurrentProcessId();
  THREADENTRY32 te;
  // Thread32First fails unless dwSize is set beforehand.
  te.dwSize = sizeof(te);
  for (BOOL b = Thread32First(hSnap, &te); b; b = Thread32Next(hSnap, &te)) {
    if (te.th32OwnerProcessID == pid) {
      n++;
    }
  }
  CloseHandle(hSnap);
  return n;
}

DWORD ModuleThreadCount(HMODULE hModule) {
  if (hModule == NULL) {
    hModule = GetModuleHandleW(NULL);
  }
  const BYTE* pBase = reinterpret_cast<const BYTE*>(hModule);
  const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
  // A module handle is its load address, so the headers mapped there give the image's size and
  // with it the half-open range [pBase, pEnd) tested below.
  const IMAGE_NT_HEADERS* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
  const BYTE* pEnd = pBase + pNt->OptionalHeader.SizeOfImage;

  typedef LONG(WINAPI * PFN_QUERY)(HANDLE, int, PVOID, ULONG, PULONG);
  PFN_QUERY pfnQuery = reinterpret_cast<PFN_QUERY>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  if (pfnQuery == NULL) {
    return 0;
  }
  const int kThreadQuerySetWin32StartAddress = 9;
  HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (hSnap == INVALID_HANDLE_VALUE) {
    return 0;
  }
  DWORD n = 0;
  DWORD pid = GetCurrentProcessId();
  THREADENTRY32 te;
  te.dwSize = sizeof(te);
  for (BOOL b = Thread32First(hSnap, &te); b; b = Thread32Next(hSnap, &te)) {
    if (te.th32OwnerProcessID != pid) {
      continue;
    }
    HANDLE hThread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, te.th32ThreadID);
    // A thread may have ended since the snapshot; it is passed over.
    if (hThread == NULL) {
      continue;
    }
    PVOID pStart = NULL;
    if (pfnQuery(hThread, kThreadQuerySetWin32StartAddress, &pStart, sizeof(pStart), NULL) == 0) {
      const BYTE* p = static_cast<const BYTE*>(pStart);
      if (p >= pBase && p < pEnd) {
        n++;
      }
    }
    CloseHandle(hThread);
  }
  CloseHandle(hSnap);
  return n;
}

DWORD SettledThreadCount(DWORD n) {
  DWORD c = ProcessThreadCount();
  // At most 150 waits of 100 ms, about 15 seconds, ending early once the count is down to n.
  for (int i = 0; i < 150 && c > n; i++) {
    Sleep(100);
    c = ProcessThreadCount();
  }
  return c;
}

}  // namespace corva_test
