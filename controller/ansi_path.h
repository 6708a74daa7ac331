// A file name as the camera takes it: text of the system's ANSI code page, at most 255
// bytes. A name that the code page cannot hold goes as its short (8.3) form.
#pragma once

#include <string>

enum class AnsiPath {
  kOk,
  kNotFound,     // a name the code page cannot hold, of a file that does not exist
  kNoShortName,  // the code page cannot hold it, and its volume keeps no short names
  kTooLong,      // more than 255 bytes, even in its short form
};

// The full path of wide in the ANSI code page, into *pOut.
AnsiPath ToAnsiPath(const std::wstring& wide, std::string* pOut);
// A sentence for the user about a result other than kOk.
std::string AnsiPathProblem(AnsiPath r, const std::string& shown);
// Wide text from ANSI and back, for the window's controls (UTF-8 for messages on consoles).
std::wstring Widen(const std::string& ansi);
