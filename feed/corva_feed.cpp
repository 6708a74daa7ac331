// The producer's side of a feed: the section, the one-producer token and the heartbeat.

#include "feed/corva_feed.h"

#include "control/codec/feed_ring.h"
#include "feed/feed_section.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <new>

struct corva_feed {
  HANDLE token = nullptr;  // the feed's producer semaphore, taken while open
  HANDLE section = nullptr;
  uint8_t* view = nullptr;
  corva::FeedLayout layout;
  HANDLE stop = nullptr;
  HANDLE heartbeat = nullptr;
  LARGE_INTEGER frequency = {};
  // The view's lock: the heartbeat writes into the view while a send may move the feed.
  CRITICAL_SECTION viewLock;
  // Until the feed sends into a camera's global section: where to look for one, and when.
  bool global = false;
  DWORD lastLook = 0;
  char globalSection[104] = {};
  char globalToken[120] = {};
};

namespace {

// How often a feed of the session's own looks for a global section that a camera made since.
constexpr DWORD kGlobalLookMs = 1000;

// How long an open waits for a camera to let go of a section too small for the new format
// (it lets go of an ended feed within a quarter of a second of seeing it end).
constexpr DWORD kReuseWaitMs = 3000;

int StatusToError(corva::FeedStatus st) {
  switch (st) {
    case corva::FeedStatus::kOk:
      return CORVA_FEED_OK;
    case corva::FeedStatus::kUnknownSubtype:
      return CORVA_FEED_E_SUBTYPE;
    case corva::FeedStatus::kOddSize:
      return CORVA_FEED_E_ODD_SIZE;
    case corva::FeedStatus::kBadInterval:
      return CORVA_FEED_E_RATE;
    case corva::FeedStatus::kBadSize:
    case corva::FeedStatus::kSectionTooLarge:
      return CORVA_FEED_E_SIZE;
    default:
      return CORVA_FEED_E_SYSTEM;
  }
}

DWORD WINAPI HeartbeatProc(LPVOID pParam) {
  auto* feed = static_cast<corva_feed*>(pParam);
  while (WaitForSingleObject(feed->stop, corva::kFeedHeartbeatPeriodMs) == WAIT_TIMEOUT) {
    EnterCriticalSection(&feed->viewLock);
    corva::FeedHeartbeat(feed->view, GetTickCount());
    LeaveCriticalSection(&feed->viewLock);
  }
  return 0;
}

size_t CommittedBytes(const void* view) {
  MEMORY_BASIC_INFORMATION mbi = {};
  if (!VirtualQuery(view, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) return 0;
  return mbi.RegionSize;
}

void Release(corva_feed* feed) {
  if (feed->heartbeat) {
    SetEvent(feed->stop);
    WaitForSingleObject(feed->heartbeat, INFINITE);
    CloseHandle(feed->heartbeat);
  }
  if (feed->stop) CloseHandle(feed->stop);
  if (feed->view) UnmapViewOfFile(feed->view);
  if (feed->section) CloseHandle(feed->section);
  if (feed->token) {
    ReleaseSemaphore(feed->token, 1, nullptr);
    CloseHandle(feed->token);
  }
  DeleteCriticalSection(&feed->viewLock);
  delete feed;
}

// The feed's section of at least cbNeeded bytes, mapped for writing.
int MapSection(corva_feed* feed, const char* sectionName, uint64_t cbNeeded) {
  const DWORD start = GetTickCount();
  for (;;) {
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(cbNeeded >> 32),
                                        static_cast<DWORD>(cbNeeded), sectionName);
    if (!section) return CORVA_FEED_E_SYSTEM;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    void* view = MapViewOfFile(section, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, 0);
    // A section left from an earlier open (a camera still holds it) may be smaller than
    // this format needs.
    if (view && (!existed || CommittedBytes(view) >= cbNeeded)) {
      feed->section = section;
      feed->view = static_cast<uint8_t*>(view);
      return CORVA_FEED_OK;
    }
    if (view) UnmapViewOfFile(view);
    CloseHandle(section);
    if (GetTickCount() - start >= kReuseWaitMs)
      return view ? CORVA_FEED_E_IN_USE : CORVA_FEED_E_SYSTEM;
    Sleep(50);
  }
}

// Maps cbNeeded bytes of a section that a reader made (whose handle it takes). Its size is
// the reader's: a format that does not fit is refused, never written past the section.
int MapReaderSection(corva_feed* feed, HANDLE section, uint64_t cbNeeded) {
  void* view =
      MapViewOfFile(section, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(cbNeeded));
  if (view && CommittedBytes(view) >= cbNeeded) {
    feed->section = section;
    feed->view = static_cast<uint8_t*>(view);
    return CORVA_FEED_OK;
  }
  // A view longer than the section is refused (access denied).
  const int error =
      view || GetLastError() == ERROR_ACCESS_DENIED ? CORVA_FEED_E_TOO_LARGE : CORVA_FEED_E_SYSTEM;
  if (view) UnmapViewOfFile(view);
  CloseHandle(section);
  return error;
}

// Moves a feed of the session's own into the global section that a camera made since it was
// opened, when that one takes the feed's format and has no producer of its own; the section
// left behind is closed, so that its readers look for the feed again and find it there.
void MoveToGlobal(corva_feed* feed) {
  HANDLE section = OpenFileMappingA(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, feed->globalSection);
  if (!section) return;
  HANDLE token = CreateSemaphoreA(nullptr, 1, 1, feed->globalToken);
  if (!token || WaitForSingleObject(token, 0) != WAIT_OBJECT_0) {
    if (token) CloseHandle(token);
    CloseHandle(section);
    return;
  }
  corva_feed moved;
  const uint64_t bytes = corva::FeedSectionBytes(feed->layout.format, feed->layout.slots);
  corva::FeedLayout layout;
  if (MapReaderSection(&moved, section, bytes) != CORVA_FEED_OK ||
      corva::FeedWriterOpen(moved.view, static_cast<size_t>(bytes), feed->layout.format,
                            feed->layout.slots, GetCurrentProcessId(), GetTickCount(),
                            &layout) != corva::FeedStatus::kOk) {
    if (moved.view) UnmapViewOfFile(moved.view);
    if (moved.section) CloseHandle(moved.section);
    ReleaseSemaphore(token, 1, nullptr);
    CloseHandle(token);
    return;
  }
  uint8_t* oldView = feed->view;
  HANDLE oldSection = feed->section;
  HANDLE oldToken = feed->token;
  EnterCriticalSection(&feed->viewLock);
  feed->view = moved.view;
  feed->section = moved.section;
  feed->token = token;
  feed->layout = layout;
  feed->global = true;
  LeaveCriticalSection(&feed->viewLock);
  corva::FeedWriterClose(oldView);
  UnmapViewOfFile(oldView);
  CloseHandle(oldSection);
  ReleaseSemaphore(oldToken, 1, nullptr);
  CloseHandle(oldToken);
}

}  // namespace

