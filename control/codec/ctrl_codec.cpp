/*
 * Turns control commands and notifications into flat little-endian messages and back again. A
 * decoder first has CheckFrame test the header against the bytes at hand, then compares the stated
 * size with the minimum for the type, and only then loads payload fields, so those loads carry no
 * bounds checks of their own. For commands, the payload kind found by FindCommandKind selects the
 * fields on both the reading and the writing side. The encoders test the buffer's capacity before
 * writing, and return the message size, or 0 when nothing was written. No state is kept between
 * calls; the functions work on the caller's buffers and structures.
 */
#include "control/codec/ctrl_codec.h"

#include <cstring>

namespace corva {

namespace {

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

int32_t LoadLE32s(const uint8_t* p) { return static_cast<int32_t>(LoadLE32(p)); }
void StoreLE32s(uint8_t* p, int32_t v) { StoreLE32(p, static_cast<uint32_t>(v)); }

// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t LoadLE64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLE32(p)) | (static_cast<uint64_t>(LoadLE32(p + 4)) << 32);
}
int64_t LoadLE64s(const uint8_t* p) { return static_cast<int64_t>(LoadLE64(p)); }
// The shift is done on the unsigned value so that the sign plays no part in it: -1 is stored as
// eight FF bytes and LoadLE64s reads it back as -1.
void StoreLE64s(uint8_t* p, int64_t v) {
  StoreLE32(p, static_cast<uint32_t>(static_cast<uint64_t>(v)));
  StoreLE32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

// The bits are copied with memcpy, since reading them through a cast pointer would break the
// aliasing rules. No value is turned away, so a NaN or an infinity in the message reaches the
// caller.
double LoadLEDouble(const uint8_t* p) {
  uint64_t bits = LoadLE64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void StoreLEDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  StoreLE32(p, static_cast<uint32_t>(bits));
  StoreLE32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// Length of the text at p before its zero, looking at no more than max bytes.
size_t BoundedLength(const uint8_t* p, size_t max) {
  const void* zero = std::memchr(p, 0, max);
  return zero ? static_cast<size_t>(Bytes(zero) - p) : max;
}

constexpr int32_t kSecond = 10000000;  // 100 ns units

}  // namespace

// The seconds are widened before multiplying: 300 seconds make 3,000,000,000 units, more than an
// int32_t holds. A negative position has negative seconds and a fraction that counts forward, so
// -2 and 5,000,000 give -15,000,000.
int64_t SeekPosition(const ControlCommand& cmd) {
  return static_cast<int64_t>(cmd.seconds) * kSecond + cmd.fraction;
}

// The inverse of SeekPosition, for positions within the clamped range. The fraction stored is from
// 0 to kSecond - 1, also for negative positions, which is the range EncodeCommand accepts.
void SetSeekPosition(ControlCommand* pCmd, int64_t position) {
  constexpr int64_t kLowest = static_cast<int64_t>(INT32_MIN) * kSecond;
  constexpr int64_t kHighest = static_cast<int64_t>(INT32_MAX) * kSecond;
  // Clamping makes the seconds fit an int32_t. Both limits are whole seconds, so the step down
  // below cannot pass INT32_MIN: one unit above kLowest divides to INT32_MIN + 1 and is then
  // lowered to INT32_MIN.
  if (position < kLowest) position = kLowest;
  if (position > kHighest) position = kHighest;
  int64_t seconds = position / kSecond;
  int64_t fraction = position % kSecond;
  // Division truncates toward zero, so -15,000,000 gives -1 second and a remainder of -5,000,000.
  // Adding a second to the fraction and taking one from the seconds turns that into -2 and
  // 5,000,000.
  if (fraction < 0) {
    fraction += kSecond;
    --seconds;
  }
  pCmd->seconds = static_cast<int32_t>(seconds);
  pCmd->fraction = static_cast<int32_t>(fraction);
}

// The names are string literals, so the caller has nothing to free. A value outside the
// enumeration gives "?".
const char* DecodeStatusName(DecodeStatus s) {
  switch (s) {
    case DecodeStatus::kOk:
      return "ok";
    case DecodeStatus::kEmpty:
      return "empty";
    case DecodeStatus::kBadSize:
      return "bad size";
    case DecodeStatus::kTooShort:
      return "too short for its type";
    case DecodeStatus::kUnknownType:
      return "unknown type";
  }
  return "?";
}

// Reading byte by byte works at an unaligned address and on a host of either byte order. Each byte
// is widened to unsigned first, as a byte promoted to int and shifted by 24 could reach the sign
// bit.
uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Checks only that a whole header is present, not that its values make sense; that is left to
// CheckFrame. On false, out is untouched.
bool ReadHeader(const void* bytes, size_t avail, CTRLMSG* out) {
  if (!bytes || !out || avail < kHeaderSize) return false;
  const uint8_t* p = Bytes(bytes);
  out->dwType = LoadLE32(p + kHeaderTypeOffset);
  out->cbSize = LoadLE32(p + kHeaderSizeOffset);
  out->dwTime = LoadLE32(p + kHeaderTimeOffset);
  out->nSlot = LoadLE32(p + kHeaderSlotOffset);
  return true;
}

// Has no capacity to check against, so the caller must make sure that kHeaderSize bytes are
// writable.
void WriteHeader(void* bytes, const CTRLMSG& h) {
  uint8_t* p = Bytes(bytes);
  StoreLE32(p + kHeaderTypeOffset, h.dwType);
  StoreLE32(p + kHeaderSizeOffset, h.cbSize);
  StoreLE32(p + kHeaderTimeOffset, h.dwTime);
  StoreLE32(p + kHeaderSlotOffset, h.nSlot);
}

// Tells an empty buffer from a damaged one. Once a header could be read it is copied to out, even
// if the result is then kEmpty or kBadSize.
DecodeStatus CheckFrame(const void* bytes, size_t avail, CTRLMSG* out) {
  CTRLMSG h{};
  if (!ReadHeader(bytes, avail, &h)) {
    // Too short for a header, but a type of zero can still be read from four bytes, and that
    // counts as empty rather than bad.
    if (bytes && avail >= 4 && LoadLE32(Bytes(bytes)) == 0) return DecodeStatus::kEmpty;
    return DecodeStatus::kBadSize;
  }
  if (out) *out = h;
  if (h.dwType == 0) return DecodeStatus::kEmpty;
  // cbSize comes from the sender, so it is held to the header size below and to both
  // kMaxMessageSize and avail above. It may be less than avail; the bytes after the message are
  // ignored.
  if (h.cbSize < kHeaderSize || h.cbSize > kMaxMessageSize || h.cbSize > avail)
    return DecodeStatus::kBadSize;
  return DecodeStatus::kOk;
}

// Gives 0 for an unknown type, which DecodeCommand reports as kUnknownType. EncodeCommand takes
// the same figure as the size to write, except for a text and for a seek with a fraction, which it
// sizes itself.
uint32_t MinCommandSize(uint32_t type) {
  const CommandKind* kind = FindCommandKind(type);
  if (!kind) return 0;
  switch (kind->payload) {
    case Payload::kNone:
      return kHeaderSize;
    case Payload::kSelector:
      return kSelectorOffset + 4;
    case Payload::kText:
      return kPathOffset + 1;  // at least the terminating zero
    case Payload::kRate:
      return kRateOffset + 8;
    case Payload::kSeek:
      return kSeekSecondsOffset + 4;
    case Payload::kScreenWindow:
      return kWindowOffset + 4;
    case Payload::kScreenRect:
      return kRectOffset + 16;
    case Payload::kSetting:
      return kSettingSize;
    case Payload::kFileFit:
      return kFileFitSize;
  }
  return 0;
}

// The state message has a minimum of its own, apart from the kNotifyStateSize that
// EncodeNotifyState writes. DecodeNotification tests separately whether the message reaches the
// taken and camera fields.
uint32_t MinNotificationSize(uint32_t type) {
  switch (type) {
    case NOTIFY_HOST:
      return kNotifyHostSize;
    case NOTIFY_COMPLETE:
      return kNotifyCompleteSize;
    case NOTIFY_STATE:
      return kNotifyStateMinSize;
    default:
      return 0;
  }
}

// Cuts a text to at most max bytes without splitting a two-byte character. With max 4 and three
// single bytes followed by a pair, the pair would end at 5, so the result is 3. Without a
// predicate each byte counts as a character.
size_t ClampText(const char* s, size_t len, size_t max, LeadBytePredicate isLeadByte) {
  if (!s) return 0;
  if (!isLeadByte) return len < max ? len : max;
  size_t i = 0;
  while (i < len) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise arrive as a
    // negative number.
    size_t step = isLeadByte(static_cast<unsigned char>(s[i])) ? 2 : 1;
    if (i + step > max) break;
    i += step;
  }
  // A lead byte in the last place steps past the end: with len 3 and a lead byte at index 2, i
  // becomes 4, and len is returned instead.
  return i < len ? i : len;
}

DecodeStatus DecodeCommand(const void* bytes, size_t avail, ControlCommand* out,
                           LeadBytePredicate isLeadByte) {
  CTRLMSG h{};
  DecodeStatus st = CheckFrame(bytes, avail, &h);
  if (st != DecodeStatus::kOk) return st;
  uint32_t need = MinCommandSize(h.dwType);
  if (need == 0) return DecodeStatus::kUnknownType;
  if (h.cbSize < need) return DecodeStatus::kTooShort;
  // With a null out the call only validates the message. A caller's structure is written on kOk
  // alone.
  if (!out) return DecodeStatus::kOk;

  const uint8_t* p = Bytes(bytes);
  ControlCommand c;
  c.type = h.dwType;
  // The lookup cannot give null here, because MinCommandSize found the same type just before.
  switch (FindCommandKind(h.dwType)->payload) {
    case Payload::kSelector:
      c.selector = LoadLE32(p + kSelectorOffset);
      break;
    case Payload::kText: {
      const uint8_t* text = p + kPathOffset;
      // The sender may have left out the terminating zero, so the search stops at the end of the
      // message. The minimum size leaves at least one byte to search. The clamp then limits the
      // copy to kMaxPathBytes, and the zero is added after it.
      size_t len = BoundedLength(text, h.cbSize - kPathOffset);
      len = ClampText(reinterpret_cast<const char*>(text), len, kMaxPathBytes, isLeadByte);
      std::memcpy(c.path, text, len);
      c.path[len] = 0;
      c.pathLength = static_cast<uint32_t>(len);
      break;
    }
    case Payload::kRate:
      c.rate = LoadLEDouble(p + kRateOffset);
      break;
    case Payload::kSeek: {
      // The seconds are covered by the minimum size, but the fraction is optional: a message that
      // ends before it is a seek to a whole second.
      c.seconds = LoadLE32s(p + kSeekSecondsOffset);
      // A fraction that no sender could have meant is no fraction.
      const int32_t fraction =
          h.cbSize >= kSeekFractionSize ? LoadLE32s(p + kSeekFractionOffset) : 0;
      c.fraction = fraction >= 0 && fraction < kSecond ? fraction : 0;
      break;
    }
    case Payload::kScreenWindow:
      c.fit = LoadLE32(p + kFitOffset);
      c.window = LoadLE32(p + kWindowOffset);
      break;
    case Payload::kScreenRect:
      c.fit = LoadLE32(p + kFitOffset);
      c.rect.left = LoadLE32s(p + kRectOffset);
      c.rect.top = LoadLE32s(p + kRectOffset + 4);
      c.rect.right = LoadLE32s(p + kRectOffset + 8);
      c.rect.bottom = LoadLE32s(p + kRectOffset + 12);
      break;
    case Payload::kSetting:
      c.setting = LoadLE32(p + kSettingOffset);
      break;
    case Payload::kFileFit:
      c.setting = LoadLE32(p + kSettingOffset);
      c.mirror = LoadLE32(p + kMirrorOffset);
      break;
    case Payload::kNone:
      break;
  }
  *out = c;
  return DecodeStatus::kOk;
}

// Returns 0 and leaves the buffer untouched for an unknown type, a null or too small buffer, a
// path that is too long or a seek fraction out of range.
uint32_t EncodeCommand(const ControlCommand& cmd, void* buf, size_t cap) {
  const CommandKind* kind = FindCommandKind(cmd.type);
  if (!kind || !buf) return 0;
  uint32_t size = MinCommandSize(cmd.type);
  size_t pathLen = 0;
  if (kind->payload == Payload::kText) {
    // The search is bounded by the array, so a path without a zero is not read past its end. A
    // path over kMaxPathBytes is refused whole, not cut as the notification encoders do.
    pathLen = BoundedLength(reinterpret_cast<const uint8_t*>(cmd.path), sizeof cmd.path);
    if (pathLen > kMaxPathBytes) return 0;
    size = kPathOffset + static_cast<uint32_t>(pathLen) + 1;
  }
  // A seek to a whole second keeps the message every filter knows.
  if (kind->payload == Payload::kSeek && cmd.fraction != 0) {
    if (cmd.fraction < 0 || cmd.fraction >= kSecond) return 0;
    size = kSeekFractionSize;
  }
  if (cap < size) return 0;

  uint8_t* p = Bytes(buf);
  // The zeros also end the text: only pathLen bytes are copied below, while size counts one more.
  // The path "abc" takes kPathOffset + 4 bytes.
  std::memset(p, 0, size);
  WriteHeader(p, CTRLMSG{cmd.type, size, 0, 0});
  switch (kind->payload) {
    case Payload::kSelector:
      StoreLE32(p + kSelectorOffset, cmd.selector);
      break;
    case Payload::kText:
      std::memcpy(p + kPathOffset, cmd.path, pathLen);
      break;
    case Payload::kRate:
      StoreLEDouble(p + kRateOffset, cmd.rate);
      break;
    case Payload::kSeek:
      StoreLE32s(p + kSeekSecondsOffset, cmd.seconds);
      // The size chosen above tells which form is being written; in the short form the fraction's
      // bytes lie outside the message.
      if (size >= kSeekFractionSize) StoreLE32s(p + kSeekFractionOffset, cmd.fraction);
      break;
    case Payload::kScreenWindow:
      StoreLE32(p + kFitOffset, cmd.fit);
      StoreLE32(p + kWindowOffset, cmd.window);
      break;
    case Payload::kScreenRect:
      StoreLE32(p + kFitOffset, cmd.fit);
      StoreLE32s(p + kRectOffset, cmd.rect.left);
      StoreLE32s(p + kRectOffset + 4, cmd.rect.top);
      StoreLE32s(p + kRectOffset + 8, cmd.rect.right);
      StoreLE32s(p + kRectOffset + 12, cmd.rect.bottom);
      break;
    case Payload::kSetting:
      StoreLE32(p + kSettingOffset, cmd.setting);
      break;
    case Payload::kFileFit:
      StoreLE32(p + kSettingOffset, cmd.setting);
      StoreLE32(p + kMirrorOffset, cmd.mirror);
      break;
    case Payload::kNone:
      break;
  }
  return size;
}

// Follows the same steps as DecodeCommand, but picks the fields by the message type itself. A type
// without fields of its own here, such as NOTIFY_COMPLETE, yields just the type.
DecodeStatus DecodeNotification(const void* bytes, size_t avail, Notification* out) {
  CTRLMSG h{};
  DecodeStatus st = CheckFrame(bytes, avail, &h);
  if (st != DecodeStatus::kOk) return st;
  uint32_t need = MinNotificationSize(h.dwType);
  if (need == 0) return DecodeStatus::kUnknownType;
  if (h.cbSize < need) return DecodeStatus::kTooShort;
  if (!out) return DecodeStatus::kOk;

  Notification n;
  n.type = h.dwType;
  if (h.dwType == NOTIFY_HOST) {
    const uint8_t* text = Bytes(bytes) + kPathOffset;
    // A field filled to its last byte has no zero, so len can equal kHostPathField and hostPath
    // needs one byte more than that.
    size_t len = BoundedLength(text, kHostPathField);
    std::memcpy(n.hostPath, text, len);
    n.hostPath[len] = 0;
    n.hostLength = static_cast<uint32_t>(len);
  } else if (h.dwType == NOTIFY_STATE) {
    const uint8_t* p = Bytes(bytes);
    StateReport& r = n.state;
    r.source = LoadLE32(p + kStateSourceOffset);
    r.selector = LoadLE32(p + kStateSelectorOffset);
    r.fallback = LoadLE32(p + kStateFallbackOffset);
    r.play = LoadLE32(p + kStatePlayOffset);
    r.flags = LoadLE32(p + kStateFlagsOffset);
    r.pid = LoadLE32(p + kStatePidOffset);
    r.position = LoadLE64s(p + kStatePositionOffset);
    r.duration = LoadLE64s(p + kStateDurationOffset);
    r.rate = LoadLEDouble(p + kStateRateOffset);
    r.width = LoadLE32s(p + kStateWidthOffset);
    r.height = LoadLE32s(p + kStateHeightOffset);
    r.fourcc = LoadLE32(p + kStateFourccOffset);
    r.bits = LoadLE32(p + kStateBitsOffset);
    r.interval = LoadLE32(p + kStateIntervalOffset);
    r.delivered = LoadLE32(p + kStateDeliveredOffset);
    r.dropped = LoadLE32(p + kStateDroppedOffset);
    r.fit = LoadLE32(p + kStateFitOffset);
    const uint8_t* text = p + kStatePathOffset;
    size_t len = BoundedLength(text, kStatePathField);
    if (len > kMaxPathBytes) len = kMaxPathBytes;
    std::memcpy(r.path, text, len);
    r.path[len] = 0;
    // These two fields may lie beyond the end of a shorter message, so each is read only if cbSize
    // covers it. Otherwise taken is 0 and the report counts as camera 1, the one every
    // installation has.
    r.taken = h.cbSize >= kStateTakenOffset + 4 ? LoadLE32(p + kStateTakenOffset) : 0;
    r.camera = h.cbSize >= kStateCameraOffset + 4 ? LoadLE32(p + kStateCameraOffset) : 1;
  }
  *out = n;
  return DecodeStatus::kOk;
}

// The message has one fixed size whatever the length of the path. A null path gives the same
// message with an empty text.
uint32_t EncodeNotifyHost(const char* path, void* buf, size_t cap, LeadBytePredicate isLeadByte) {
  if (!buf || cap < kNotifyHostSize) return 0;
  uint8_t* p = Bytes(buf);
  std::memset(p, 0, kNotifyHostSize);
  WriteHeader(p, CTRLMSG{NOTIFY_HOST, kNotifyHostSize, 0, 0});
  if (path) {
    size_t len = BoundedLength(reinterpret_cast<const uint8_t*>(path), kHostPathField);
    len = ClampText(path, len, kMaxPathBytes, isLeadByte);
    std::memcpy(p + kPathOffset, path, len);
  }
  return kNotifyHostSize;
}

uint32_t EncodeNotifyState(const StateReport& r, void* buf, size_t cap,
                           LeadBytePredicate isLeadByte) {
  if (!buf || cap < kNotifyStateSize) return 0;
  uint8_t* p = Bytes(buf);
  // Clearing the whole message first leaves zeros after the path, so nothing the buffer held
  // before goes out with the report.
  std::memset(p, 0, kNotifyStateSize);
  WriteHeader(p, CTRLMSG{NOTIFY_STATE, kNotifyStateSize, 0, 0});
  StoreLE32(p + kStateSourceOffset, r.source);
  StoreLE32(p + kStateSelectorOffset, r.selector);
  StoreLE32(p + kStateFallbackOffset, r.fallback);
  StoreLE32(p + kStatePlayOffset, r.play);
  StoreLE32(p + kStateFlagsOffset, r.flags);
  StoreLE32(p + kStatePidOffset, r.pid);
  StoreLE64s(p + kStatePositionOffset, r.position);
  StoreLE64s(p + kStateDurationOffset, r.duration);
  StoreLEDouble(p + kStateRateOffset, r.rate);
  StoreLE32s(p + kStateWidthOffset, r.width);
  StoreLE32s(p + kStateHeightOffset, r.height);
  StoreLE32(p + kStateFourccOffset, r.fourcc);
  StoreLE32(p + kStateBitsOffset, r.bits);
  StoreLE32(p + kStateIntervalOffset, r.interval);
  StoreLE32(p + kStateDeliveredOffset, r.delivered);
  StoreLE32(p + kStateDroppedOffset, r.dropped);
  StoreLE32(p + kStateFitOffset, r.fit);
  // The length is bounded by the array first, then cut to kMaxPathBytes at a character boundary if
  // a predicate is given. A path that is too long is shortened here, and the report still goes
  // out.
  size_t len = BoundedLength(reinterpret_cast<const uint8_t*>(r.path), sizeof r.path);
  len = ClampText(r.path, len, kMaxPathBytes, isLeadByte);
  std::memcpy(p + kStatePathOffset, r.path, len);
  StoreLE32(p + kStateTakenOffset, r.taken);
  StoreLE32(p + kStateCameraOffset, r.camera);
  return kNotifyStateSize;
}

// The type alone carries the meaning, so a header is all that is written.
uint32_t EncodeNotifyComplete(void* buf, size_t cap) {
  if (!buf || cap < kNotifyCompleteSize) return 0;
  WriteHeader(buf, CTRLMSG{NOTIFY_COMPLETE, kNotifyCompleteSize, 0, 0});
  return kNotifyCompleteSize;
}

}  // namespace corva
