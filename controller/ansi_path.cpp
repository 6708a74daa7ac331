/*
 * Turns a wide file name into code page text that converts back to exactly the same name and fits
 * corva::kMaxPathBytes. ToAnsiPath first makes the name absolute and tries it as it is, then falls
 * back to the short form that the file system reports. Both candidates pass through Narrow, which
 * checks its result with Widen. The output string is written only on kOk.
 */
#include "controller/ansi_path.h"

#include <windows.h>

#include <vector>

#include "control/codec/ctrl_messages.h"

namespace {

// The text in the ANSI code page; false when a character has no equivalent there.
bool Narrow(const std::wstring& w, std::string* pOut) {
  if (w.empty()) {
    pOut->clear();
    return true;
  }
  BOOL lossy = FALSE;
  // Passing -1 converts up to and including the terminating null, so n counts it: "abc" gives 4,
  // and assign stops at that null.
  int n =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  std::vector<char> buf(static_cast<size_t>(n));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, buf.data(), n, nullptr, &lossy);
  if (lossy) return false;
  pOut->assign(buf.data());
  // A round trip shows characters that the conversion replaced without saying so.
  return Widen(*pOut) == w;
}

// When the system cannot resolve the name, it comes back unchanged and the later steps work with
// it.
std::wstring FullPath(const std::wstring& w) {
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::vector<wchar_t> buf(n + 1);
  n = GetFullPathNameW(w.c_str(), n + 1, buf.data(), nullptr);
  return n ? std::wstring(buf.data()) : w;
}

}  // namespace

std::wstring Widen(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::vector<wchar_t> buf(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, buf.data(), n);
  return buf.data();
}

AnsiPath ToAnsiPath(const std::wstring& wide, std::string* pOut) {
  const std::wstring full = FullPath(wide);
  std::string ansi;
  if (Narrow(full, &ansi) && ansi.size() <= corva::kMaxPathBytes) {
    *pOut = ansi;
    return AnsiPath::kOk;
  }
  const bool fits = !ansi.empty();
  DWORD n = GetShortPathNameW(full.c_str(), nullptr, 0);
  if (n == 0) {
    if (fits) return AnsiPath::kTooLong;
    // A missing file also fails the short name query, so its attributes tell it apart from one
    // without a short name.
    return GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES ? AnsiPath::kNotFound
                                                                       : AnsiPath::kNoShortName;
  }
  std::vector<wchar_t> buf(n + 1);
  n = GetShortPathNameW(full.c_str(), buf.data(), n + 1);
  std::string shortAnsi;
  if (n == 0 || !Narrow(buf.data(), &shortAnsi))
    return fits ? AnsiPath::kTooLong : AnsiPath::kNoShortName;
  // The limit holds for the short form too; a size equal to it passes.
  if (shortAnsi.size() > corva::kMaxPathBytes) return AnsiPath::kTooLong;
  *pOut = shortAnsi;
  return AnsiPath::kOk;
}

std::string AnsiPathProblem(AnsiPath r, const std::string& shown) {
  switch (r) {
    case AnsiPath::kNotFound:
      return "the file does not exist: " + shown;
    case AnsiPath::kNoShortName:
      return "the name " + shown +
             " uses characters the system's code page cannot hold, and its drive keeps no short "
             "(8.3) names; rename the file or copy it to a drive that does";
    case AnsiPath::kTooLong:
      return "the path is longer than 255 bytes: " + shown;
    default:
      return std::string();
  }
}
