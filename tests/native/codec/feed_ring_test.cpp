#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control/codec/feed_ring.h"

using namespace corva;

namespace {

FeedFormat Format(uint32_t w, uint32_t h, uint32_t subtype, uint32_t stride = 0,
                  uint32_t interval = 333333) {
  FeedFormat f;
  f.width = w;
  f.height = h;
  f.subtype = subtype;
  f.stride = stride ? stride : FeedRowBytes(subtype, w);
  f.interval = interval;
  return f;
}

// A section of exactly the bytes a format needs, on the heap so that the sanitizer sees any
// access beyond it.
struct Section {
  std::vector<uint8_t> bytes;
  FeedLayout layout;

  explicit Section(const FeedFormat& f, uint32_t slots = kFeedDefaultSlots, size_t extra = 0)
      : bytes(static_cast<size_t>(FeedSectionBytes(f, slots)) + extra, 0xCD) {
    EXPECT_EQ(FeedStatus::kOk,
              FeedWriterOpen(bytes.data(), bytes.size(), f, slots, 4242, 1000, &layout));
  }
  void* base() { return bytes.data(); }
  void Put32(uint32_t offset, uint32_t v) { std::memcpy(bytes.data() + offset, &v, 4); }
  uint32_t Get32(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
  }
  // Publishes a frame whose every byte is fill.
  void Send(uint8_t fill, int64_t time = 0, uint32_t now = 1000) {
    std::memset(FeedBeginFrame(base(), layout), fill, layout.frameBytes);
    FeedEndFrame(base(), layout, time, now);
  }
};

// The consumer of the tests: copies the frame, and runs an action in the middle of the copy.
struct Copy {
  std::vector<uint8_t> frame;
  std::function<void()> during;
  static void Consume(void* context, const uint8_t* data, const FeedLayout& l) {
    auto* self = static_cast<Copy*>(context);
    self->frame.assign(data, data + l.frameBytes / 2);
    if (self->during) self->during();
    self->frame.insert(self->frame.end(), data + l.frameBytes / 2, data + l.frameBytes);
  }
};

bool Uniform(const std::vector<uint8_t>& v, uint8_t fill) {
  for (uint8_t b : v)
    if (b != fill) return false;
  return !v.empty();
}

FeedTake Take(Section& s, uint32_t* number, Copy* copy, int64_t* time = nullptr) {
  FeedHeader h;
  EXPECT_EQ(FeedStatus::kOk, FeedReadHeader(s.base(), s.bytes.size(), &h));
  return FeedTakeNewest(s.base(), h.layout, number, time, Copy::Consume, copy);
}

TEST(FeedRing, HeaderReadsBackWhatTheProducerWrote) {
  const FeedFormat f = Format(1280, 720, FEED_NV12);
  Section s(f, 4);
  FeedHeader h;
  ASSERT_EQ(FeedStatus::kOk, FeedReadHeader(s.base(), s.bytes.size(), &h));
  EXPECT_EQ(1280u, h.layout.format.width);
  EXPECT_EQ(720u, h.layout.format.height);
  EXPECT_EQ(FEED_NV12, h.layout.format.subtype);
  EXPECT_EQ(1280u, h.layout.format.stride);
  EXPECT_EQ(333333u, h.layout.format.interval);
  EXPECT_EQ(4u, h.layout.slots);
  EXPECT_EQ(1280u * 720 * 3 / 2, h.layout.frameBytes);
  EXPECT_EQ(0u, h.layout.slotStride % 64);
  EXPECT_EQ(4242u, h.pid);
  EXPECT_EQ(1000u, h.heartbeat);
  EXPECT_EQ(0u, h.published);
  EXPECT_FALSE(h.closed);
  EXPECT_EQ(kFeedMagic, s.Get32(kFeedMagicOffset));
}

TEST(FeedRing, FrameBytesOfEachSubtype) {
  struct Row {
    FeedFormat f;
    uint64_t bytes;
  } rows[] = {
      {Format(320, 240, FEED_RGB24), 320 * 240 * 3},
      {Format(320, 240, FEED_RGB32), 320 * 240 * 4},
      {Format(320, 240, FEED_YUY2), 320 * 240 * 2},
      {Format(320, 240, FEED_NV12), 320 * 240 * 3 / 2},
      {Format(320, 240, FEED_I420), 320 * 240 * 3 / 2},
      {Format(321, 3, FEED_RGB24, 964), 964 * 3},  // padded rows
      {Format(320, 240, FEED_I420, 336), 336 * 240 + 2 * 168 * 120},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FeedStatus::kOk, FeedCheckFormat(r.f)) << r.f.width << " " << r.f.subtype;
    EXPECT_EQ(r.bytes, FeedFrameBytes(r.f)) << r.f.width << " " << r.f.subtype;
  }
}

