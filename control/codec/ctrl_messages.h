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
// Settings of the control program, sent when a camera announces itself and on every change.
// Filters that do not know them ignore them.
inline constexpr uint32_t CTRL_SET_REPEAT = 0x200000;    // uint32: 1 repeat the last frame
inline constexpr uint32_t CTRL_SET_SOUND = 0x400000;     // uint32: 1 a film's sound plays
inline constexpr uint32_t CTRL_SET_PICTURE = 0x800000;   // ANSI path: the idle picture ("" = own)
inline constexpr uint32_t CTRL_SET_FILE_FIT = 0x100000;  // uint32 FILE_FIT_*, uint32 mirror
// Shows the frames another program sends under a feed name (ANSI text at kPathOffset, "" for
// the default feed). Filters that do not know it ignore it.
inline constexpr uint32_t CTRL_SELECT_FEED = 0x1000000;

// Filter -> control program (mailbox B).
inline constexpr uint32_t NOTIFY_HOST = 0x110;
inline constexpr uint32_t NOTIFY_POSITION = 0x400;  // bookkeeping only, never sent
inline constexpr uint32_t NOTIFY_COMPLETE = 0x410;
// What the camera shows, sent on every change and about once a second while a file plays.
// Control programs that do not know it ignore it.
inline constexpr uint32_t NOTIFY_STATE = 0x420;

// Source selectors: 0 to 9 name a Video for Windows capture driver.
inline constexpr uint32_t SOURCE_CAMERA_FIRST = 0;
inline constexpr uint32_t SOURCE_CAMERA_LAST = 9;
inline constexpr uint32_t SOURCE_FILE = 0x100;
inline constexpr uint32_t SOURCE_SCREEN = 0x10000;
// The feed named by the last CTRL_SELECT_FEED ("default" before one).
inline constexpr uint32_t SOURCE_FEED = 0x100000;

constexpr bool IsCameraSelector(uint32_t s) { return s <= SOURCE_CAMERA_LAST; }

// How the screen source fits the grabbed area into the frame.
inline constexpr uint32_t SCREEN_FIT_COPY = 0;     // unscaled
inline constexpr uint32_t SCREEN_FIT_STRETCH = 1;  // fill the frame
inline constexpr uint32_t SCREEN_FIT_ASPECT = 2;   // keep the aspect ratio

// How a file's picture is fitted into the frame.
inline constexpr uint32_t FILE_FIT_STRETCH = 0;  // fill the frame, aspect not kept
inline constexpr uint32_t FILE_FIT_BARS = 1;     // whole picture, black bars
inline constexpr uint32_t FILE_FIT_FILL = 2;     // fill the frame, edges cut

// NOTIFY_STATE: what is showing.
inline constexpr uint32_t STATE_SOURCE_NONE = 0;
inline constexpr uint32_t STATE_SOURCE_FILE = 1;     // a film
inline constexpr uint32_t STATE_SOURCE_PICTURE = 2;  // a still picture
inline constexpr uint32_t STATE_SOURCE_SCREEN = 3;
inline constexpr uint32_t STATE_SOURCE_CAMERA = 4;
inline constexpr uint32_t STATE_SOURCE_FEED = 5;  // frames of another program; path: the name
// NOTIFY_STATE: why a fallback picture shows instead of what was asked for.
inline constexpr uint32_t STATE_FALLBACK_NONE = 0;
inline constexpr uint32_t STATE_FALLBACK_NOT_FOUND = 1;     // the file does not exist
inline constexpr uint32_t STATE_FALLBACK_CANNOT_PLAY = 2;   // it exists and cannot be played
inline constexpr uint32_t STATE_FALLBACK_NO_DRIVER = 3;     // no camera driver of that index
inline constexpr uint32_t STATE_FALLBACK_FEED_ENDED = 4;    // its producer closed it or ended
inline constexpr uint32_t STATE_FALLBACK_FEED_WAITING = 5;  // no producer has opened it yet
inline constexpr uint32_t STATE_FALLBACK_IN_USE = 6;        // every slot taken: the in-use picture
// NOTIFY_STATE: play state of the source.
inline constexpr uint32_t STATE_PLAY_STOPPED = 0;  // the host's graph is stopped
inline constexpr uint32_t STATE_PLAY_PLAYING = 1;  // a film plays, or a live source runs
inline constexpr uint32_t STATE_PLAY_PAUSED = 2;
inline constexpr uint32_t STATE_PLAY_ENDED = 3;
// NOTIFY_STATE: flags.
inline constexpr uint32_t STATE_FLAG_REPEAT = 0x1;     // the last frame is repeated
inline constexpr uint32_t STATE_FLAG_SOUND = 0x2;      // a film's sound plays
inline constexpr uint32_t STATE_FLAG_STREAMING = 0x4;  // the host's graph runs
inline constexpr uint32_t STATE_FLAG_MIRROR = 0x8;     // a file's picture is mirrored

