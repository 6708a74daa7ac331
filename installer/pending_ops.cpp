/*
 * Turns the flat string list of the value into pairs and back, and sorts out the pairs that
 * concern one directory. ParsePendingOperations yields the vector, DropOperationsOn splits it
 * through TouchesDirectory and Within, and FormatPendingOperations lays out what is left. The
 * stored strings keep their prefixes throughout; PlainPendingPath strips them for comparison
 * alone.
 */
#include "pending_ops.h"

#include <windows.h>

namespace {

std::wstring Folded(std::wstring s) {
  if (!s.empty()) CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

std::wstring WithoutTrailingSeparators(std::wstring s) {
  while (!s.empty() && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
  return s;
}

// strDirectory must come as a plain Win32 path: the prefixes are taken off strPath alone.
bool Within(const std::wstring& strPath, const std::wstring& strDirectory) {
  // An empty destination marks a delete and must match no directory.
  if (strPath.empty() || strDirectory.empty()) return false;
  const std::wstring path = Folded(WithoutTrailingSeparators(PlainPendingPath(strPath)));
  const std::wstring dir = Folded(WithoutTrailingSeparators(strDirectory));
  if (dir.empty() || path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0)
    return false;
  // The match has to end at a separator: for C:\App, C:\App\a.dll is inside but C:\App2\a.dll is
  // not.
  return path.size() == dir.size() || path[dir.size()] == L'\\' || path[dir.size()] == L'/';
}

}  // namespace

std::vector<PendingOperation> ParsePendingOperations(const wchar_t* pData, size_t cch) {
  std::vector<PendingOperation> ops;
  if (!pData) return ops;
  size_t at = 0;
  auto next = [&](std::wstring* pOut) {
    size_t end = at;
    while (end < cch && pData[end] != L'\0') ++end;
    pOut->assign(pData + at, end - at);
    // Without a terminator the string runs to cch, and at stays there, which ends the loop.
    at = end < cch ? end + 1 : cch;
  };
  while (at < cch && pData[at] != L'\0') {
    PendingOperation op;
    next(&op.strSource);
    next(&op.strDestination);
    ops.push_back(op);
  }
  return ops;
}

std::vector<wchar_t> FormatPendingOperations(const std::vector<PendingOperation>& ops) {
  std::vector<wchar_t> data;
  for (const PendingOperation& op : ops) {
    data.insert(data.end(), op.strSource.begin(), op.strSource.end());
    data.push_back(L'\0');
    data.insert(data.end(), op.strDestination.begin(), op.strDestination.end());
    data.push_back(L'\0');
  }
  data.push_back(L'\0');
  return data;
}

std::wstring PlainPendingPath(const std::wstring& strPath) {
  size_t at = 0;
  if (at < strPath.size() && strPath[at] == L'!') ++at;
  if (strPath.compare(at, 4, L"\\??\\") == 0) at += 4;
  return strPath.substr(at);
}

bool TouchesDirectory(const PendingOperation& op, const std::wstring& strDirectory) {
  return Within(op.strSource, strDirectory) || Within(op.strDestination, strDirectory);
}

std::vector<PendingOperation> DropOperationsOn(std::vector<PendingOperation>* pOps,
                                               const std::wstring& strDirectory) {
  std::vector<PendingOperation> dropped, kept;
  for (const PendingOperation& op : *pOps)
    (TouchesDirectory(op, strDirectory) ? dropped : kept).push_back(op);
  *pOps = kept;
  return dropped;
}
