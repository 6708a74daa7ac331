/*
 * Passes video frames between processes through one block of shared memory: a header of 32-bit
 * words, then a ring of slots. A writer calls FeedWriterOpen once, then FeedBeginFrame, fills the
 * pixels and calls FeedEndFrame for each frame. A reader gets a checked layout from FeedReadHeader
 * and hands it to FeedTakeNewest. Nobody locks: an odd header generation or slot sequence means a
 * write is under way, and a reader drops what it read if either number has moved meanwhile.
 */
#include "control/codec/feed_ring.h"

#include <cctype>
#include <cstdio>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the ring's words are little-endian");

namespace corva {

namespace {

constexpr char kSectionPrefix[] = "Corvane Camera Feed ";

// Acquire pairs with the release in Store: whoever sees a new value here also sees what the writer
// stored before it. The address must be 4-byte aligned.
uint32_t Load(const void* base, uint32_t offset) {
  return __atomic_load_n(
      reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(base) + offset),
      __ATOMIC_ACQUIRE);
}

void Store(void* base, uint32_t offset, uint32_t v) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + offset), v,
                   __ATOMIC_RELEASE);
}

// Two separate loads, so a write in between can mix old and new halves. FeedTakeNewest relies on
// its sequence check to discard such a value.
int64_t Load64(const void* base, uint32_t offset) {
  const uint64_t lo = Load(base, offset);
  const uint64_t hi = Load(base, offset + 4);
  return static_cast<int64_t>(lo | hi << 32);
}

