#include "feed/feed_section.h"

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "control/codec/feed_ring.h"

namespace corva {
namespace {

// SECTION_QUERY | SECTION_MAP_WRITE | SECTION_MAP_READ: what FILE_MAP_READ | FILE_MAP_WRITE
// asks for, and nothing that changes the section's owner or rights.
constexpr DWORD kProducerAccess = 0x0007;

// The text form of this process's user's SID.
std::wstring ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  union {
    TOKEN_USER user;
    BYTE bytes[256];
  } buf;
  DWORD cb = 0;
  std::wstring text;
  if (GetTokenInformation(token, TokenUser, &buf, sizeof buf, &cb)) {
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(buf.user.User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

// The header's bytes when they describe a whole layout of the ring, else 0. Only the header's
// own words are read here; its slots lie beyond them.
size_t LayoutBytes(const void* head) {
  FeedHeader h;
  const size_t readable = FeedReadableBytes(head, kFeedHeaderSize);
  if (readable != kFeedHeaderSize || FeedReadHeader(head, readable, &h) != FeedStatus::kTooSmall)
    return 0;
  uint32_t w[kFeedHeaderSize / 4];
  std::memcpy(w, head, sizeof w);
  FeedFormat f;
  f.width = w[kFeedWidthOffset / 4];
  f.height = w[kFeedHeightOffset / 4];
  f.subtype = w[kFeedSubtypeOffset / 4];
  f.stride = w[kFeedStrideOffset / 4];
  f.interval = w[kFeedIntervalOffset / 4];
  const uint32_t slots = w[kFeedSlotCountOffset / 4];
  if (FeedCheckFormat(f) != FeedStatus::kOk || slots < kFeedMinSlots || slots > kFeedMaxSlots)
    return 0;
  const uint64_t bytes = FeedSectionBytes(f, slots);
  return bytes <= kFeedMaxSectionBytes ? static_cast<size_t>(bytes) : 0;
}

// Whether a header's producer still claims to send: not closed, a fresh heartbeat.
bool ProducerSends(const void* head) {
  uint32_t w[kFeedHeaderSize / 4];
  std::memcpy(w, head, sizeof w);
  return w[kFeedClosedOffset / 4] == 0 &&
         GetTickCount() - w[kFeedHeartbeatOffset / 4] <= kFeedHeartbeatTimeoutMs;
}

// Maps section (whose handle it takes) as far as its header asks; bLive: only while its
// producer sends.
bool MapSection(HANDLE section, bool bLive, FeedView* out) {
  const void* head = MapViewOfFile(section, FILE_MAP_READ, 0, 0, kFeedHeaderSize);
  size_t needed = 0;
  if (head) {
    needed = LayoutBytes(head);
    if (needed && bLive && !ProducerSends(head)) needed = 0;
    UnmapViewOfFile(head);
  }
  const void* view = needed ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, needed) : nullptr;
  if (!view) {
    CloseHandle(section);
    return false;
  }
  out->section = section;
  out->data = static_cast<const uint8_t*>(view);
  out->bytes = FeedReadableBytes(view, needed);
  return true;
}

}  // namespace

bool FeedGlobalName(const char* localName, char* buf, size_t cap) {
  const int n = snprintf(buf, cap, "Global\\%s", localName);
  return n > 0 && static_cast<size_t>(n) < cap;
}

HANDLE CreateReaderFeedSection(const char* feedName) {
  char local[96], global[104];
  if (!FeedSectionName(feedName, local, sizeof local) ||
      !FeedGlobalName(local, global, sizeof global))
    return nullptr;
  const std::wstring self = ProcessUserSid();
  if (self.empty()) return nullptr;
  wchar_t sddl[256];
  swprintf(sddl, sizeof sddl / sizeof sddl[0], L"D:P(A;;GA;;;SY)(A;;GA;;;%ls)(A;;0x%04lX;;;IU)",
           self.c_str(), static_cast<unsigned long>(kProducerAccess));
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE,
                                      static_cast<DWORD>(kFeedReaderSectionBytes >> 32),
                                      static_cast<DWORD>(kFeedReaderSectionBytes), global);
  LocalFree(sd);
  return section;
}

bool MapFeedForReading(const char* feedName, FeedView* out) {
  char local[96], global[104];
  if (!FeedSectionName(feedName, local, sizeof local) ||
      !FeedGlobalName(local, global, sizeof global))
    return false;
  // A global section outlives its producers (its reader made it): passed over while none sends
  // into it, so that a producer of the session's own section is seen.
  HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, global);
  if (section && MapSection(section, true, out)) return true;
  section = OpenFileMappingA(FILE_MAP_READ, FALSE, local);
  return section && MapSection(section, false, out);
}

void UnmapFeed(FeedView* view) {
  if (view->data) UnmapViewOfFile(view->data);
  if (view->section) CloseHandle(view->section);
  *view = FeedView();
}

size_t FeedReadableBytes(const void* pView, size_t cbMapped) {
  MEMORY_BASIC_INFORMATION mbi = {};
  if (!VirtualQuery(pView, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT ||
      (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
    return 0;
  const size_t region = mbi.RegionSize - (static_cast<const BYTE*>(pView) -
                                          static_cast<const BYTE*>(mbi.BaseAddress));
  return region < cbMapped ? region : cbMapped;
}

}  // namespace corva
