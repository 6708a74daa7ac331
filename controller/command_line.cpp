/*
 * Lets Windows split the wide command line, then converts each argument to the ANSI code page.
 */
#include "controller/command_line.h"

#include <windows.h>
#include <shellapi.h>

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, argv[i], -1, &s[0], n, nullptr, nullptr);
    // The converted size counts the terminating zero, which is cut here: "abc" takes 4 bytes and
    // keeps 3.
    s.resize(std::char_traits<char>::length(s.c_str()));
    args.push_back(s);
  }
  LocalFree(argv);
  return args;
}
