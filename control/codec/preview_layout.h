// The camera's preview: a small picture of the frames a pin sends, a few times a second, in
// a named section of its own per pin (host process id and mailbox slot), for the control
// program's window. The mailbox is not touched. Fixed-width little-endian fields.
#pragma once

#include <cstdint>
#include <cstdio>

namespace corva {

inline constexpr uint32_t kPreviewMagic = 0x56505643;  // "CVPV"
inline constexpr int32_t kPreviewWidth = 160;
inline constexpr int32_t kPreviewHeight = 120;
inline constexpr uint32_t kPreviewStride = kPreviewWidth * 3;  // 24-bit rows, no padding needed
inline constexpr uint32_t kPreviewPixels = kPreviewStride * kPreviewHeight;

inline constexpr uint32_t kPreviewMagicOffset = 0;
// Even while the picture is whole; odd while the pin writes it.
inline constexpr uint32_t kPreviewSequenceOffset = 4;
inline constexpr uint32_t kPreviewWidthOffset = 8;
inline constexpr uint32_t kPreviewHeightOffset = 12;
inline constexpr uint32_t kPreviewFramesOffset = 16;  // pictures written so far
// The reader's GetTickCount when it last looked: the pin writes only while someone watches.
inline constexpr uint32_t kPreviewWatchOffset = 24;
inline constexpr uint32_t kPreviewPixelsOffset = 32;  // RGB24, bottom-up, as a DIB
inline constexpr uint32_t kPreviewSectionSize = kPreviewPixelsOffset + kPreviewPixels;

// A reader that has not looked for this long is gone.
inline constexpr uint32_t kPreviewWatchMs = 2000;
// Pictures a second while watched.
inline constexpr uint32_t kPreviewIntervalMs = 200;

inline void PreviewSectionName(uint32_t pid, uint32_t slot, char* buf, size_t cap) {
  std::snprintf(buf, cap, "Corvane Camera Preview %u.%u", pid, slot);
}

}  // namespace corva
