// Bounded encoding and decoding of mailbox messages. Nothing here reads or writes a byte
// beyond the buffer it is given, nor beyond a message's own cbSize.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/codec/ctrl_messages.h"

namespace corva {

enum class DecodeStatus {
  kOk,
  kEmpty,        // type word 0: nothing in the mailbox
  kBadSize,      // cbSize below the header, above a mailbox, or beyond the bytes at hand
  kTooShort,     // cbSize does not cover the payload its type needs
  kUnknownType,  // a type outside the catalogue of that direction
};

const char* DecodeStatusName(DecodeStatus s);

// Tells whether a byte starts a double-byte character of the ANSI code page; nullptr
// stands for a single-byte code page.
using LeadBytePredicate = bool (*)(unsigned char);

uint32_t LoadLE32(const uint8_t* p);
void StoreLE32(uint8_t* p, uint32_t v);

// The header of the bytes at hand; false when fewer than 16 bytes are given.
bool ReadHeader(const void* bytes, size_t avail, CTRLMSG* out);
void WriteHeader(void* bytes, const CTRLMSG& h);

// Checks the framing of a message of either direction: a non-zero type and a cbSize from
// 16 to 512 that lies within the bytes at hand. Fills *out with the header when it can.
DecodeStatus CheckFrame(const void* bytes, size_t avail, CTRLMSG* out);

// How a command's payload lies after the header (ctrl_messages.h has the offsets).
enum class Payload : uint8_t {
  kNone,          // the header alone
  kSelector,      // uint32 selector
  kText,          // ANSI text up to its zero (a path, a feed's name)
  kRate,          // IEEE 754 double
  kSeek,          // int32 seconds, and an int32 fraction when the message is long enough
  kScreenWindow,  // uint32 fit, 32-bit window handle
  kScreenRect,    // uint32 fit, 4 x int32 rectangle
  kSetting,       // uint32 setting
  kFileFit,       // uint32 fit, uint32 mirror
};

// One command of the catalogue: its message type, its name, its payload's encoding, whether it
// chooses what is shown (such a command goes ahead of a switch of source still on its way, and
// supersedes it; any other waits for the switch), and the user's settings it carries to the
// camera, by the names the control program keeps them under, in the order of the payload's
// fields (a setting's value, then the mirror). The codec encodes and decodes by it, the pin
// dispatches by it, and the control program's settings name the command that carries each.
struct CommandKind {
  uint32_t type;
  const char* name;
  Payload payload;
  bool choosesSource;
  const char* stored[2];
};

// The catalogue.
inline constexpr CommandKind kCommandKinds[] = {
    {CTRL_SELECT_SOURCE, "select source", Payload::kSelector, true, {}},
    {CTRL_PLAY_FILE, "play file", Payload::kText, true, {}},
    {CTRL_SET_RATE, "set rate", Payload::kRate, false, {}},
    {CTRL_SEEK, "seek", Payload::kSeek, false, {}},
    {CTRL_PAUSE, "pause", Payload::kNone, false, {}},
    {CTRL_STOP, "stop", Payload::kNone, false, {}},
    {CTRL_SCREEN_CURSOR, "screen at the cursor", Payload::kNone, true, {}},
    {CTRL_SCREEN_WINDOW, "screen of a window", Payload::kScreenWindow, true, {}},
    {CTRL_SCREEN_RECT, "screen rectangle", Payload::kScreenRect, true, {}},
    {CTRL_SET_FILE_FIT, "set file fit", Payload::kFileFit, false, {"FileFit", "Mirror"}},
    {CTRL_SET_REPEAT, "set repeat", Payload::kSetting, false, {"Repeat"}},
    {CTRL_SET_SOUND, "set sound", Payload::kSetting, false, {"Sound"}},
    {CTRL_SET_PICTURE, "set picture", Payload::kText, false, {"Picture"}},
    {CTRL_SELECT_FEED, "select feed", Payload::kText, true, {}},
};
inline constexpr size_t kCommandKindCount = sizeof kCommandKinds / sizeof kCommandKinds[0];

// The entry of a type; nullptr for a type outside the catalogue.
constexpr const CommandKind* FindCommandKind(uint32_t type) {
  for (const CommandKind& k : kCommandKinds)
    if (k.type == type) return &k;
  return nullptr;
}

// Smallest cbSize a message of this type may have; 0 for a type outside the catalogue.
uint32_t MinCommandSize(uint32_t type);
uint32_t MinNotificationSize(uint32_t type);

struct CtrlRect {
  int32_t left, top, right, bottom;
};

// One command of the control program, decoded. Only the fields of its type carry meaning.
struct ControlCommand {
  uint32_t type = 0;
  uint32_t selector = 0;              // CTRL_SELECT_SOURCE
  double rate = 1.0;                  // CTRL_SET_RATE
  int32_t seconds = 0;                // CTRL_SEEK: whole seconds (floor)
  int32_t fraction = 0;               // CTRL_SEEK: and 100 ns after them, 0 to 9,999,999
  uint32_t fit = 0;                   // CTRL_SCREEN_WINDOW, CTRL_SCREEN_RECT
  uint32_t window = 0;                // CTRL_SCREEN_WINDOW: the handle's 32-bit value
  CtrlRect rect{};                    // CTRL_SCREEN_RECT
  uint32_t setting = 0;               // CTRL_SET_REPEAT, CTRL_SET_SOUND, CTRL_SET_FILE_FIT
  uint32_t mirror = 0;                // CTRL_SET_FILE_FIT
  uint32_t pathLength = 0;            // CTRL_PLAY_FILE, CTRL_SET_PICTURE: bytes before the zero
  char path[kMaxPathBytes + 1] = {};  // CTRL_PLAY_FILE, CTRL_SET_PICTURE: zero-terminated
};

// CTRL_SEEK's position in 100 ns, and the fields that carry one; the position is clamped to
// what whole seconds in an int32 can say.
int64_t SeekPosition(const ControlCommand& cmd);
void SetSeekPosition(ControlCommand* pCmd, int64_t position);

// Decodes a command. The path of CTRL_PLAY_FILE ends at its zero, at cbSize and at 255
// bytes, whichever comes first, without splitting a double-byte character.
DecodeStatus DecodeCommand(const void* bytes, size_t avail, ControlCommand* out,
                           LeadBytePredicate isLeadByte = nullptr);

// Writes a command with dwTime and nSlot 0 (the channel stamps them). Answers its cbSize,
// or 0 when the type is outside the catalogue, the path is longer than 255 bytes, or the
// buffer is too small.
uint32_t EncodeCommand(const ControlCommand& cmd, void* buf, size_t cap);

// NOTIFY_STATE: what the camera shows, field by field (ctrl_messages.h has their meaning).
struct StateReport {
  uint32_t source = STATE_SOURCE_NONE;
  uint32_t selector = 0;
  uint32_t fallback = STATE_FALLBACK_NONE;
  uint32_t play = STATE_PLAY_STOPPED;
  uint32_t flags = 0;
  uint32_t pid = 0;
  int64_t position = 0;  // 100 ns
  int64_t duration = 0;  // 100 ns
  double rate = 1.0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t fourcc = 0;
  uint32_t bits = 0;
  uint32_t interval = 0;  // 100 ns
  uint32_t delivered = 0;
  uint32_t dropped = 0;
  uint32_t fit = FILE_FIT_STRETCH;
  char path[kMaxPathBytes + 1] = {};  // always zero-terminated
  uint32_t taken = 0;                 // dwTime of the last command taken; 0: not told
  uint32_t camera = 1;                // the camera's number
};

struct Notification {
  uint32_t type = 0;
  StateReport state;                       // NOTIFY_STATE
  uint32_t hostLength = 0;                 // NOTIFY_HOST
  char hostPath[kHostPathField + 1] = {};  // NOTIFY_HOST: always zero-terminated
};

DecodeStatus DecodeNotification(const void* bytes, size_t avail, Notification* out);

// NOTIFY_HOST with the path (at most 255 bytes, cut at a character boundary) and zeros in
// every byte after it. Answers 272, or 0 when the buffer is too small.
uint32_t EncodeNotifyHost(const char* path, void* buf, size_t cap,
                          LeadBytePredicate isLeadByte = nullptr);
uint32_t EncodeNotifyComplete(void* buf, size_t cap);
// NOTIFY_STATE with every field of the report, the path cut at 255 bytes on a character
// boundary. Answers kNotifyStateSize, or 0 when the buffer is too small.
uint32_t EncodeNotifyState(const StateReport& report, void* buf, size_t cap,
                           LeadBytePredicate isLeadByte = nullptr);

// Length of the longest prefix of s[0..len) of at most max bytes that does not end inside
// a double-byte character.
size_t ClampText(const char* s, size_t len, size_t max, LeadBytePredicate isLeadByte);

}  // namespace corva
