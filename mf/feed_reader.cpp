#include "mf/feed_reader.h"

#include <cstdio>
#include <cstring>

#include "imaging/fit_picture.h"

namespace corva::mf {
namespace {

using imaging::ConstPicture;
using imaging::PixelFormat;

// How often a missing or ended feed is looked for again.
constexpr DWORD kRetryMs = 250;

PixelFormat FormatOfSubtype(uint32_t subtype) {
  switch (subtype) {
    case FEED_RGB32:
      return PixelFormat::kRgb32;
    case FEED_YUY2:
      return PixelFormat::kYuy2;
    case FEED_NV12:
      return PixelFormat::kNv12;
    case FEED_I420:
      return PixelFormat::kI420;
    default:
      return PixelFormat::kRgb24;
  }
}

// A frame of the ring as the converter reads it: top-down rows of the header's stride.
ConstPicture RingPicture(const uint8_t* pData, const FeedFormat& f) {
  ConstPicture pic;
  pic.format = FormatOfSubtype(f.subtype);
  pic.width = static_cast<int>(f.width);
  pic.height = static_cast<int>(f.height);
  pic.plane[0] = pData;
  pic.stride[0] = f.stride;
  const size_t luma = static_cast<size_t>(f.stride) * f.height;
  if (f.subtype == FEED_NV12) {
    pic.plane[1] = pData + luma;
    pic.stride[1] = f.stride;
  } else if (f.subtype == FEED_I420) {
    pic.plane[1] = pData + luma;
    pic.stride[1] = f.stride / 2;
    pic.plane[2] = pic.plane[1] + static_cast<size_t>(f.stride / 2) * (f.height / 2);
    pic.stride[2] = f.stride / 2;
  }
  return pic;
}

// The bytes at pView that can be read: the committed pages from it on, at most cbMapped.
size_t ReadableBytes(const void* pView, size_t cbMapped) {
  MEMORY_BASIC_INFORMATION mbi = {};
  if (!VirtualQuery(pView, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT ||
      (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
    return 0;
  const size_t region = mbi.RegionSize - (static_cast<const BYTE*>(pView) -
                                          static_cast<const BYTE*>(mbi.BaseAddress));
  return region < cbMapped ? region : cbMapped;
}

// The section of a feed: in the global namespace when a reader of another session (the
// platform's camera service) made it there, else the session's own.
HANDLE OpenFeedSection(const char* name) {
  char section[96];
  if (!FeedSectionName(name, section, sizeof section)) return nullptr;
  char global[104];
  snprintf(global, sizeof global, "Global\\%s", section);
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, global);
  return h ? h : OpenFileMappingA(FILE_MAP_READ, FALSE, section);
}

}  // namespace

CFeedReader::CFeedReader(const char* pszName) {
  const char* name = IsValidFeedName(pszName) ? pszName : kFeedDefaultName;
  strncpy(m_szName, name, kFeedMaxNameBytes);
}

CFeedReader::~CFeedReader() {
  Unmap();
  if (m_hProcess) CloseHandle(m_hProcess);
}

bool CFeedReader::Map() {
  HANDLE section = OpenFeedSection(m_szName);
  if (!section) return false;
  // The header first, then exactly the bytes it asks for: a producer's section of any size
  // never takes more of a 32-bit host's address space than the ring's largest layout.
  const void* head = MapViewOfFile(section, FILE_MAP_READ, 0, 0, kFeedHeaderSize);
  size_t needed = 0;
  if (head) {
    FeedHeader h;
    const size_t readable = ReadableBytes(head, kFeedHeaderSize);
    // Only the header's own bytes are checked here; its slots lie beyond them.
    if (FeedReadHeader(head, readable, &h) == FeedStatus::kTooSmall &&
        readable == kFeedHeaderSize) {
      FeedFormat f;
      uint32_t w[kFeedHeaderSize / 4];
      memcpy(w, head, sizeof w);
      f.width = w[kFeedWidthOffset / 4];
      f.height = w[kFeedHeightOffset / 4];
      f.subtype = w[kFeedSubtypeOffset / 4];
      f.stride = w[kFeedStrideOffset / 4];
      f.interval = w[kFeedIntervalOffset / 4];
      const uint32_t slots = w[kFeedSlotCountOffset / 4];
      if (FeedCheckFormat(f) == FeedStatus::kOk && slots >= kFeedMinSlots &&
          slots <= kFeedMaxSlots) {
        const uint64_t bytes = FeedSectionBytes(f, slots);
        if (bytes <= kFeedMaxSectionBytes) needed = static_cast<size_t>(bytes);
      }
    }
    UnmapViewOfFile(head);
  }
  const void* view = needed ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, needed) : nullptr;
  if (!view) {
    CloseHandle(section);
    return false;
  }
  m_hSection = section;
  m_pView = static_cast<const BYTE*>(view);
  m_cbView = ReadableBytes(view, needed);
  return true;
}

void CFeedReader::Unmap() {
  if (m_pView) UnmapViewOfFile(m_pView);
  if (m_hSection) CloseHandle(m_hSection);
  m_pView = nullptr;
  m_hSection = nullptr;
  m_cbView = 0;
  m_dwProducer = 0;
}

// Whether the producer's process has ended. A process this one may not open (another
// user's, or one seen from a service) is left to its heartbeat.
bool CFeedReader::ProcessEnded(DWORD pid) {
  if (pid != m_dwProcessId || !m_hProcess) {
    if (m_hProcess) CloseHandle(m_hProcess);
    m_hProcess = nullptr;
    m_dwProcessId = pid;
    if (pid == 0) return true;
    m_hProcess = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!m_hProcess) return GetLastError() != ERROR_ACCESS_DENIED;
  }
  return WaitForSingleObject(m_hProcess, 0) == WAIT_OBJECT_0;
}

void CFeedReader::Consume(void* context, const uint8_t* pData, const FeedLayout& layout) {
  auto* self = static_cast<CFeedReader*>(context);
  self->m_bConverted = imaging::FitPicture(RingPicture(pData, layout.format), *self->m_pDst,
                                           imaging::Fit::kStretch, false);
}

CFeedReader::Take CFeedReader::Read(const imaging::Picture& dst) {
  const DWORD now = GetTickCount();
  if (!m_pView) {
    if (m_bTried && now - m_dwLastTry < kRetryMs) return Take::kNoProducer;
    m_bTried = true;
    m_dwLastTry = now;
    if (!Map()) return Take::kNoProducer;
  }
  FeedHeader h;
  const FeedStatus st = FeedReadHeader(m_pView, m_cbView, &h);
  if (st == FeedStatus::kChanging) return m_dwProducer ? Take::kNoNewFrame : Take::kNoProducer;
  if (st == FeedStatus::kTooSmall) {
    // The producer opened the feed again with a larger format: map it anew at the next look.
    Unmap();
    m_bTried = false;
    return Take::kNoProducer;
  }
  if (st != FeedStatus::kOk || FeedProducerGone(h, now) || ProcessEnded(h.pid)) {
    // Let go of the section, so that a producer that comes back gets a new one of its size.
    Unmap();
    return Take::kNoProducer;
  }
  if (h.layout.generation != m_nGeneration) {
    m_nGeneration = h.layout.generation;
    m_nNumber = 0;
  }
  m_dwProducer = h.pid;
  int64_t time = 0;
  const uint32_t before = m_nNumber;
  m_pDst = &dst;
  m_bConverted = false;
  const FeedTake take = FeedTakeNewest(m_pView, h.layout, &m_nNumber, &time, Consume, this);
  m_pDst = nullptr;
  if (take == FeedTake::kTorn) {
    m_nNumber = before;
    return Take::kNoNewFrame;
  }
  if (take != FeedTake::kFrame || !m_bConverted) return Take::kNoNewFrame;
  return Take::kNewFrame;
}

}  // namespace corva::mf
