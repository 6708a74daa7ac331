#pragma once
// What the control program shows about a feed: who sends it and in which format, read from
// the header of the feed's section (never its frames).

#include <cstdint>
#include <string>
#include <vector>

struct FeedProducerInfo {
  uint32_t pid = 0;     // 0: no producer has the feed open
  std::string program;  // the producer's executable, as far as it may be read
  std::string format;   // "1280x720@30:NV12"
};

FeedProducerInfo ReadFeedProducer(const char* pszName);

// A feed that exists in this session: its section is there, whether or not a producer has
// it open now.
struct FeedListing {
  std::string name;
  FeedProducerInfo producer;
};

// The feeds of this session, by name. The names come from the session's directory of named
// objects; what each says comes from its header only.
std::vector<FeedListing> ListFeeds();

// "game: 1280x720@30:NV12 from obs.exe (pid 4242)", or "game: no producer".
std::string DescribeFeed(const FeedListing& feed);