// Payload offsets, from the start of the message.
inline constexpr uint32_t kSelectorOffset = 16;  // CTRL_SELECT_SOURCE: uint32
inline constexpr uint32_t kPathOffset =
    16;  // CTRL_PLAY_FILE, CTRL_SELECT_FEED, NOTIFY_HOST: ANSI text
inline constexpr uint32_t kRateOffset = 16;         // CTRL_SET_RATE: IEEE 754 double
inline constexpr uint32_t kSeekSecondsOffset = 20;  // CTRL_SEEK: int32 (16..19 unused)
// CTRL_SEEK: int32, the part of a second after kSeekSecondsOffset's whole seconds, in 100 ns
// (0 to 9,999,999); only in a message long enough for it. Filters that do not know it seek
// to the whole second.
inline constexpr uint32_t kSeekFractionOffset = 24;
inline constexpr uint32_t kSeekFractionSize = kSeekFractionOffset + 4;
inline constexpr uint32_t kFitOffset = 16;      // CTRL_SCREEN_WINDOW/RECT: uint32
inline constexpr uint32_t kWindowOffset = 20;   // CTRL_SCREEN_WINDOW: 32-bit handle
inline constexpr uint32_t kRectOffset = 20;     // CTRL_SCREEN_RECT: 4 x int32
inline constexpr uint32_t kSettingOffset = 16;  // CTRL_SET_REPEAT/SOUND, FILE_FIT: uint32
inline constexpr uint32_t kMirrorOffset = 20;   // CTRL_SET_FILE_FIT: uint32
inline constexpr uint32_t kSettingSize = kHeaderSize + 4;
inline constexpr uint32_t kFileFitSize = kHeaderSize + 8;

// NOTIFY_STATE fields.
inline constexpr uint32_t kStateSourceOffset = 16;     // uint32 STATE_SOURCE_*
inline constexpr uint32_t kStateSelectorOffset = 20;   // uint32: the source selector
inline constexpr uint32_t kStateFallbackOffset = 24;   // uint32 STATE_FALLBACK_*
inline constexpr uint32_t kStatePlayOffset = 28;       // uint32 STATE_PLAY_*
inline constexpr uint32_t kStateFlagsOffset = 32;      // uint32 STATE_FLAG_*
inline constexpr uint32_t kStatePidOffset = 36;        // uint32: the host's process id
inline constexpr uint32_t kStatePositionOffset = 40;   // int64, 100 ns
inline constexpr uint32_t kStateDurationOffset = 48;   // int64, 100 ns (0: none)
inline constexpr uint32_t kStateRateOffset = 56;       // IEEE 754 double
inline constexpr uint32_t kStateWidthOffset = 64;      // int32: negotiated width
inline constexpr uint32_t kStateHeightOffset = 68;     // int32: biHeight (> 0 bottom-up)
inline constexpr uint32_t kStateFourccOffset = 72;     // uint32: biCompression (0: RGB)
inline constexpr uint32_t kStateBitsOffset = 76;       // uint32: biBitCount
inline constexpr uint32_t kStateIntervalOffset = 80;   // uint32: frame interval, 100 ns
inline constexpr uint32_t kStateDeliveredOffset = 84;  // uint32: frames delivered
inline constexpr uint32_t kStateDroppedOffset = 88;    // uint32: frames dropped
inline constexpr uint32_t kStateFitOffset = 92;        // uint32 FILE_FIT_*
inline constexpr uint32_t kStatePathOffset = 96;       // ANSI: the file or picture shown
inline constexpr uint32_t kStatePathField = 256;
// The report as the first cameras sent it; control programs take every longer one.
inline constexpr uint32_t kNotifyStateMinSize = kStatePathOffset + kStatePathField;  // 352
// uint32: dwTime of the last command the camera took from mailbox A; 0 before the first,
// and in reports that end before it.
inline constexpr uint32_t kStateTakenOffset = kNotifyStateMinSize;
// uint32: the number of the camera the application opened (1 to kMaxCameras); reports that
// end before it come from camera 1.
inline constexpr uint32_t kStateCameraOffset = kStateTakenOffset + 4;
inline constexpr uint32_t kNotifyStateSize = kStateCameraOffset + 4;  // 360

// The play file holds at most this many bytes of path (a 256-byte buffer with its zero).
inline constexpr uint32_t kMaxPathBytes = 255;
inline constexpr uint32_t kHostPathField = 256;  // NOTIFY_HOST's path field
inline constexpr uint32_t kNotifyHostSize = kHeaderSize + kHostPathField;  // 272
inline constexpr uint32_t kNotifyCompleteSize = kHeaderSize;

}  // namespace corva
