// Text output that keeps UTF-16 names intact: WriteConsoleW on a console, UTF-8 elsewhere
// (pipes, files, a Unix terminal seen through Wine).
#pragma once

#include <windows.h>
#include <string>

void Out(const wchar_t* fmt, ...);
void Err(const wchar_t* fmt, ...);
// Writes text to stderr without a newline; used for the \r progress line.
void ErrRaw(const std::wstring& text);

std::wstring Format(const wchar_t* fmt, ...);
// "0x80070002 (The system cannot find the file specified.)" or the bare code.
std::wstring DescribeHr(HRESULT hr);
