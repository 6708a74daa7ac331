#pragma once
// Registration of a module by the prefix's own regsvr32, as an installer does it.

#include <windows.h>

#include <string>

namespace corva_test {

// Runs regsvr32 /s (with /u to unregister) on the module, a Windows path; answers its exit
// code, or the error of starting it.
inline DWORD RunRegsvr32(const std::wstring& module, bool unregister) {
  std::wstring cmd = L"regsvr32.exe /s ";
  if (unregister) cmd += L"/u ";
  cmd += L"\"" + module + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return GetLastError();
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace corva_test
