#include "controller/feed_info.h"

#include "control/codec/feed_ring.h"

#include <windows.h>

#include <cstdio>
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
