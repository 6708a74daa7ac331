#pragma once
// Text of the mailbox in the host's ANSI code page: a path is cut only between characters.

#include "control/codec/ctrl_codec.h"

#include <windows.h>

#include <cstring>

inline bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

// The bytes of a path that fit the mailbox's path field, cut between characters.
inline size_t ClampedPath(const char* path) {
  return corva::ClampText(path, strlen(path), corva::kMaxPathBytes, IsLeadByte);
}
