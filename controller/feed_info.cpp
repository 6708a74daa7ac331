#include "controller/feed_info.h"

#include "control/codec/feed_ring.h"
#include "feed/feed_section.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstring>

namespace {

std::string ProgramOf(uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::string();
  char path[MAX_PATH] = {};
  DWORD cch = MAX_PATH;
  const BOOL ok = QueryFullProcessImageNameA(process, 0, path, &cch);
  CloseHandle(process);
  if (!ok) return std::string();
  const char* slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

}  // namespace

namespace {

// What the header of one section says; false when there is no such section or its producer
// does not send (closed; in the global section also a heartbeat gone stale, as a global
// section outlives its producers).
bool ReadSection(const char* pszSection, bool bGlobal, FeedProducerInfo* pInfo) {
  HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, pszSection);
  if (!section) return false;
  const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, corva::kFeedHeaderSize);
  bool open = false;
  if (view) {
    // Only the header's words are read, and only shown: its slots are none of our business.
    uint32_t w[corva::kFeedHeaderSize / 4];
    std::memcpy(w, view, sizeof w);
    UnmapViewOfFile(view);
    corva::FeedFormat f;
    f.width = w[corva::kFeedWidthOffset / 4];
    f.height = w[corva::kFeedHeightOffset / 4];
    f.subtype = w[corva::kFeedSubtypeOffset / 4];
    f.stride = w[corva::kFeedStrideOffset / 4];
    f.interval = w[corva::kFeedIntervalOffset / 4];
    open = w[corva::kFeedMagicOffset / 4] == corva::kFeedMagic &&
           w[corva::kFeedClosedOffset / 4] == 0 &&
           corva::FeedCheckFormat(f) == corva::FeedStatus::kOk &&
           (!bGlobal ||
            GetTickCount() - w[corva::kFeedHeartbeatOffset / 4] <= corva::kFeedHeartbeatTimeoutMs);
    if (open) {
      pInfo->pid = w[corva::kFeedPidOffset / 4];
      pInfo->program = ProgramOf(pInfo->pid);
      char text[64];
      std::snprintf(text, sizeof text, "%ux%u@%.3g:%s", f.width, f.height, 1e7 / f.interval,
                    corva::FeedSubtypeName(f.subtype));
      pInfo->format = text;
    }
  }
  CloseHandle(section);
  return open;
}

}  // namespace

// As the camera reads a feed: the global section while a producer sends into it, else the
// session's own.
FeedProducerInfo ReadFeedProducer(const char* pszName) {
  FeedProducerInfo info;
  char name[96], global[104];
  if (!corva::FeedSectionName(pszName, name, sizeof name) ||
      !corva::FeedGlobalName(name, global, sizeof global))
    return info;
  if (!ReadSection(global, true, &info)) ReadSection(name, false, &info);
  return info;
}

namespace {

// The native directory calls, looked up at run time: the headers do not declare them.
struct DirectoryEntry {
  UNICODE_STRING name;
  UNICODE_STRING type;
};
using OpenDirectory = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using QueryDirectory = LONG(NTAPI*)(HANDLE, void*, ULONG, BOOLEAN, BOOLEAN, ULONG*, ULONG*);
constexpr ACCESS_MASK kDirectoryQuery = 0x0001;

std::string Narrow(const UNICODE_STRING& s) {
  std::string out;
  for (USHORT i = 0; i < s.Length / 2; ++i) {
    const wchar_t c = s.Buffer[i];
    if (c > 0x7F) return std::string();  // no feed name has such a character
    out += static_cast<char>(c);
  }
  return out;
}

// The feeds' names in one directory of named objects, added to *pNames.
void FeedNamesIn(const wchar_t* pszDirectory, OpenDirectory open, QueryDirectory query,
                 std::vector<std::string>* pNames) {
  UNICODE_STRING name;
  name.Buffer = const_cast<wchar_t*>(pszDirectory);
  name.Length = static_cast<USHORT>(wcslen(pszDirectory) * 2);
  name.MaximumLength = name.Length + 2;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, 0, nullptr, nullptr);
  HANDLE dir = nullptr;
  if (open(&dir, kDirectoryQuery, &oa) < 0) return;
  const std::string prefix = "Corvane Camera Feed ";
  // One entry at a time: Wine answers only that way.
  alignas(8) unsigned char buffer[4096];
  ULONG context = 0, returned = 0;
  for (int entries = 0; entries < 100000; ++entries) {
    if (query(dir, buffer, sizeof buffer, TRUE, entries == 0, &context, &returned) < 0) break;
    const auto* e = reinterpret_cast<const DirectoryEntry*>(buffer);
    if (!e->name.Buffer) break;
    const std::string object = Narrow(e->name);
    if (object.compare(0, prefix.size(), prefix) != 0 || Narrow(e->type) != "Section") continue;
    const std::string feed = object.substr(prefix.size());
    if (corva::IsValidFeedName(feed.c_str())) pNames->push_back(feed);
  }
  CloseHandle(dir);
}

}  // namespace

std::vector<FeedListing> ListFeeds() {
  std::vector<FeedListing> feeds;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto open = ntdll ? reinterpret_cast<OpenDirectory>(
                          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtOpenDirectoryObject")))
                    : nullptr;
  auto query = ntdll ? reinterpret_cast<QueryDirectory>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryObject")))
                     : nullptr;
  if (!open || !query) return feeds;
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  wchar_t path[64];
  swprintf(path, 64, L"\\Sessions\\%lu\\BaseNamedObjects", static_cast<unsigned long>(session));
  // The session's own feeds, and those of the global namespace, where the Media Foundation
  // camera makes its feed's section (session 0 keeps its own objects there too).
  std::vector<std::string> names;
  FeedNamesIn(path, open, query, &names);
  FeedNamesIn(L"\\BaseNamedObjects", open, query, &names);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& feed : names) feeds.push_back({feed, ReadFeedProducer(feed.c_str())});
  return feeds;
}

std::string DescribeFeed(const FeedListing& feed) {
  if (!feed.producer.pid) return feed.name + ": no producer";
  char text[200];
  std::snprintf(text, sizeof text, "%s: %s from %s (pid %lu)", feed.name.c_str(),
                feed.producer.format.c_str(),
                feed.producer.program.empty() ? "?" : feed.producer.program.c_str(),
                static_cast<unsigned long>(feed.producer.pid));
  return text;
}