extern "C" {

int CORVA_FEED_CALL corva_feed_open(const char* name, int width, int height, int subtype,
                                    double fps, corva_feed** pFeed) {
  if (!pFeed) return CORVA_FEED_E_ARGUMENT;
  *pFeed = nullptr;
  if (!name || !name[0]) name = corva::kFeedDefaultName;
  char sectionName[96], tokenName[112], globalSection[104], globalToken[120];
  if (!corva::FeedSectionName(name, sectionName, sizeof sectionName) ||
      !corva::FeedProducerMutexName(name, tokenName, sizeof tokenName) ||
      !corva::FeedGlobalName(sectionName, globalSection, sizeof globalSection) ||
      !corva::FeedGlobalName(tokenName, globalToken, sizeof globalToken))
    return CORVA_FEED_E_NAME;
  if (subtype < CORVA_FEED_RGB24 || subtype > CORVA_FEED_I420) return CORVA_FEED_E_SUBTYPE;
  if (width < 1 || height < 1 || width > static_cast<int>(corva::kFeedMaxSide) ||
      height > static_cast<int>(corva::kFeedMaxSide))
    return CORVA_FEED_E_SIZE;
  if (!(fps >= 0.01 && fps <= 240.0)) return CORVA_FEED_E_RATE;

  corva::FeedFormat f;
  f.width = static_cast<uint32_t>(width);
  f.height = static_cast<uint32_t>(height);
  f.subtype = static_cast<uint32_t>(subtype);
  f.stride = corva::FeedRowBytes(f.subtype, f.width);
  f.interval = static_cast<uint32_t>(std::lround(10000000.0 / fps));
  if (f.interval < corva::kFeedMinInterval) f.interval = corva::kFeedMinInterval;
  const corva::FeedStatus format = corva::FeedCheckFormat(f);
  if (format != corva::FeedStatus::kOk) return StatusToError(format);
  const uint64_t bytes = corva::FeedSectionBytes(f, corva::kFeedDefaultSlots);
  if (bytes > corva::kFeedMaxSectionBytes) return CORVA_FEED_E_SIZE;

  corva_feed* feed = new (std::nothrow) corva_feed;
  if (!feed) return CORVA_FEED_E_SYSTEM;
  InitializeCriticalSection(&feed->viewLock);
  std::memcpy(feed->globalSection, globalSection, sizeof globalSection);
  std::memcpy(feed->globalToken, globalToken, sizeof globalToken);
  feed->lastLook = GetTickCount();
  QueryPerformanceFrequency(&feed->frequency);
  // A reader in another session (the camera service of the Media Foundation camera) made the
  // feed's section in the global namespace: the frames go there, and the one producer of the
  // feed is one of all sessions.
  HANDLE global = OpenFileMappingA(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, globalSection);
  feed->global = global != nullptr;
  // One producer per feed. A semaphore, not a mutex: it belongs to no thread, so that a feed
  // may be closed on another thread than the one that opened it; it goes with the last
  // handle, so a producer that died leaves nothing behind.
  feed->token = CreateSemaphoreA(nullptr, 1, 1, global ? globalToken : tokenName);
  if (!feed->token) {
    // Another user's producer holds the token of a global feed.
    const bool denied = GetLastError() == ERROR_ACCESS_DENIED;
    if (global) CloseHandle(global);
    Release(feed);
    return denied ? CORVA_FEED_E_IN_USE : CORVA_FEED_E_SYSTEM;
  }
  if (WaitForSingleObject(feed->token, 0) != WAIT_OBJECT_0) {
    CloseHandle(feed->token);
    feed->token = nullptr;
    if (global) CloseHandle(global);
    Release(feed);
    return CORVA_FEED_E_IN_USE;
  }
  const int mapped =
      global ? MapReaderSection(feed, global, bytes) : MapSection(feed, sectionName, bytes);
  if (mapped != CORVA_FEED_OK) {
    Release(feed);
    return mapped;
  }
  const corva::FeedStatus st =
      corva::FeedWriterOpen(feed->view, static_cast<size_t>(bytes), f, corva::kFeedDefaultSlots,
                            GetCurrentProcessId(), GetTickCount(), &feed->layout);
  feed->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  feed->heartbeat =
      feed->stop ? CreateThread(nullptr, 0, HeartbeatProc, feed, 0, nullptr) : nullptr;
  if (st != corva::FeedStatus::kOk || !feed->heartbeat) {
    Release(feed);
    return st != corva::FeedStatus::kOk ? StatusToError(st) : CORVA_FEED_E_SYSTEM;
  }
  *pFeed = feed;
  return CORVA_FEED_OK;
}

size_t CORVA_FEED_CALL corva_feed_frame_bytes(const corva_feed* feed) {
  return feed ? feed->layout.frameBytes : 0;
}

int CORVA_FEED_CALL corva_feed_send(corva_feed* feed, const void* bytes, size_t count,
                                    long long timestamp) {
  if (!feed || !bytes) return CORVA_FEED_E_ARGUMENT;
  if (count != feed->layout.frameBytes) return CORVA_FEED_E_FRAME_SIZE;
  if (timestamp < 0) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const long long perSecond = feed->frequency.QuadPart > 0 ? feed->frequency.QuadPart : 1;
    timestamp =
        now.QuadPart / perSecond * 10000000 + now.QuadPart % perSecond * 10000000 / perSecond;
  }
  if (!feed->global && GetTickCount() - feed->lastLook >= kGlobalLookMs) {
    feed->lastLook = GetTickCount();
    MoveToGlobal(feed);
  }
  std::memcpy(corva::FeedBeginFrame(feed->view, feed->layout), bytes, count);
  corva::FeedEndFrame(feed->view, feed->layout, timestamp, GetTickCount());
  return CORVA_FEED_OK;
}

