// CorvaInUse.exe [--except <program>] <directory>: names the processes that have a module of
// <directory> loaded (a filter, or one of our programs running), one line each:
// "<name> (process <id>)"; processes of <program> (a file name such as ZOZevazor.exe) are left
// out.
// The setup program asks it before it replaces or removes anything. A process of the other
// bitness cannot be looked into; the setup runs both builds of this program.
// Exit code: 0 none, 1 some were named, 2 usage.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Folded(std::wstring s) {
  if (!s.empty()) CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

// The full path of a directory with one trailing backslash, for comparing.
std::wstring DirectoryKey(const wchar_t* pszDir) {
  wchar_t szFull[MAX_PATH * 2];
  DWORD n = GetFullPathNameW(pszDir, ARRAYSIZE(szFull), szFull, nullptr);
  std::wstring s = (n > 0 && n < ARRAYSIZE(szFull)) ? szFull : pszDir;
  while (!s.empty() && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
  return Folded(s + L"\\");
}

bool InDirectory(const std::wstring& strPath, const std::wstring& strDirKey) {
  std::wstring s = Folded(strPath);
  return s.size() > strDirKey.size() && s.compare(0, strDirKey.size(), strDirKey) == 0 &&
         s.find(L'\\', strDirKey.size()) == std::wstring::npos;
}

bool SameBitness(DWORD dwPid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid);
  if (!h) return false;
  BOOL bWow = FALSE, bSelfWow = FALSE;
  BOOL bOk = IsWow64Process(h, &bWow) && IsWow64Process(GetCurrentProcess(), &bSelfWow);
  CloseHandle(h);
  return bOk && bWow == bSelfWow;
}

bool UsesDirectory(DWORD dwPid, const std::wstring& strDirKey) {
  HANDLE hSnap = INVALID_HANDLE_VALUE;
  // A process that is just starting answers ERROR_BAD_LENGTH for a moment.
  for (int i = 0; i < 5 && hSnap == INVALID_HANDLE_VALUE; ++i) {
    hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, dwPid);
    if (hSnap == INVALID_HANDLE_VALUE && GetLastError() != ERROR_BAD_LENGTH) return false;
  }
  if (hSnap == INVALID_HANDLE_VALUE) return false;
  bool bUses = false;
  MODULEENTRY32W me = {};
  me.dwSize = sizeof(me);
  for (BOOL b = Module32FirstW(hSnap, &me); b && !bUses; b = Module32NextW(hSnap, &me))
    bUses = InDirectory(me.szExePath, strDirKey);
  CloseHandle(hSnap);
  return bUses;
}

void PrintLine(const std::wstring& s) {
  int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string a(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, &a[0], n, nullptr, nullptr);
  std::printf("%s\n", a.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring strExcept;
  if (argc == 4 && std::wstring(argv[1]) == L"--except") {
    strExcept = Folded(argv[2]);
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: CorvaInUse [--except <program>] <directory>\n");
    return 2;
  }
  const std::wstring strDirKey = DirectoryKey(argv[argc - 1]);
  HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (hSnap == INVALID_HANDLE_VALUE) return 0;
  std::vector<PROCESSENTRY32W> processes;
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof(pe);
  for (BOOL b = Process32FirstW(hSnap, &pe); b; b = Process32NextW(hSnap, &pe))
    processes.push_back(pe);
  CloseHandle(hSnap);

  // An uninstaller that asks may run from the directory itself.
  DWORD dwParent = 0;
  for (const PROCESSENTRY32W& p : processes)
    if (p.th32ProcessID == GetCurrentProcessId()) dwParent = p.th32ParentProcessID;

  int nFound = 0;
  for (const PROCESSENTRY32W& p : processes) {
    if (p.th32ProcessID == 0 || p.th32ProcessID == GetCurrentProcessId() ||
        p.th32ProcessID == dwParent)
      continue;
    if (!strExcept.empty() && Folded(p.szExeFile) == strExcept) continue;
    if (!SameBitness(p.th32ProcessID) || !UsesDirectory(p.th32ProcessID, strDirKey)) continue;
    PrintLine(std::wstring(p.szExeFile) + L" (process " + std::to_wstring(p.th32ProcessID) + L")");
    ++nFound;
  }
  std::fflush(stdout);
  return nFound ? 1 : 0;
}
