#include "feed/ring_reader.h"

#include <cstring>

#include "feed/feed_section.h"

namespace corva {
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

}  // namespace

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

CRingReader::CRingReader(const char* pszName) {
  const char* name = IsValidFeedName(pszName) ? pszName : kFeedDefaultName;
  strncpy(m_szName, name, kFeedMaxNameBytes);
}

CRingReader::~CRingReader() {
  Unmap();
  if (m_hProcess) CloseHandle(m_hProcess);
}

bool CRingReader::Map() {
  FeedView view;
  if (!MapFeedForReading(m_szName, &view)) return false;
  m_hSection = view.section;
  m_pView = view.data;
  m_cbView = view.bytes;
  return true;
}

void CRingReader::Unmap() {
  if (m_pView) UnmapViewOfFile(m_pView);
  if (m_hSection) CloseHandle(m_hSection);
  m_pView = nullptr;
  m_hSection = nullptr;
  m_cbView = 0;
  m_dwProducer = 0;
  m_Format = FeedFormat();
}

// Whether the producer's process has ended. A process this one may not open (another user's,
// or one seen from a service) is left to its heartbeat.
bool CRingReader::ProcessEnded(DWORD pid) {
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

CRingReader::Look CRingReader::Take(Consume consume, void* context) {
  m_bNewGeneration = false;
  const DWORD now = GetTickCount();
  const bool seen = m_nGeneration % 2 == 0;
  if (!m_pView) {
    if (m_bTried && now - m_dwLastTry < kRetryMs) return Look::kNoProducer;
    m_bTried = true;
    m_dwLastTry = now;
    if (!Map()) {
      m_bEnded = seen;
      return Look::kNoProducer;
    }
  }
  FeedHeader h;
  const FeedStatus st = FeedReadHeader(m_pView, m_cbView, &h);
  if (st == FeedStatus::kChanging) return Look::kChanging;
  if (st == FeedStatus::kTooSmall) {
    // The producer opened the feed again with a larger format: map it anew at the next look.
    Unmap();
    m_bTried = false;
    return Look::kChanging;
  }
  if (st != FeedStatus::kOk || FeedProducerGone(h, now) || ProcessEnded(h.pid)) {
    // Let go of the section, so that a producer that comes back gets a new one of its size.
    Unmap();
    m_bEnded = seen || st == FeedStatus::kOk;
    return Look::kNoProducer;
  }
  if (h.layout.generation != m_nGeneration) {
    m_nGeneration = h.layout.generation;
    m_nNumber = 0;
    m_bNewGeneration = true;
  }
  m_dwProducer = h.pid;
  m_Format = h.layout.format;
  int64_t time = 0;
  const uint32_t before = m_nNumber;
  m_pConsume = consume;
  m_pContext = context;
  const FeedTake take = FeedTakeNewest(
      m_pView, h.layout, &m_nNumber, &time,
      [](void* self, const uint8_t* pData, const FeedLayout& layout) {
        auto* reader = static_cast<CRingReader*>(self);
        reader->m_pConsume(reader->m_pContext, RingPicture(pData, layout.format));
      },
      this);
  if (take == FeedTake::kTorn) {
    m_nNumber = before;
    return Look::kTorn;
  }
  return take == FeedTake::kFrame ? Look::kFrame : Look::kNothingNew;
}

}  // namespace corva
