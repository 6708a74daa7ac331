// The frame ring of a feed: a named section in which another program (the producer) leaves
// frames for the camera (the reader). One section per feed, named after the feed. The layout
// is the same whichever side creates the section: a fixed header, then a few slots, each a
// small header of its own followed by one frame.
//
// The producer never waits for a reader. A slot's sequence word is odd while the producer
// writes it; a reader takes a frame only when the word was even before its copy and still
// holds the same value after it, so that it never shows a half-written frame, also not one
// that a producer killed in the middle of it left behind.
//
// The producer is another program and may be hostile: a reader takes a snapshot of the header,
// checks every field of it against the size it really mapped and uses only the snapshot, never
// a size or an offset as the section claims it at the moment of a copy.
//
// Words are 32-bit little-endian values at 4-byte aligned offsets, read and written as atomic
// words (both sides run on the same machine).
#pragma once

#include <cstddef>
#include <cstdint>

namespace corva {

inline constexpr uint32_t kFeedMagic = 0x44465643;  // "CVFD"
inline constexpr uint32_t kFeedVersion = 1;

// Picture layouts a producer may send. Rows are top-down; RGB24 is B, G, R bytes per pixel,
// RGB32 B, G, R, X; YUY2 is Y0 U Y1 V; NV12 is the Y plane and one plane of interleaved U, V;
// I420 the Y, U and V planes. The chroma rows of NV12 have the stride of the Y rows, those of
// I420 half of it.
inline constexpr uint32_t FEED_RGB24 = 1;
inline constexpr uint32_t FEED_RGB32 = 2;
inline constexpr uint32_t FEED_YUY2 = 3;
inline constexpr uint32_t FEED_NV12 = 4;
inline constexpr uint32_t FEED_I420 = 5;

// Header fields, offsets from the start of the section.
inline constexpr uint32_t kFeedMagicOffset = 0;
inline constexpr uint32_t kFeedVersionOffset = 4;
// Even while the format fields hold; odd while a producer (re)writes them.
inline constexpr uint32_t kFeedGenerationOffset = 8;
inline constexpr uint32_t kFeedWidthOffset = 12;
inline constexpr uint32_t kFeedHeightOffset = 16;
inline constexpr uint32_t kFeedSubtypeOffset = 20;
inline constexpr uint32_t kFeedStrideOffset = 24;    // bytes from one row of plane 0 to the next
inline constexpr uint32_t kFeedIntervalOffset = 28;  // the producer's frame interval, 100 ns
inline constexpr uint32_t kFeedSlotCountOffset = 32;
inline constexpr uint32_t kFeedSlotStrideOffset = 36;  // bytes from one slot to the next
inline constexpr uint32_t kFeedPidOffset = 40;         // the producer's process id
inline constexpr uint32_t kFeedHeartbeatOffset = 44;   // the producer's tick count (ms)
inline constexpr uint32_t kFeedPublishedOffset = 48;   // frames published since the open
inline constexpr uint32_t kFeedClosedOffset = 52;      // 1 once the producer closed the feed
inline constexpr uint32_t kFeedHeaderSize = 128;

// Slot fields, offsets from the start of a slot.
inline constexpr uint32_t kFeedSlotSequenceOffset = 0;
inline constexpr uint32_t kFeedSlotNumberOffset = 4;  // the frame's number, from 1
inline constexpr uint32_t kFeedSlotTimeOffset = 8;    // int64, the producer's time stamp, 100 ns
inline constexpr uint32_t kFeedSlotHeaderSize = 64;   // the frame follows

inline constexpr uint32_t kFeedMinSlots = 2;
inline constexpr uint32_t kFeedMaxSlots = 8;
inline constexpr uint32_t kFeedDefaultSlots = 3;
// Sizes a reader accepts: a 32-bit host maps the whole section.
inline constexpr uint32_t kFeedMaxSide = 4096;
inline constexpr uint64_t kFeedMaxSectionBytes = 128ull << 20;
// Frame intervals from 240 frames a second down to one every 100 seconds.
inline constexpr uint32_t kFeedMinInterval = 41666;
inline constexpr uint32_t kFeedMaxInterval = 1000000000;
// A producer whose heartbeat is older than this has gone.
inline constexpr uint32_t kFeedHeartbeatTimeoutMs = 2000;
// How often a producer's library renews its heartbeat while it sends nothing.
inline constexpr uint32_t kFeedHeartbeatPeriodMs = 250;

inline constexpr size_t kFeedMaxNameBytes = 32;
inline constexpr char kFeedDefaultName[] = "default";

// Whether a feed name is 1 to 32 characters of letters, digits, '-', '_' and '.': it becomes
// part of the names of kernel objects, where a backslash would choose another namespace.
bool IsValidFeedName(const char* name);
// "Corvane Camera Feed <name>", the section; false for an invalid name or a short buffer.
bool FeedSectionName(const char* name, char* buf, size_t cap);
// "Corvane Camera Feed <name> Producer", the mutex that the one producer of a feed holds.
bool FeedProducerMutexName(const char* name, char* buf, size_t cap);

// The subtype's name ("RGB24", ...) and back; nullptr / 0 when unknown. Case is ignored.
const char* FeedSubtypeName(uint32_t subtype);
uint32_t FeedSubtypeFromName(const char* name);

struct FeedFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t subtype = 0;
  uint32_t stride = 0;  // 0 asks FeedCheckFormat's caller for the tight one (FeedRowBytes)
  uint32_t interval = 0;
};

