#include "mf/feed_reader.h"

#include <cstdio>
#include <cstring>

#include "feed/feed_section.h"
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

}  // namespace

CFeedReader::CFeedReader(const char* pszName) {
  const char* name = IsValidFeedName(pszName) ? pszName : kFeedDefaultName;
  strncpy(m_szName, name, kFeedMaxNameBytes);
  // Producers of the desktop session send into this one when it exists; a reader in the
  // session's own namespace would not be seen from the camera service's session.
  m_hGlobal = CreateReaderFeedSection(m_szName);
}

CFeedReader::~CFeedReader() {
  Unmap();
  if (m_hProcess) CloseHandle(m_hProcess);
  if (m_hGlobal) CloseHandle(m_hGlobal);
}

bool CFeedReader::Map() {
  FeedView view;
  if (!MapFeedForReading(m_szName, &view)) return false;
  m_hSection = view.section;
  m_pView = view.data;
  m_cbView = view.bytes;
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
