// A host of the camera for the tests across processes. "camera_host hold" loads the filter
// (its pin takes a slot of the camera's mailbox and starts the install directory's control
// program), says "slot N" and waits to be killed; "camera_host once" does the same and ends
// normally. Before it loads the filter it makes an inheritable event named
// "CorvaTest.Inheritable.<its pid>": a child that inherits the host's handles keeps it
// alive after the host has gone.
#include "tests/filter/test_util.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool hold = strcmp(argv[1], "hold") == 0;
  if (!hold && strcmp(argv[1], "once") != 0) return 2;
  char name[64];
  snprintf(name, sizeof name, "CorvaTest.Inheritable.%lu", GetCurrentProcessId());
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE inheritable = CreateEventA(&sa, TRUE, FALSE, name);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    LoadedFilter f;
    if (!f.pin()) return 3;
    printf("slot %d\n", f.pin()->Channel().Slot());
    fflush(stdout);
    if (hold) Sleep(120000);
  }
  CoUninitialize();
  if (inheritable) CloseHandle(inheritable);
  return 0;
}
