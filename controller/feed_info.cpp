#include "controller/feed_info.h"

#include "control/codec/feed_ring.h"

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

FeedProducerInfo ReadFeedProducer(const char* pszName) {
  FeedProducerInfo info;
  char name[96];
  if (!corva::FeedSectionName(pszName, name, sizeof name)) return info;
  HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (!section) return info;
  const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, corva::kFeedHeaderSize);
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
    const bool open = w[corva::kFeedMagicOffset / 4] == corva::kFeedMagic &&
                      w[corva::kFeedClosedOffset / 4] == 0 &&
                      corva::FeedCheckFormat(f) == corva::FeedStatus::kOk;
    if (open) {
      info.pid = w[corva::kFeedPidOffset / 4];
      info.program = ProgramOf(info.pid);
      char text[64];
      std::snprintf(text, sizeof text, "%ux%u@%.3g:%s", f.width, f.height, 1e7 / f.interval,
                    corva::FeedSubtypeName(f.subtype));
      info.format = text;
    }
  }
  CloseHandle(section);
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
  UNICODE_STRING name;
  name.Buffer = path;
  name.Length = static_cast<USHORT>(wcslen(path) * 2);
  name.MaximumLength = name.Length + 2;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, 0, nullptr, nullptr);
  HANDLE dir = nullptr;
  if (open(&dir, kDirectoryQuery, &oa) < 0) {
    // Session 0 keeps its objects in the root directory.
    wcscpy(path, L"\\BaseNamedObjects");
    name.Length = static_cast<USHORT>(wcslen(path) * 2);
    name.MaximumLength = name.Length + 2;
    if (open(&dir, kDirectoryQuery, &oa) < 0) return feeds;
  }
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
    if (!corva::IsValidFeedName(feed.c_str())) continue;
    feeds.push_back({feed, ReadFeedProducer(feed.c_str())});
  }
  CloseHandle(dir);
  std::sort(feeds.begin(), feeds.end(),
            [](const FeedListing& a, const FeedListing& b) { return a.name < b.name; });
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
