/*
 * Passes each trace to one global hook: by default the debugger printer when NDEBUG is not
 * defined, otherwise null, which drops the trace.
 */
#include "dshow/trace.h"

#include <cstdio>

namespace {

#ifndef NDEBUG
void DebuggerTrace(const char* pszFormat, HRESULT hr) {
  char text[512];
  // Text beyond 511 characters is cut.
  snprintf(text, sizeof(text), pszFormat, static_cast<unsigned>(hr));
  OutputDebugStringA(text);
}
ModuleTraceHook g_hook = DebuggerTrace;
#else
ModuleTraceHook g_hook = nullptr;
#endif

}  // namespace

ModuleTraceHook SetModuleTraceHook(ModuleTraceHook hook) {
  ModuleTraceHook previous = g_hook;
  g_hook = hook;
  return previous;
}

void ModuleTrace(const char* pszFormat, HRESULT hr) {
  if (g_hook) g_hook(pszFormat, hr);
}
