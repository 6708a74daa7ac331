// setup_driver <program> [arguments...] -- <step>...
// Starts a program with windows (the setup program) and works it through window messages,
// as a user would with the mouse:
//   click:<text>   waits for an enabled button labelled <text> (without its "&") in an enabled
//                  window of the program and presses it
//   text:<part>    waits for a window of the program whose text contains <part>, and prints it
//   notext:<part>  checks once that no window of the program has <part> in its text; fails at
//                  once, printing the window's text, when one has
// Then waits for the program to end, prints "setup_driver: exit code <n>" (whole: a Unix exit
// status keeps only its low byte, and the setup's 3010 would read 194) and exits with it. A
// step that does not come true within two minutes fails with exit code 200. Without steps it
// only runs the program.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kStepTimeoutMs = 120000;
constexpr int kStepFailed = 200;

std::wstring WindowText(HWND hwnd) {
  wchar_t sz[2048] = {};
  // WM_GETTEXT through SendMessageTimeout: a hung program must not hang the driver.
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, ARRAYSIZE(sz), reinterpret_cast<LPARAM>(sz),
                           SMTO_ABORTIFHUNG, 2000, &n))
    return L"";
  return sz;
}

std::wstring WithoutAccelerator(std::wstring s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

struct Search {
  DWORD dwPid;
  std::vector<HWND> tops;
};

BOOL CALLBACK CollectTop(HWND hwnd, LPARAM lParam) {
  Search* p = reinterpret_cast<Search*>(lParam);
  DWORD dwPid = 0;
  GetWindowThreadProcessId(hwnd, &dwPid);
  if (dwPid == p->dwPid && IsWindowVisible(hwnd)) p->tops.push_back(hwnd);
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM lParam) {
  reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> TopWindows(DWORD dwPid) {
  Search s{dwPid, {}};
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&s));
  return s.tops;
}

std::vector<HWND> Children(HWND hwnd) {
  std::vector<HWND> v;
  EnumChildWindows(hwnd, CollectChild, reinterpret_cast<LPARAM>(&v));
  return v;
}

bool IsButton(HWND hwnd) {
  wchar_t szClass[64] = {};
  GetClassNameW(hwnd, szClass, ARRAYSIZE(szClass));
  return lstrcmpiW(szClass, L"Button") == 0;
}

bool TryClick(DWORD dwPid, const std::wstring& strLabel) {
  for (HWND top : TopWindows(dwPid)) {
    if (!IsWindowEnabled(top)) continue;
    for (HWND h : Children(top)) {
      if (!IsButton(h) || !IsWindowVisible(h) || !IsWindowEnabled(h)) continue;
      if (WithoutAccelerator(WindowText(h)) != strLabel) continue;
      HWND parent = GetParent(h);
      PostMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), BN_CLICKED),
                   reinterpret_cast<LPARAM>(h));
      return true;
    }
  }
  return false;
}

bool TryText(DWORD dwPid, const std::wstring& strPart, std::wstring* pstrFound) {
  for (HWND top : TopWindows(dwPid)) {
    std::vector<HWND> all = Children(top);
    all.insert(all.begin(), top);
    for (HWND h : all) {
      std::wstring s = WindowText(h);
      if (s.find(strPart) != std::wstring::npos) {
        *pstrFound = s;
        return true;
      }
    }
  }
  return false;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int nSep = 1;
  while (nSep < argc && std::wstring(argv[nSep]) != L"--") ++nSep;
  if (nSep < 2 || nSep >= argc) {
    std::fprintf(stderr, "usage: setup_driver <program> [arguments...] -- <step>...\n");
    return 2;
  }
  // The arguments go on the command line as they are: the setup's own parser wants some of
  // them unquoted ("_?=C:\Program Files\...").
  std::wstring strCommand = Quoted(argv[1]);
  for (int i = 2; i < nSep; ++i) strCommand += L" " + std::wstring(argv[i]);

  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &strCommand[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    std::fprintf(stderr, "setup_driver: cannot start %ls (error %lu)\n", argv[1], GetLastError());
    return kStepFailed;
  }
  CloseHandle(pi.hThread);
  WaitForInputIdle(pi.hProcess, 30000);

  for (int i = nSep + 1; i < argc; ++i) {
    std::wstring strStep = argv[i];
    size_t colon = strStep.find(L':');
    std::wstring strVerb = strStep.substr(0, colon);
    std::wstring strArg = colon == std::wstring::npos ? L"" : strStep.substr(colon + 1);
    bool bDone = false;
    std::wstring strFound;
    for (DWORD dwStart = GetTickCount(); !bDone && GetTickCount() - dwStart < kStepTimeoutMs;) {
      if (strVerb == L"click") {
        bDone = TryClick(pi.dwProcessId, strArg);
      } else if (strVerb == L"text") {
        bDone = TryText(pi.dwProcessId, strArg, &strFound);
      } else if (strVerb == L"notext") {
        if (TryText(pi.dwProcessId, strArg, &strFound)) {
          std::printf("setup_driver: step %ls failed: a window reads \"%ls\"\n", strStep.c_str(),
                      strFound.c_str());
          std::fflush(stdout);
          TerminateProcess(pi.hProcess, kStepFailed);
          CloseHandle(pi.hProcess);
          return kStepFailed;
        }
        strFound.clear();
        bDone = true;
      } else {
        std::fprintf(stderr, "setup_driver: unknown step %ls\n", strStep.c_str());
        TerminateProcess(pi.hProcess, kStepFailed);
        return 2;
      }
      if (!bDone && WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    }
    if (!bDone) {
      std::printf("setup_driver: step %ls did not come true\n", strStep.c_str());
      std::fflush(stdout);
      TerminateProcess(pi.hProcess, kStepFailed);
      CloseHandle(pi.hProcess);
      return kStepFailed;
    }
    std::printf("setup_driver: %ls%s%ls\n", strStep.c_str(), strFound.empty() ? "" : " -> ",
                strFound.c_str());
    std::fflush(stdout);
  }

  DWORD dwExit = kStepFailed;
  if (WaitForSingleObject(pi.hProcess, kStepTimeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &dwExit);
  } else {
    std::printf("setup_driver: the program did not end\n");
    TerminateProcess(pi.hProcess, kStepFailed);
  }
  CloseHandle(pi.hProcess);
  std::printf("setup_driver: exit code %lu\n", dwExit);
  return static_cast<int>(dwExit);
}
