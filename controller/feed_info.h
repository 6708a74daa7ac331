#pragma once
// What the control program shows about a feed: who sends it and in which format, read from
// the header of the feed's section (never its frames).

#include <cstdint>
#include <string>

struct FeedProducerInfo {
  uint32_t pid = 0;     // 0: no producer has the feed open
  std::string program;  // the producer's executable, as far as it may be read
  std::string format;   // "1280x720@30:NV12"
};

FeedProducerInfo ReadFeedProducer(const char* pszName);