enum class FeedStatus {
  kOk,
  kTooSmall,         // the section cannot hold a header, or not the slots it describes
  kBadMagic,         // not a feed, or a feed of a later layout
  kBadVersion,       //
  kChanging,         // a producer is rewriting the header: look again later
  kBadSize,          // width or height outside 1..kFeedMaxSide
  kUnknownSubtype,   //
  kOddSize,          // an odd width (4:2:2, 4:2:0) or height (4:2:0)
  kBadStride,        // shorter than a row, or too long, or odd for I420
  kBadInterval,      // outside kFeedMinInterval..kFeedMaxInterval
  kBadSlots,         // a slot count outside 2..8, or a slot stride that is not the format's
  kSectionTooLarge,  // more than kFeedMaxSectionBytes
};
const char* FeedStatusName(FeedStatus s);

// Bytes of one row of plane 0 without padding; 0 for an unknown subtype or a width of 0.
uint32_t FeedRowBytes(uint32_t subtype, uint32_t width);
// Checks the format's fields (the stride as given).
FeedStatus FeedCheckFormat(const FeedFormat& f);
// Bytes of one frame of a checked format.
uint64_t FeedFrameBytes(const FeedFormat& f);
// The bytes from one slot to the next: the slot's header and its frame, in whole 64 bytes.
uint64_t FeedSlotStride(const FeedFormat& f);
// The bytes of a section for a checked format with this many slots.
uint64_t FeedSectionBytes(const FeedFormat& f, uint32_t slots);

// Where the slots and frames of a checked header lie.
struct FeedLayout {
  FeedFormat format;
  uint32_t slots = 0;
  uint32_t slotStride = 0;
  uint32_t frameBytes = 0;
  uint32_t generation = 0;
};

// A snapshot of the header, checked against the bytes the reader really mapped.
struct FeedHeader {
  FeedLayout layout;
  uint32_t pid = 0;
  uint32_t heartbeat = 0;
  uint32_t published = 0;
  bool closed = false;
};
FeedStatus FeedReadHeader(const void* base, size_t realSize, FeedHeader* out);

// Whether the producer has gone by what the header says: it closed the feed, or its heartbeat
// is older than kFeedHeartbeatTimeoutMs at the reader's tick count now. Whether its process
// still runs is for the caller to ask the system.
bool FeedProducerGone(const FeedHeader& h, uint32_t now);

// A frame that the reader may use: pData points at kFrameBytes of the section, which the
// consumer reads (copies or converts) during the call and must not keep.
using FeedConsumer = void (*)(void* context, const uint8_t* pData, const FeedLayout& layout);

enum class FeedTake {
  kFrame,    // a new whole frame was consumed: *pNumber and *pTime are its own
  kNoFrame,  // nothing published yet, or nothing since *pNumber
  kTorn,     // the newest frame was being written (or the header changed): what the consumer
             // made of it is not a frame
};
// Offers the newest published frame to the consumer, unless its number is *pNumber already.
// The layout must come from FeedReadHeader of the same section and realSize.
FeedTake FeedTakeNewest(const void* base, const FeedLayout& layout, uint32_t* pNumber,
                        int64_t* pTime, FeedConsumer consume, void* context);

// The producer's side. FeedWriterOpen (re)writes the header of a section of size bytes for
// the format (its stride checked as given) with slots slots; slot sequences go on from where
// they stood, so that a reader in the middle of a copy sees the change. kTooSmall when the
// section cannot hold it.
FeedStatus FeedWriterOpen(void* base, size_t size, const FeedFormat& f, uint32_t slots,
                          uint32_t pid, uint32_t now, FeedLayout* out);
// The frame buffer of the next slot, its sequence made odd; FeedEndFrame publishes it.
uint8_t* FeedBeginFrame(void* base, const FeedLayout& layout);
void FeedEndFrame(void* base, const FeedLayout& layout, int64_t time, uint32_t now);
void FeedHeartbeat(void* base, uint32_t now);
void FeedWriterClose(void* base);

}  // namespace corva