TEST(FeedRing, FramesArriveNewestFirstWithTheirNumberAndTime) {
  Section s(Format(64, 48, FEED_RGB24));
  uint32_t number = 0;
  Copy copy;
  EXPECT_EQ(FeedTake::kNoFrame, Take(s, &number, &copy));

  s.Send(0x11, 100);
  int64_t time = 0;
  ASSERT_EQ(FeedTake::kFrame, Take(s, &number, &copy, &time));
  EXPECT_EQ(1u, number);
  EXPECT_EQ(100, time);
  EXPECT_TRUE(Uniform(copy.frame, 0x11));
  // Nothing new: the same frame is not offered twice.
  EXPECT_EQ(FeedTake::kNoFrame, Take(s, &number, &copy));

  // The producer runs ahead of the reader and never waits: the reader gets the newest.
  for (uint8_t i = 2; i <= 9; ++i) s.Send(i, i * 100);
  ASSERT_EQ(FeedTake::kFrame, Take(s, &number, &copy, &time));
  EXPECT_EQ(9u, number);
  EXPECT_EQ(900, time);
  EXPECT_TRUE(Uniform(copy.frame, 9));
}

TEST(FeedRing, AFrameBeingWrittenIsNotTaken) {
  Section s(Format(64, 48, FEED_YUY2));
  s.Send(0x22);
  uint32_t number = 0;
  Copy copy;
  ASSERT_EQ(FeedTake::kFrame, Take(s, &number, &copy));

  // A producer killed in the middle of its next frame: the slot stays odd for good.
  std::memset(FeedBeginFrame(s.base(), s.layout), 0x33, s.layout.frameBytes / 3);
  s.Put32(kFeedPublishedOffset, 2);  // even a producer that claims it finished
  EXPECT_EQ(FeedTake::kTorn, Take(s, &number, &copy));
  EXPECT_EQ(1u, number);

  // A new producer opens the feed again: no frame until it sends one, then a whole one.
  FeedLayout again;
  ASSERT_EQ(FeedStatus::kOk, FeedWriterOpen(s.base(), s.bytes.size(), s.layout.format,
                                            s.layout.slots, 7, 5000, &again));
  s.layout = again;
  number = 0;
  EXPECT_EQ(FeedTake::kNoFrame, Take(s, &number, &copy));
  s.Send(0x44);
  ASSERT_EQ(FeedTake::kFrame, Take(s, &number, &copy));
  EXPECT_TRUE(Uniform(copy.frame, 0x44));
}

TEST(FeedRing, AWriteDuringTheCopyMakesItTorn) {
  struct Case {
    const char* what;
    std::function<void(Section&)> during;
  } cases[] = {
      // The producer laps the reader and rewrites the very slot being copied.
      {"slot rewritten",
       [](Section& s) {
         for (int i = 0; i < static_cast<int>(s.layout.slots); ++i) s.Send(0x55);
       }},
      // The producer has only begun to rewrite it.
      {"slot begun",
       [](Section& s) {
         for (int i = 0; i + 1 < static_cast<int>(s.layout.slots); ++i) s.Send(0x55);
         FeedBeginFrame(s.base(), s.layout);
       }},
      // Another producer opens the feed with another format of the same size.
      {"header rewritten",
       [](Section& s) {
         FeedWriterOpen(s.base(), s.bytes.size(), Format(48, 64, FEED_YUY2), s.layout.slots, 9, 1,
                        nullptr);
       }},
  };
  for (const Case& c : cases) {
    Section s(Format(64, 48, FEED_YUY2));
    s.Send(0x11);
    uint32_t number = 0;
    Copy copy;
    copy.during = [&] { c.during(s); };
    EXPECT_EQ(FeedTake::kTorn, Take(s, &number, &copy)) << c.what;
    EXPECT_EQ(0u, number) << c.what;
  }
}

