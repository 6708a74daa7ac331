#pragma once
// The graph player's diagnostics: a fixed text with one code, handed to a hook. Production
// builds install no hook, so nothing is produced; debug builds print to the debugger.

#include <windows.h>

using PlayerTraceHook = void (*)(const char* pszFormat, HRESULT hr);

// Returns the previous hook; NULL silences the trace.
PlayerTraceHook SetPlayerTraceHook(PlayerTraceHook hook);

void PlayerTrace(const char* pszFormat, HRESULT hr);
