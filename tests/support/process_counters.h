// Counts of this process's kernel handles and threads, to show that nothing is left behind.
#pragma once

#include <windows.h>

namespace corva_test {

DWORD ProcessHandleCount();
DWORD ProcessThreadCount();
// Threads whose start address lies in the image of hModule (the program by default): the
// threads that our own code started, as opposed to the platform's pool and service threads.
DWORD ModuleThreadCount(HMODULE hModule = NULL);
// Polls until ProcessThreadCount() is at most n (the platform retires idle pool threads
// after a few seconds); answers the last count.
DWORD SettledThreadCount(DWORD n);

}  // namespace corva_test
