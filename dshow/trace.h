#pragma once
// The module's diagnostics: a fixed text with one code, handed to a hook. Production builds
// install no hook, so nothing is produced; debug builds print to the debugger. Any thread.

#include <windows.h>

using ModuleTraceHook = void (*)(const char* pszFormat, HRESULT hr);

// Returns the previous hook; NULL silences the trace.
ModuleTraceHook SetModuleTraceHook(ModuleTraceHook hook);

void ModuleTrace(const char* pszFormat, HRESULT hr);