void CORVA_FEED_CALL corva_feed_close(corva_feed* feed) {
  if (!feed) return;
  corva::FeedWriterClose(feed->view);
  Release(feed);
}

const char* CORVA_FEED_CALL corva_feed_error_text(int code) {
  switch (code) {
    case CORVA_FEED_OK:
      return "done";
    case CORVA_FEED_E_ARGUMENT:
      return "a null pointer where one is needed";
    case CORVA_FEED_E_NAME:
      return "a feed name has 1 to 32 letters, digits, '-', '_' or '.'";
    case CORVA_FEED_E_SUBTYPE:
      return "unknown subtype (RGB24, RGB32, YUY2, NV12 or I420)";
    case CORVA_FEED_E_SIZE:
      return "width and height must lie between 1 and 4096";
    case CORVA_FEED_E_ODD_SIZE:
      return "the subtype needs an even width (and for NV12 and I420 an even height)";
    case CORVA_FEED_E_RATE:
      return "frames per second must lie between 0.01 and 240";
    case CORVA_FEED_E_IN_USE:
      return "another program has this feed open";
    case CORVA_FEED_E_SYSTEM:
      return "the system refused the shared memory of the feed";
    case CORVA_FEED_E_FRAME_SIZE:
      return "the frame's size is not the one of the feed's format";
    case CORVA_FEED_E_TOO_LARGE:
      return "the camera's feed holds frames up to 3840x2160 in NV12 or I420 and up to "
             "1920x1080 in any subtype: send smaller frames";
    default:
      return "unknown error";
  }
}

}  // extern "C"
