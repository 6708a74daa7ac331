// The messages of the mailbox: the header every message starts with, the types in both
// directions and where their fields lie. Every field is a fixed-width little-endian value.
#pragma once

#include <cstdint>

#include "control/codec/mailbox_layout.h"

namespace corva {

// Header of every mailbox message, as it lies in a mailbox and in memory.
struct CTRLMSG {
  uint32_t dwType;  // never 0: 0 marks an empty mailbox
  uint32_t cbSize;  // the whole message, this header included
  uint32_t dwTime;  // sender's multimedia timer when the message was queued (ms)
  uint32_t nSlot;   // sender's slot
};
static_assert(sizeof(CTRLMSG) == 16, "the header has a fixed layout");

inline constexpr uint32_t kHeaderSize = 16;
inline constexpr uint32_t kMaxMessageSize = kMailboxSize;

inline constexpr uint32_t kHeaderTypeOffset = 0;
inline constexpr uint32_t kHeaderSizeOffset = 4;
inline constexpr uint32_t kHeaderTimeOffset = 8;
inline constexpr uint32_t kHeaderSlotOffset = 12;

// Control program -> filter (mailbox A).
inline constexpr uint32_t CTRL_SELECT_SOURCE = 0x1;
inline constexpr uint32_t CTRL_PLAY_FILE = 0x100;
inline constexpr uint32_t CTRL_SET_RATE = 0x200;
inline constexpr uint32_t CTRL_SEEK = 0x400;
inline constexpr uint32_t CTRL_PAUSE = 0x2000;
inline constexpr uint32_t CTRL_STOP = 0x4000;
inline constexpr uint32_t CTRL_SCREEN_CURSOR = 0x10000;
inline constexpr uint32_t CTRL_SCREEN_WINDOW = 0x20000;
inline constexpr uint32_t CTRL_SCREEN_RECT = 0x40000;

// Filter -> control program (mailbox B).
inline constexpr uint32_t NOTIFY_HOST = 0x110;
inline constexpr uint32_t NOTIFY_POSITION = 0x400;  // bookkeeping only, never sent
inline constexpr uint32_t NOTIFY_COMPLETE = 0x410;

// Source selectors: 0 to 9 name a Video for Windows capture driver.
inline constexpr uint32_t SOURCE_CAMERA_FIRST = 0;
inline constexpr uint32_t SOURCE_CAMERA_LAST = 9;
inline constexpr uint32_t SOURCE_FILE = 0x100;
inline constexpr uint32_t SOURCE_SCREEN = 0x10000;

constexpr bool IsCameraSelector(uint32_t s) { return s <= SOURCE_CAMERA_LAST; }

// How the screen source fits the grabbed area into the frame.
inline constexpr uint32_t SCREEN_FIT_COPY = 0;     // unscaled
inline constexpr uint32_t SCREEN_FIT_STRETCH = 1;  // fill the frame
inline constexpr uint32_t SCREEN_FIT_ASPECT = 2;   // keep the aspect ratio

// Payload offsets, from the start of the message.
inline constexpr uint32_t kSelectorOffset = 16;     // CTRL_SELECT_SOURCE: uint32
inline constexpr uint32_t kPathOffset = 16;         // CTRL_PLAY_FILE, NOTIFY_HOST: ANSI text
inline constexpr uint32_t kRateOffset = 16;         // CTRL_SET_RATE: IEEE 754 double
inline constexpr uint32_t kSeekSecondsOffset = 20;  // CTRL_SEEK: int32 (16..19 unused)
inline constexpr uint32_t kFitOffset = 16;          // CTRL_SCREEN_WINDOW/RECT: uint32
inline constexpr uint32_t kWindowOffset = 20;       // CTRL_SCREEN_WINDOW: 32-bit handle
inline constexpr uint32_t kRectOffset = 20;         // CTRL_SCREEN_RECT: 4 x int32

// The play file holds at most this many bytes of path (a 256-byte buffer with its zero).
inline constexpr uint32_t kMaxPathBytes = 255;
inline constexpr uint32_t kHostPathField = 256;  // NOTIFY_HOST's path field
inline constexpr uint32_t kNotifyHostSize = kHeaderSize + kHostPathField;  // 272
inline constexpr uint32_t kNotifyCompleteSize = kHeaderSize;

}  // namespace corva
