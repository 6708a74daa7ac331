/*
 * Formats wide text and sends it to stdout or stderr. Out and Err expand their arguments through
 * VFormat, add the newline and hand the result to Write, which picks the encoding by what the
 * handle turns out to be. DescribeHr builds on Format and returns its text instead of printing it.
 */
#include "console.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace {

std::wstring VFormat(const wchar_t* fmt, va_list ap) {
  std::vector<wchar_t> buf(512);
  for (;;) {
    va_list copy;
    // Formatting uses up a va_list, so each attempt with a larger buffer needs a fresh copy.
    va_copy(copy, ap);
    int n = vswprintf(buf.data(), buf.size(), fmt, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) return std::wstring(buf.data(), n);
    // The buffer grows 512, 2048, 8192 and so on; if even 2097152 characters fail, the unexpanded
    // format is returned. This also ends the loop when the format itself cannot be converted.
    if (buf.size() > (1u << 20)) return std::wstring(fmt);
    buf.resize(buf.size() * 4);
  }
}

void Write(DWORD which, const std::wstring& text) {
  HANDLE h = GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0, done = 0;
  // GetConsoleMode succeeds only on a console, which makes it the test for redirected output.
  if (GetConsoleMode(h, &mode)) {
    WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    return;
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return;
  std::string utf8(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], n, nullptr,
                      nullptr);
  WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &done, nullptr);
}

}  // namespace

std::wstring Format(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::wstring s = VFormat(fmt, ap);
  va_end(ap);
  return s;
}

void Out(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::wstring s = VFormat(fmt, ap);
  va_end(ap);
  Write(STD_OUTPUT_HANDLE, s + L"\n");
}

void Err(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::wstring s = VFormat(fmt, ap);
  va_end(ap);
  Write(STD_ERROR_HANDLE, s + L"\n");
}

void ErrRaw(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }

std::wstring DescribeHr(HRESULT hr) {
  wchar_t* text = nullptr;
  // The system allocates the message and stores its address in text, hence the cast and the
  // LocalFree below. Inserts are ignored because no arguments are supplied for them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring s = Format(L"0x%08lX", static_cast<unsigned long>(hr));
  if (n && text) {
    std::wstring msg(text, n);
    // System messages end in a line break, which would split the closing parenthesis from the
    // text.
    while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' '))
      msg.pop_back();
    if (!msg.empty()) s += L" (" + msg + L")";
  }
  if (text) LocalFree(text);
  return s;
}
