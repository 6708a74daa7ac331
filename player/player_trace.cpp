/*
 * Passes a format and one HRESULT to the hook in g_hook, which SetPlayerTraceHook swaps.
 */
#include "player/player_trace.h"

#include <cstdio>

namespace {

#ifndef NDEBUG
void DebuggerTrace(const char* pszFormat, HRESULT hr) {
  char text[512];
  // The format must consume exactly one unsigned value; longer text is cut to 511 characters.
  snprintf(text, sizeof(text), pszFormat, static_cast<unsigned>(hr));
  OutputDebugStringA(text);
}
PlayerTraceHook g_hook = DebuggerTrace;
#else
PlayerTraceHook g_hook = nullptr;
#endif

}  // namespace

PlayerTraceHook SetPlayerTraceHook(PlayerTraceHook hook) {
  PlayerTraceHook previous = g_hook;
  g_hook = hook;
  return previous;
}

void PlayerTrace(const char* pszFormat, HRESULT hr) {
  if (g_hook) g_hook(pszFormat, hr);
}
