// Reads arbitrary bytes as a feed's section, as a hostile producer might leave it: a header
// that passes the checks must describe frames inside the bytes at hand, and taking the newest
// frame reads nothing beyond them. The first byte chooses how much of the input is mapped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/codec/feed_ring.h"

using namespace corva;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Sum(void* context, const uint8_t* data, const FeedLayout& l) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < l.frameBytes; ++i) s += data[i];
  *static_cast<uint32_t*>(context) += s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Short inputs grow into a section with a valid-looking start, so that the fuzzer reaches
  // the checks beyond the magic and the version.
  std::vector<uint8_t> section(size - 1 + kFeedHeaderSize);
  const uint32_t magic = kFeedMagic, version = kFeedVersion;
  std::memcpy(section.data(), &magic, 4);
  std::memcpy(section.data() + 4, &version, 4);
  if (data[0] & 1) {
    std::memcpy(section.data() + 8, data + 1, size - 1);
  } else {
    std::memcpy(section.data(), data + 1, size - 1);
  }
  const size_t mapped = section.size() - (data[0] >> 1) % (section.size() + 1);
  std::vector<uint8_t> exact(section.begin(), section.begin() + mapped);

  FeedHeader h;
  if (FeedReadHeader(exact.data(), exact.size(), &h) != FeedStatus::kOk) return 0;
  Check(FeedCheckFormat(h.layout.format) == FeedStatus::kOk);
  Check(FeedSectionBytes(h.layout.format, h.layout.slots) <= exact.size());
  Check(h.layout.frameBytes == FeedFrameBytes(h.layout.format));
  uint32_t number = 0, sum = 0;
  int64_t time = 0;
  FeedTakeNewest(exact.data(), h.layout, &number, &time, Sum, &sum);
  // The producer's side on the same bytes: a reopen and a frame stay inside them too.
  FeedLayout l;
  if (FeedWriterOpen(exact.data(), exact.size(), h.layout.format, h.layout.slots, 1, 2, &l) ==
      FeedStatus::kOk) {
    std::memset(FeedBeginFrame(exact.data(), l), 0x5A, l.frameBytes);
    FeedEndFrame(exact.data(), l, 3, 4);
    number = 0;
    Check(FeedReadHeader(exact.data(), exact.size(), &h) == FeedStatus::kOk);
    Check(FeedTakeNewest(exact.data(), h.layout, &number, &time, Sum, &sum) == FeedTake::kFrame);
    Check(number == 1 && time == 3);
  }
  return 0;
}
