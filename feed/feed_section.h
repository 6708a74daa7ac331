// The sections of a feed as the system holds them, for both sides of the ring.
//
// A feed's section normally lives in the producer's desktop session. A reader in another
// session (the platform's camera service, where the Media Foundation twin runs) cannot open
// that one, so it makes the section itself in the global namespace, of a fixed size, and
// producers send into that one when it exists. The layout does not depend on the side that
// made the section (control/codec/feed_ring.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace corva {

// "Global\<local name>"; false for a short buffer.
bool FeedGlobalName(const char* localName, char* buf, size_t cap);

// The size of a section a reader makes: three slots of 3840x2160 in 4:2:0 (NV12, I420), which
// also holds every subtype at 1920x1080, the largest picture the twin delivers. About 37 MB:
// a 32-bit producer maps it whole at once without trouble, far below the ring's own limit.
inline constexpr uint64_t kFeedReaderSlotBytes = (64 + 3840ull * 2160 * 3 / 2 + 63) & ~63ull;
inline constexpr uint64_t kFeedReaderSectionBytes = 128 + 3 * kFeedReaderSlotBytes;

// Makes (or opens, when it exists) the feed's section in the global namespace for producers
// of any session: SYSTEM and this process's user may do anything with it, interactive users
// may map it for reading and writing, and no one else may open it. nullptr when the system
// refuses (a process without the right to make global sections, an invalid name).
HANDLE CreateReaderFeedSection(const char* feedName);

// A feed's section mapped for reading as far as its checked header asks.
struct FeedView {
  HANDLE section = nullptr;
  const uint8_t* data = nullptr;
  size_t bytes = 0;  // committed bytes of the view that may be read
};
// Maps the feed's section for reading: the global one while a producer sends into it, else the
// session's own. The header is mapped first, then exactly the bytes it describes, so that a
// producer's section of any size takes no more of a 32-bit host's address space than the
// ring's largest layout. False when neither holds a valid header.
bool MapFeedForReading(const char* feedName, FeedView* out);
void UnmapFeed(FeedView* view);

// The bytes at pView that can be read: the committed pages from it on, at most cbMapped.
size_t FeedReadableBytes(const void* pView, size_t cbMapped);

}  // namespace corva
