// Entry point of CorvaCap.AX.

#include "dshow/streams.h"

// Forwards the loader's DllMain call unchanged to DllEntryPoint and returns its answer.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return DllEntryPoint(hInstance, dwReason, pv);
}