// Each field of a good header changed on its own, and the section cut short.
TEST(FeedRing, HostileHeadersAreRefused) {
  const FeedFormat f = Format(320, 240, FEED_NV12);
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    FeedStatus expected;
  } cases[] = {
      {"magic", kFeedMagicOffset, 0x12345678, FeedStatus::kBadMagic},
      {"version", kFeedVersionOffset, 2, FeedStatus::kBadVersion},
      {"generation odd", kFeedGenerationOffset, 3, FeedStatus::kChanging},
      {"width 0", kFeedWidthOffset, 0, FeedStatus::kBadSize},
      {"width huge", kFeedWidthOffset, 0x80000000u, FeedStatus::kBadSize},
      {"height huge", kFeedHeightOffset, kFeedMaxSide + 1, FeedStatus::kBadSize},
      {"width odd", kFeedWidthOffset, 319, FeedStatus::kOddSize},
      {"height odd", kFeedHeightOffset, 239, FeedStatus::kOddSize},
      {"subtype 0", kFeedSubtypeOffset, 0, FeedStatus::kUnknownSubtype},
      {"subtype 6", kFeedSubtypeOffset, 6, FeedStatus::kUnknownSubtype},
      {"stride short", kFeedStrideOffset, 319, FeedStatus::kBadStride},
      {"stride 0", kFeedStrideOffset, 0, FeedStatus::kBadStride},
      {"stride huge", kFeedStrideOffset, 0xFFFFFFF0u, FeedStatus::kBadStride},
      {"interval 0", kFeedIntervalOffset, 0, FeedStatus::kBadInterval},
      {"slots 0", kFeedSlotCountOffset, 0, FeedStatus::kBadSlots},
      {"slots 1", kFeedSlotCountOffset, 1, FeedStatus::kBadSlots},
      {"slots 9", kFeedSlotCountOffset, 9, FeedStatus::kBadSlots},
      {"slots wrap", kFeedSlotCountOffset, 0x80000001u, FeedStatus::kBadSlots},
      {"slot stride short", kFeedSlotStrideOffset, 64, FeedStatus::kBadSlots},
      {"slot stride long", kFeedSlotStrideOffset, 0x10000000u, FeedStatus::kBadSlots},
      // Larger sizes that agree with each other but not with the section at hand.
      {"more slots than mapped", kFeedSlotCountOffset, 4, FeedStatus::kTooSmall},
  };
  for (const Case& c : cases) {
    Section s(f);
    s.Put32(c.offset, c.value);
    FeedHeader h;
    EXPECT_EQ(c.expected, FeedReadHeader(s.base(), s.bytes.size(), &h))
        << c.what << ": " << FeedStatusName(FeedReadHeader(s.base(), s.bytes.size(), &h));
  }

  Section s(f);
  FeedHeader h;
  EXPECT_EQ(FeedStatus::kTooSmall, FeedReadHeader(s.base(), s.bytes.size() - 1, &h));
  EXPECT_EQ(FeedStatus::kTooSmall, FeedReadHeader(s.base(), kFeedHeaderSize - 1, &h));
  EXPECT_EQ(FeedStatus::kTooSmall, FeedReadHeader(nullptr, s.bytes.size(), &h));

  // A format of the largest sides agrees with itself and still claims more than a host maps.
  Section big(Format(64, 64, FEED_RGB32));
  big.Put32(kFeedWidthOffset, kFeedMaxSide);
  big.Put32(kFeedHeightOffset, kFeedMaxSide);
  big.Put32(kFeedStrideOffset, kFeedMaxSide * 4);
  big.Put32(kFeedSlotCountOffset, kFeedMaxSlots);
  big.Put32(kFeedSlotStrideOffset,
            static_cast<uint32_t>(FeedSlotStride(Format(kFeedMaxSide, kFeedMaxSide, FEED_RGB32))));
  EXPECT_EQ(FeedStatus::kSectionTooLarge, FeedReadHeader(big.base(), big.bytes.size(), &h));
}

TEST(FeedRing, TheWriterRefusesWhatItCannotLayOut) {
  std::vector<uint8_t> small(4096);
  FeedLayout l;
  EXPECT_EQ(FeedStatus::kTooSmall,
            FeedWriterOpen(small.data(), small.size(), Format(320, 240, FEED_RGB24), 3, 1, 0, &l));
  EXPECT_EQ(FeedStatus::kBadSlots,
            FeedWriterOpen(small.data(), small.size(), Format(8, 8, FEED_RGB24), 1, 1, 0, &l));
  EXPECT_EQ(FeedStatus::kOddSize,
            FeedWriterOpen(small.data(), small.size(), Format(7, 8, FEED_NV12), 3, 1, 0, &l));
  EXPECT_EQ(FeedStatus::kUnknownSubtype,
            FeedWriterOpen(small.data(), small.size(), Format(8, 8, 0, 8), 3, 1, 0, &l));
  // Nothing of it was written: a reader finds no feed.
  FeedHeader h;
  EXPECT_EQ(FeedStatus::kBadMagic, FeedReadHeader(small.data(), small.size(), &h));
}