void Store64(void* base, uint32_t offset, int64_t v) {
  Store(base, offset, static_cast<uint32_t>(static_cast<uint64_t>(v)));
  Store(base, offset + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

// Spelled-out ranges keep the answer independent of the C locale, which isalnum would not.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// snprintf answers the length it wanted, so n >= cap means the name was cut and counts as failure.
// The prefix has 20 characters: "default" without a suffix needs a buffer of 28 bytes with the
// zero.
bool Compose(const char* name, const char* suffix, char* buf, size_t cap) {
  if (!buf || !IsValidFeedName(name)) return false;
  const int n = std::snprintf(buf, cap, "%s%s%s", kSectionPrefix, name, suffix);
  return n > 0 && static_cast<size_t>(n) < cap;
}

uint32_t SlotOffset(const FeedLayout& l, uint32_t slot) {
  return kFeedHeaderSize + slot * l.slotStride;
}

// Frame numbers run from 1 and skip 0 ("no frame") when they wrap; frame n lies in slot
// (n - 1) mod slots.
uint32_t NextNumber(uint32_t published) { return published + 1 == 0 ? 1 : published + 1; }

// With 3 slots, frames 1, 2, 3, 4 lie in slots 0, 1, 2, 0.
uint32_t SlotOfNumber(const FeedLayout& l, uint32_t number) { return (number - 1) % l.slots; }

}  // namespace

bool IsValidFeedName(const char* name) {
  if (!name) return false;
  size_t n = 0;
  for (; name[n]; ++n) {
    // The limit is tested only on a non-zero character, so a name of exactly kFeedMaxNameBytes
    // passes, and the scan never runs further into an overlong one.
    if (n >= kFeedMaxNameBytes || !NameChar(name[n])) return false;
  }
  return n > 0;
}

bool FeedSectionName(const char* name, char* buf, size_t cap) {
  return Compose(name, "", buf, cap);
}

bool FeedProducerMutexName(const char* name, char* buf, size_t cap) {
  return Compose(name, " Producer", buf, cap);
}

const char* FeedSubtypeName(uint32_t subtype) {
  switch (subtype) {
    case FEED_RGB24:
      return "RGB24";
    case FEED_RGB32:
      return "RGB32";
    case FEED_YUY2:
      return "YUY2";
    case FEED_NV12:
      return "NV12";
    case FEED_I420:
      return "I420";
    default:
      return nullptr;
  }
}

// Ignores case by raising only the given name, as the known names are already upper case. Both
// must end together, so "nv12" matches and "NV1" does not. The loop needs consecutive subtype
// values, each with a name in FeedSubtypeName, because it reads the result without a null check.
uint32_t FeedSubtypeFromName(const char* name) {
  if (!name) return 0;
  for (uint32_t s = FEED_RGB24; s <= FEED_I420; ++s) {
    const char* known = FeedSubtypeName(s);
    size_t i = 0;
    while (known[i] && name[i] &&
           std::toupper(static_cast<unsigned char>(name[i])) ==
               static_cast<unsigned char>(known[i]))
      ++i;
    if (!known[i] && !name[i]) return s;
  }
  return 0;
}

const char* FeedStatusName(FeedStatus s) {
  switch (s) {
    case FeedStatus::kOk:
      return "ok";
    case FeedStatus::kTooSmall:
      return "section too small";
    case FeedStatus::kBadMagic:
      return "not a feed";
    case FeedStatus::kBadVersion:
      return "unknown layout version";
    case FeedStatus::kChanging:
      return "header being written";
    case FeedStatus::kBadSize:
      return "size out of range";
    case FeedStatus::kUnknownSubtype:
      return "unknown subtype";
    case FeedStatus::kOddSize:
      return "odd size for the subtype";
    case FeedStatus::kBadStride:
      return "bad stride";
    case FeedStatus::kBadInterval:
      return "frame interval out of range";
    case FeedStatus::kBadSlots:
      return "bad slots";
    case FeedStatus::kSectionTooLarge:
      return "section too large";
  }
  return "?";
}

// Bytes of one unpadded row; for NV12 and I420 that is a row of the luma plane alone. 0 stands for
// a bad width as well as an unknown subtype.
uint32_t FeedRowBytes(uint32_t subtype, uint32_t width) {
  if (width == 0 || width > kFeedMaxSide) return 0;
  switch (subtype) {
    case FEED_RGB24:
      return 3 * width;
    case FEED_RGB32:
      return 4 * width;
    case FEED_YUY2:
      return 2 * width;
    case FEED_NV12:
    case FEED_I420:
      return width;
    default:
      return 0;
  }
}

// The size check comes first, so a zero row below can only mean an unknown subtype. A 640-pixel
// RGB24 row takes 1920 bytes, which admits strides from 1920 to 2464.
FeedStatus FeedCheckFormat(const FeedFormat& f) {
  if (f.width < 1 || f.width > kFeedMaxSide || f.height < 1 || f.height > kFeedMaxSide)
    return FeedStatus::kBadSize;
  const uint32_t row = FeedRowBytes(f.subtype, f.width);
  if (!row) return FeedStatus::kUnknownSubtype;
  const bool chroma420 = f.subtype == FEED_NV12 || f.subtype == FEED_I420;
  if ((chroma420 || f.subtype == FEED_YUY2) && f.width % 2) return FeedStatus::kOddSize;
  if (chroma420 && f.height % 2) return FeedStatus::kOddSize;
  // Padding of up to a quarter of the row and 64 bytes covers every aligned layout.
  if (f.stride < row || f.stride > row + row / 4 + 64) return FeedStatus::kBadStride;
  // I420 chroma rows lie at half the stride, which must therefore be a whole number.
  if (f.subtype == FEED_I420 && f.stride % 2) return FeedStatus::kBadStride;
  if (f.interval < kFeedMinInterval || f.interval > kFeedMaxInterval)
    return FeedStatus::kBadInterval;
  return FeedStatus::kOk;
}

// NV12 adds one chroma plane of full stride and half height, I420 two of half stride and half
// height. At 640x480 with stride 640 both give 307200 + 153600 = 460800 bytes.
uint64_t FeedFrameBytes(const FeedFormat& f) {
  const uint64_t luma = uint64_t{f.stride} * f.height;
  switch (f.subtype) {
    case FEED_NV12:
      return luma + uint64_t{f.stride} * (f.height / 2);
    case FEED_I420:
      return luma + 2 * uint64_t{f.stride / 2} * (f.height / 2);
    default:
      return luma;
  }
}

// Rounds up to a multiple of 64: 100 becomes 128, and 128 stays.
uint64_t FeedSlotStride(const FeedFormat& f) {
  return (kFeedSlotHeaderSize + FeedFrameBytes(f) + 63) & ~uint64_t{63};
}

uint64_t FeedSectionBytes(const FeedFormat& f, uint32_t slots) {
  return kFeedHeaderSize + uint64_t{slots} * FeedSlotStride(f);
}

// Loads each format field once into a local copy and checks that copy, so a later write to the
// section cannot change a value already checked. *out is written only on kOk.
FeedStatus FeedReadHeader(const void* base, size_t realSize, FeedHeader* out) {
  if (!base || realSize < kFeedHeaderSize) return FeedStatus::kTooSmall;
  if (Load(base, kFeedMagicOffset) != kFeedMagic) return FeedStatus::kBadMagic;
  if (Load(base, kFeedVersionOffset) != kFeedVersion) return FeedStatus::kBadVersion;
  FeedHeader h;
  h.layout.generation = Load(base, kFeedGenerationOffset);
  if (h.layout.generation % 2) return FeedStatus::kChanging;
  FeedFormat& f = h.layout.format;
  f.width = Load(base, kFeedWidthOffset);
  f.height = Load(base, kFeedHeightOffset);
  f.subtype = Load(base, kFeedSubtypeOffset);
  f.stride = Load(base, kFeedStrideOffset);
  f.interval = Load(base, kFeedIntervalOffset);
  h.layout.slots = Load(base, kFeedSlotCountOffset);
  const uint32_t slotStride = Load(base, kFeedSlotStrideOffset);
  h.pid = Load(base, kFeedPidOffset);
  h.heartbeat = Load(base, kFeedHeartbeatOffset);
  h.published = Load(base, kFeedPublishedOffset);
  h.closed = Load(base, kFeedClosedOffset) != 0;
  // The format fields belong together only if no producer rewrote them meanwhile.
  if (Load(base, kFeedGenerationOffset) != h.layout.generation) return FeedStatus::kChanging;

  const FeedStatus format = FeedCheckFormat(f);
  if (format != FeedStatus::kOk) return format;
  // The slot stride must equal the one computed from the format. FeedSlotStride answers 64 bits,
  // so a stride too large for the 32-bit field never matches, and the narrowing of frameBytes
  // below loses nothing.
  if (h.layout.slots < kFeedMinSlots || h.layout.slots > kFeedMaxSlots ||
      slotStride != FeedSlotStride(f))
    return FeedStatus::kBadSlots;
  const uint64_t needed = FeedSectionBytes(f, h.layout.slots);
  if (needed > kFeedMaxSectionBytes) return FeedStatus::kSectionTooLarge;
  if (needed > realSize) return FeedStatus::kTooSmall;
  h.layout.slotStride = slotStride;
  h.layout.frameBytes = static_cast<uint32_t>(FeedFrameBytes(f));
  if (out) *out = h;
  return FeedStatus::kOk;
}

bool FeedProducerGone(const FeedHeader& h, uint32_t now) {
  // Unsigned arithmetic keeps the age right across the tick count's wrap; a heartbeat from
  // "the future" (a clock that differs, a hostile producer) counts as fresh only within the
  // same window.
  const uint32_t age = now - h.heartbeat;
  // A heartbeat 10 ms ahead of now gives an age of 0xFFFFFFF6 but an ahead of 10; the smaller of
  // the two decides.
  const uint32_t ahead = h.heartbeat - now;
  return h.closed || (age > kFeedHeartbeatTimeoutMs && ahead > kFeedHeartbeatTimeoutMs);
}

// The layout must come from FeedReadHeader on this same mapping, as slot offsets are not checked
// against its size here. *pNumber holds the last frame taken and moves only on kFrame, so a torn
// frame can be tried again. The consumer runs before the final check: what it copied counts only
// if kFrame comes back.
FeedTake FeedTakeNewest(const void* base, const FeedLayout& l, uint32_t* pNumber, int64_t* pTime,
                        FeedConsumer consume, void* context) {
  if (!base || !pNumber || l.slots < kFeedMinSlots || l.slots > kFeedMaxSlots)
    return FeedTake::kNoFrame;
  const uint32_t published = Load(base, kFeedPublishedOffset);
  if (published == 0) return FeedTake::kNoFrame;
  const uint32_t at = SlotOffset(l, SlotOfNumber(l, published));
  const uint32_t before = Load(base, at + kFeedSlotSequenceOffset);
  if (before % 2) return FeedTake::kTorn;
  const uint32_t number = Load(base, at + kFeedSlotNumberOffset);
  // FeedWriterOpen resets slot numbers to 0.
  if (number == 0) return FeedTake::kNoFrame;
  if (number == *pNumber) return FeedTake::kNoFrame;
  const int64_t time = Load64(base, at + kFeedSlotTimeOffset);
  if (consume) consume(context, static_cast<const uint8_t*>(base) + at + kFeedSlotHeaderSize, l);
  // Keeps the pixel reads ahead of the second look at the sequence; an acquire load alone does not
  // hold back reads that come before it.
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  if (Load(base, at + kFeedSlotSequenceOffset) != before ||
      Load(base, kFeedGenerationOffset) != l.generation)
    return FeedTake::kTorn;
  *pNumber = number;
  if (pTime) *pTime = time;
  return FeedTake::kFrame;
}

// Everything is checked before the first store, so a refused call leaves the section untouched. A
// null base answers kTooSmall.
FeedStatus FeedWriterOpen(void* base, size_t size, const FeedFormat& f, uint32_t slots,
                          uint32_t pid, uint32_t now, FeedLayout* out) {
  const FeedStatus format = FeedCheckFormat(f);
  if (format != FeedStatus::kOk) return format;
  if (slots < kFeedMinSlots || slots > kFeedMaxSlots) return FeedStatus::kBadSlots;
  const uint64_t needed = FeedSectionBytes(f, slots);
  if (needed > kFeedMaxSectionBytes) return FeedStatus::kSectionTooLarge;
  if (!base || needed > size) return FeedStatus::kTooSmall;

  // A section that held a feed keeps its generation and slot sequences running, so that a
  // reader that took a snapshot before sees that everything changed.
  const bool known = Load(base, kFeedMagicOffset) == kFeedMagic;
  uint32_t generation = known ? Load(base, kFeedGenerationOffset) : 0;
  if (generation % 2) ++generation;  // a producer that died while it wrote the header
  // Odd from here to the last store, which makes FeedReadHeader answer kChanging. A generation of
  // 4 goes to 5 and then 6; a leftover 7 goes to 8, 9 and then 10.
  Store(base, kFeedGenerationOffset, generation + 1);

  FeedLayout l;
  l.format = f;
  l.slots = slots;
  l.slotStride = static_cast<uint32_t>(FeedSlotStride(f));
  l.frameBytes = static_cast<uint32_t>(FeedFrameBytes(f));
  Store(base, kFeedPublishedOffset, 0);
  for (uint32_t s = 0; s < slots; ++s) {
    const uint32_t at = SlotOffset(l, s);
    uint32_t seq = known ? Load(base, at + kFeedSlotSequenceOffset) : 0;
    // Moves to the next even value, always a different one: 4 and 5 both become 6.
    Store(base, at + kFeedSlotSequenceOffset, seq + (seq % 2 ? 1 : 2));
    Store(base, at + kFeedSlotNumberOffset, 0);
    Store64(base, at + kFeedSlotTimeOffset, 0);
  }
  Store(base, kFeedVersionOffset, kFeedVersion);
  Store(base, kFeedWidthOffset, f.width);
  Store(base, kFeedHeightOffset, f.height);
  Store(base, kFeedSubtypeOffset, f.subtype);
  Store(base, kFeedStrideOffset, f.stride);
  Store(base, kFeedIntervalOffset, f.interval);
  Store(base, kFeedSlotCountOffset, slots);
  Store(base, kFeedSlotStrideOffset, l.slotStride);
  Store(base, kFeedPidOffset, pid);
  Store(base, kFeedHeartbeatOffset, now);
  Store(base, kFeedClosedOffset, 0);
  // Stored after the fields, so a new section is not recognised as a feed before they are in
  // place.
  Store(base, kFeedMagicOffset, kFeedMagic);
  l.generation = generation + 2;
  Store(base, kFeedGenerationOffset, l.generation);
  if (out) *out = l;
  return FeedStatus::kOk;
}

// Answers where the next frame's pixels go, at most l.frameBytes of them. The published number
// stays as it is, so a second call before FeedEndFrame gives the same slot.
uint8_t* FeedBeginFrame(void* base, const FeedLayout& l) {
  const uint32_t number = NextNumber(Load(base, kFeedPublishedOffset));
  const uint32_t at = SlotOffset(l, SlotOfNumber(l, number));
  const uint32_t seq = Load(base, at + kFeedSlotSequenceOffset);
  Store(base, at + kFeedSlotSequenceOffset, seq % 2 ? seq : seq + 1);
  // The release store before it does not hold back later writes; this fence keeps pixels from
  // showing before the odd sequence.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return static_cast<uint8_t*>(base) + at + kFeedSlotHeaderSize;
}

void FeedEndFrame(void* base, const FeedLayout& l, int64_t time, uint32_t now) {
  const uint32_t number = NextNumber(Load(base, kFeedPublishedOffset));
  const uint32_t at = SlotOffset(l, SlotOfNumber(l, number));
  Store(base, at + kFeedSlotNumberOffset, number);
  Store64(base, at + kFeedSlotTimeOffset, time);
  const uint32_t seq = Load(base, at + kFeedSlotSequenceOffset);
  // After FeedBeginFrame a sequence of 7 becomes 8; without it 6 becomes 8, so readers still
  // notice the change.
  Store(base, at + kFeedSlotSequenceOffset, seq % 2 ? seq + 1 : seq + 2);
  // Published last, so a reader that follows the new number finds a finished slot.
  Store(base, kFeedPublishedOffset, number);
  Store(base, kFeedHeartbeatOffset, now);
}

// Keeps FeedProducerGone from timing out while no frames are sent; now must come from the clock
// the readers use.
void FeedHeartbeat(void* base, uint32_t now) { Store(base, kFeedHeartbeatOffset, now); }

// Frames and header stay readable; FeedProducerGone answers true at once, until FeedWriterOpen
// clears the mark.
void FeedWriterClose(void* base) { Store(base, kFeedClosedOffset, 1); }

}  // namespace corva
