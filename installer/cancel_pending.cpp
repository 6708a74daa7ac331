// CorvaPending.exe <directory>: cancels the file operations waiting for the next start of
// Windows that touch <directory> (a file of it to be deleted or replaced, the directory to
// be removed), and prints each one it cancelled. The setup program runs it once the new
// files are in place: a removal or an earlier upgrade that waits for a restart would
// otherwise undo this installation when the restart comes.
// Exit code: 0 done (also when nothing waited), 1 the list could not be read or written,
// 2 usage.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pending_ops.h"

namespace {

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kValue[] = L"PendingFileRenameOperations";

void PrintLine(const std::wstring& s) {
  int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string a(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, &a[0], n, nullptr, nullptr);
  std::printf("%s\n", a.c_str());
}

std::wstring FullPath(const wchar_t* pszDir) {
  wchar_t szFull[MAX_PATH * 2];
  DWORD n = GetFullPathNameW(pszDir, ARRAYSIZE(szFull), szFull, nullptr);
  return (n > 0 && n < ARRAYSIZE(szFull)) ? szFull : pszDir;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 || !argv[1][0]) {
    std::fprintf(stderr, "usage: CorvaPending <directory>\n");
    return 2;
  }
  const std::wstring strDir = FullPath(argv[1]);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "CorvaPending: the session manager's key cannot be opened (%ld)\n", rc);
    return 1;
  }
  DWORD type = 0, cb = 0;
  rc = RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &cb);
  if (rc == ERROR_FILE_NOT_FOUND) {
    RegCloseKey(key);
    return 0;
  }
  std::vector<wchar_t> data(cb / sizeof(wchar_t) + 1, L'\0');
  if (rc == ERROR_SUCCESS)
    rc = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &cb);
  if (rc != ERROR_SUCCESS || type != REG_MULTI_SZ) {
    RegCloseKey(key);
    std::fprintf(stderr, "CorvaPending: the list of pending operations cannot be read (%ld)\n", rc);
    return 1;
  }
  std::vector<PendingOperation> ops = ParsePendingOperations(data.data(), cb / sizeof(wchar_t));
  const std::vector<PendingOperation> dropped = DropOperationsOn(&ops, strDir);
  if (dropped.empty()) {
    RegCloseKey(key);
    return 0;
  }
  if (ops.empty()) {
    rc = RegDeleteValueW(key, kValue);
  } else {
    const std::vector<wchar_t> out = FormatPendingOperations(ops);
    rc = RegSetValueExW(key, kValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(out.data()),
                        static_cast<DWORD>(out.size() * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "CorvaPending: the list of pending operations cannot be written (%ld)\n",
                 rc);
    return 1;
  }
  for (const PendingOperation& op : dropped) {
    if (op.strDestination.empty())
      PrintLine(L"cancelled: delete " + PlainPendingPath(op.strSource));
    else
      PrintLine(L"cancelled: rename " + PlainPendingPath(op.strSource) + L" -> " +
                PlainPendingPath(op.strDestination));
  }
  std::fflush(stdout);
  return 0;
}