TEST(FeedRing, TheProducerIsGoneWhenItClosedOrItsHeartbeatIsOld) {
  FeedHeader h;
  h.heartbeat = 10000;
  struct Case {
    uint32_t heartbeat;
    uint32_t now;
    bool closed;
    bool gone;
  } cases[] = {
      {10000, 10000, false, false},
      {10000, 12000, false, false},
      {10000, 12001, false, true},
      {10000, 12001, true, true},
      {10000, 10000, true, true},
      {0xFFFFFF00u, 500, false, false},  // across the wrap of the tick count
      {0xFFFFFF00u, 2000, false, true},
      {12000, 10000, false, false},  // a little ahead of the reader's clock
      {500000, 10000, false, true},  // far ahead: nonsense
  };
  for (const Case& c : cases) {
    h.heartbeat = c.heartbeat;
    h.closed = c.closed;
    EXPECT_EQ(c.gone, FeedProducerGone(h, c.now)) << c.heartbeat << " at " << c.now;
  }
  Section s(Format(16, 16, FEED_RGB24));
  FeedWriterClose(s.base());
  ASSERT_EQ(FeedStatus::kOk, FeedReadHeader(s.base(), s.bytes.size(), &h));
  EXPECT_TRUE(h.closed);
}

TEST(FeedRing, NamesAndSubtypes) {
  char buf[80];
  ASSERT_TRUE(FeedSectionName("default", buf, sizeof buf));
  EXPECT_STREQ("Corvane Camera Feed default", buf);
  ASSERT_TRUE(FeedProducerMutexName("game-2.x_y", buf, sizeof buf));
  EXPECT_STREQ("Corvane Camera Feed game-2.x_y Producer", buf);
  EXPECT_FALSE(FeedSectionName("default", buf, 20));

  const std::string longest(kFeedMaxNameBytes, 'a');
  for (const char* bad : {"", "Global\\x", "a b", "a/b", "x\xe4", "..\\..", "a:b"})
    EXPECT_FALSE(IsValidFeedName(bad)) << bad;
  EXPECT_FALSE(IsValidFeedName(nullptr));
  EXPECT_FALSE(IsValidFeedName((longest + "a").c_str()));
  EXPECT_TRUE(IsValidFeedName(longest.c_str()));

  for (uint32_t s = FEED_RGB24; s <= FEED_I420; ++s)
    EXPECT_EQ(s, FeedSubtypeFromName(FeedSubtypeName(s)));
  EXPECT_EQ(FEED_NV12, FeedSubtypeFromName("nv12"));
  EXPECT_EQ(0u, FeedSubtypeFromName("NV1"));
  EXPECT_EQ(0u, FeedSubtypeFromName("NV122"));
  EXPECT_EQ(0u, FeedSubtypeFromName("MJPG"));
  EXPECT_EQ(nullptr, FeedSubtypeName(0));
}

// A producer thread sends as fast as it can; every frame the reader takes is whole (all its
// bytes from one frame) and the numbers only grow.
TEST(FeedRing, AReaderBesideARunningProducerOnlyTakesWholeFrames) {
  Section s(Format(256, 64, FEED_RGB32), 3);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    uint8_t fill = 0;
    while (!stop.load()) {
      s.Send(++fill ? fill : ++fill);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  uint32_t number = 0, frames = 0, torn = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (frames < 500 && std::chrono::steady_clock::now() < deadline) {
    Copy copy;
    const uint32_t before = number;
    switch (Take(s, &number, &copy)) {
      case FeedTake::kFrame:
        ++frames;
        EXPECT_GT(number, before);
        ASSERT_TRUE(Uniform(copy.frame, copy.frame[0])) << "frame " << number;
        break;
      case FeedTake::kTorn:
        ++torn;
        break;
      case FeedTake::kNoFrame:
        break;
    }
  }
  stop = true;
  producer.join();
  EXPECT_GT(frames, 0u) << torn << " torn";
}

}  // namespace
