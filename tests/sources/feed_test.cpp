// The feed source against producers in this process: the library's own, and sections made by
// hand the way a broken or hostile producer might leave them. The source's thread is not
// started; each test makes its looks (Pass) itself.

#include "control/codec/feed_ring.h"
#include "feed/corva_feed.h"
#include "sources/feed_imp.h"
#include "tests/sources/source_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr LONG W = 320, H = 240;
const COLORREF kBlack = RGB(0, 0, 0);

// A top-down RGB24 picture in the feed's layout, its left half one colour, its right half
// another, and its top rows a third.
std::vector<BYTE> Rgb24(int w, int h, COLORREF left, COLORREF right, COLORREF top) {
  std::vector<BYTE> bytes(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const COLORREF c = y < h / 8 ? top : x < w / 2 ? left : right;
      BYTE* p = &bytes[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  return bytes;
}

// NV12 of one colour (Y, U, V given).
std::vector<BYTE> Nv12(int w, int h, BYTE y, BYTE u, BYTE v) {
  std::vector<BYTE> bytes(static_cast<size_t>(w) * h * 3 / 2, y);
  for (size_t i = static_cast<size_t>(w) * h; i + 1 < bytes.size(); i += 2) {
    bytes[i] = u;
    bytes[i + 1] = v;
  }
  return bytes;
}

struct FeedCloser {
  void operator()(corva_feed* f) const { corva_feed_close(f); }
};
using FeedPtr = std::unique_ptr<corva_feed, FeedCloser>;

FeedPtr OpenFeed(const char* name, int w, int h, int subtype, double fps = 15) {
  corva_feed* f = nullptr;
  const int rc = corva_feed_open(name, w, h, subtype, fps, &f);
  EXPECT_EQ(CORVA_FEED_OK, rc) << corva_feed_error_text(rc);
  return FeedPtr(f);
}

class FeedSource : public PinTest {
 protected:
  void SetUp() override {
    PinTest::SetUp();
    MakeQueue();
  }
  void TearDown() override {
    if (source) source->Close();
    source.reset();
    PinTest::TearDown();
  }
  void Start(const char* name) {
    source = std::make_unique<CFeedImp>(pin(), name);
    ASSERT_EQ(1, source->Open(false));
  }
  // One look, and the frame it queued if any. Looks are a frame interval apart, as the
  // source's thread makes them, so that the queue numbers each frame on its own.
  bool Look(Frame* frame) {
    Sleep(70);
    source->Pass();
    return NextFrame(frame, 0);
  }
  DWORD Fallback() {
    CStreamImp::Showing showing;
    source->Describe(&showing);
    EXPECT_STREQ(source->Name(), showing.feed);
    return showing.fallback;
  }
  static void ExpectColour(const Frame& f, LONG x, LONG y, COLORREF c, int tol = 0) {
    const COLORREF got = PixelAt(f, W, H, x, y);
    EXPECT_TRUE(NearColour(c, got, tol))
        << "at " << x << "," << y << ": " << std::hex << got << " instead of " << c;
  }

  std::unique_ptr<CFeedImp> source;
};

TEST_F(FeedSource, WaitsWithTheStandInUntilAProducerSends) {
  Start("waiting");
  Frame frame;
  ASSERT_TRUE(Look(&frame));
  EXPECT_EQ(static_cast<size_t>(W * H * 3), frame.bytes.size());
  ExpectColour(frame, 10, 10, kBlack);
  EXPECT_EQ(CStreamImp::kFeedWaiting, Fallback());
  EXPECT_EQ(0u, source->CurrentProducer().pid);

  FeedPtr feed = OpenFeed("waiting", W, H, CORVA_FEED_RGB24);
  const auto picture = Rgb24(W, H, RGB(200, 0, 0), RGB(0, 0, 200), RGB(0, 200, 0));
  ASSERT_EQ(CORVA_FEED_OK, corva_feed_send(feed.get(), picture.data(), picture.size(), -1));
  // The stand-in may still go out once while the source has not looked for the feed again.
  bool shown = false;
  for (int i = 0; i < 10 && !shown; ++i)
    if (Look(&frame) && PixelAt(frame, W, H, 10, 100) != kBlack) shown = true;
  ASSERT_TRUE(shown);
  // Top-down rows of the feed land the right way up in the bottom-up frame; one copy of the
  // same format keeps every pixel.
  ExpectColour(frame, 10, 100, RGB(200, 0, 0));
  ExpectColour(frame, 300, 100, RGB(0, 0, 200));
  ExpectColour(frame, 160, 5, RGB(0, 200, 0));
  EXPECT_EQ(CStreamImp::kShown, Fallback());
  EXPECT_EQ(GetCurrentProcessId(), source->CurrentProducer().pid);
  EXPECT_EQ(static_cast<uint32_t>(W), source->CurrentProducer().format.width);

  // Nothing new: nothing queued (the pin repeats the last frame itself).
  EXPECT_FALSE(Look(&frame));
}

TEST_F(FeedSource, ClosingEndsTheFeedAndOpeningAgainResumesIt) {
  Start("again");
  Frame frame;
  {
    FeedPtr feed = OpenFeed("again", W, H, CORVA_FEED_RGB24);
    const auto red = Rgb24(W, H, RGB(200, 0, 0), RGB(200, 0, 0), RGB(200, 0, 0));
    corva_feed_send(feed.get(), red.data(), red.size(), -1);
    ASSERT_TRUE(Look(&frame));
    ExpectColour(frame, 160, 120, RGB(200, 0, 0));
  }
  ASSERT_TRUE(Look(&frame));
  ExpectColour(frame, 160, 120, kBlack);
  EXPECT_EQ(CStreamImp::kFeedEnded, Fallback());

  // Back with another format: the source maps the feed anew and converts.
  FeedPtr feed = OpenFeed("again", 640, 480, CORVA_FEED_NV12);
  const auto grey = Nv12(640, 480, 126, 128, 128);
  bool shown = false;
  for (int i = 0; i < 20 && !shown; ++i) {
    corva_feed_send(feed.get(), grey.data(), grey.size(), -1);
    if (Look(&frame) && PixelAt(frame, W, H, 160, 120) != kBlack) shown = true;
  }
  ASSERT_TRUE(shown);
  ExpectColour(frame, 160, 120, RGB(128, 128, 128), 3);
  EXPECT_EQ(CStreamImp::kShown, Fallback());
}

// The feed fits its frames; the mirror is the pin's, which turns what every source sends.
TEST_F(FeedSource, FitAppliesToTheFeedAndTheMirrorIsLeftToThePin) {
  Start("fit");
  FeedPtr feed = OpenFeed("fit", 160, 240, CORVA_FEED_RGB24);
  const auto picture = Rgb24(160, 240, RGB(200, 0, 0), RGB(0, 0, 200), RGB(0, 0, 200));
  struct Case {
    DWORD fit;
    BOOL mirror;
    COLORREF atLeftEdge, atLeftMiddle;
  } cases[] = {
      {kFileFitStretch, FALSE, RGB(200, 0, 0), RGB(200, 0, 0)},
      {kFileFitStretch, TRUE, RGB(200, 0, 0), RGB(200, 0, 0)},
      // Half the frame's width, centred: black bars at both sides.
      {kFileFitBars, FALSE, kBlack, RGB(200, 0, 0)},
      {kFileFitBars, TRUE, kBlack, RGB(200, 0, 0)},
  };
  for (const Case& c : cases) {
    source->SetFileFit(c.fit, c.mirror);
    corva_feed_send(feed.get(), picture.data(), picture.size(), -1);
    Frame frame;
    ASSERT_TRUE(Look(&frame)) << c.fit << " " << c.mirror;
    ExpectColour(frame, 2, 120, c.atLeftEdge);
    ExpectColour(frame, 100, 120, c.atLeftMiddle);
  }
}

// A section that another program made: the header is checked against the bytes that are
// really there and the frames it claims are never read beyond them.
class HandMadeFeed : public FeedSource {
 protected:
  void Make(const char* name, DWORD cb) {
    char section[96];
    ASSERT_TRUE(corva::FeedSectionName(name, section, sizeof section));
    m_hSection = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, cb, section);
    ASSERT_NE(nullptr, m_hSection);
    m_pView = static_cast<BYTE*>(MapViewOfFile(m_hSection, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(nullptr, m_pView);
    m_cb = cb;
  }
  void TearDown() override {
    FeedSource::TearDown();
    if (m_pView) UnmapViewOfFile(m_pView);
    if (m_hSection) CloseHandle(m_hSection);
  }
  void Put(uint32_t offset, uint32_t v) { memcpy(m_pView + offset, &v, 4); }
  corva::FeedLayout Write(const corva::FeedFormat& f, uint32_t slots = 3) {
    corva::FeedLayout l;
    EXPECT_EQ(
        corva::FeedStatus::kOk,
        corva::FeedWriterOpen(m_pView, m_cb, f, slots, GetCurrentProcessId(), GetTickCount(), &l));
    return l;
  }
  void Send(const corva::FeedLayout& l, BYTE fill) {
    memset(corva::FeedBeginFrame(m_pView, l), fill, l.frameBytes);
    corva::FeedEndFrame(m_pView, l, 0, GetTickCount());
  }

  HANDLE m_hSection = nullptr;
  BYTE* m_pView = nullptr;
  DWORD m_cb = 0;
};

corva::FeedFormat Rgb24Format(uint32_t w, uint32_t h) {
  corva::FeedFormat f;
  f.width = w;
  f.height = h;
  f.subtype = corva::FEED_RGB24;
  f.stride = w * 3;
  f.interval = 666667;
  return f;
}

TEST_F(HandMadeFeed, AHeaderThatClaimsMoreThanTheSectionHoldsIsNeverRead) {
  // A header of a 4096 x 4096 RGB32 feed with eight slots in a section of 64 KB.
  Make("liar", 65536);
  corva::FeedLayout l = Write(Rgb24Format(64, 64));
  Send(l, 0x80);
  Put(corva::kFeedWidthOffset, corva::kFeedMaxSide);
  Put(corva::kFeedHeightOffset, corva::kFeedMaxSide);
  Put(corva::kFeedSubtypeOffset, corva::FEED_RGB32);
  Put(corva::kFeedStrideOffset, corva::kFeedMaxSide * 4);
  Put(corva::kFeedSlotCountOffset, 2);
  corva::FeedFormat big = Rgb24Format(corva::kFeedMaxSide, corva::kFeedMaxSide);
  big.subtype = corva::FEED_RGB32;
  big.stride = corva::kFeedMaxSide * 4;
  Put(corva::kFeedSlotStrideOffset, static_cast<uint32_t>(corva::FeedSlotStride(big)));
  Start("liar");
  Frame frame;
  for (int i = 0; i < 3; ++i) {
    if (Look(&frame)) ExpectColour(frame, 160, 120, kBlack);
  }
  EXPECT_NE(CStreamImp::kShown, Fallback());
}

TEST_F(HandMadeFeed, AFrameLeftHalfWrittenIsNotShown) {
  Make("killed", 1 << 20);
  corva::FeedLayout l = Write(Rgb24Format(W, H));
  Start("killed");
  Send(l, 0x40);
  Frame frame;
  ASSERT_TRUE(Look(&frame));
  ExpectColour(frame, 160, 120, RGB(0x40, 0x40, 0x40));
  // The producer dies in the middle of its next frame: its slot stays odd, and even a
  // published count that claims it is done shows nothing of it.
  memset(corva::FeedBeginFrame(m_pView, l), 0xF0, l.frameBytes / 2);
  Put(corva::kFeedPublishedOffset, 2);
  EXPECT_FALSE(Look(&frame));
  EXPECT_EQ(CStreamImp::kShown, Fallback());
}

TEST_F(HandMadeFeed, AStoppedHeartbeatOrAnEndedProcessEndsTheFeed) {
  Make("stale", 1 << 20);
  corva::FeedLayout l = Write(Rgb24Format(W, H));
  Start("stale");
  Send(l, 0x40);
  Frame frame;
  ASSERT_TRUE(Look(&frame));
  EXPECT_EQ(CStreamImp::kShown, Fallback());
  Put(corva::kFeedHeartbeatOffset, GetTickCount() - 2500);
  ASSERT_TRUE(Look(&frame));
  ExpectColour(frame, 160, 120, kBlack);
  EXPECT_EQ(CStreamImp::kFeedEnded, Fallback());

  // A producer whose process has gone: a process id that names no process.
  l = Write(Rgb24Format(W, H));
  Send(l, 0x40);
  Put(corva::kFeedPidOffset, 0xFFFFFFF0u);
  for (int i = 0; i < 10; ++i) Look(&frame);
  EXPECT_EQ(CStreamImp::kFeedEnded, Fallback());
}

// ---------------------------------------------------------------------------------------
// The producer's library.

TEST(FeedLibrary, RefusesWhatItCannotDoWithItsOwnCode) {
  const std::string longName(CORVA_FEED_MAX_NAME + 1, 'a');
  struct Case {
    const char* what;
    const char* name;
    int w, h, subtype;
    double fps;
    int expected;
  } cases[] = {
      {"name too long", longName.c_str(), 64, 64, CORVA_FEED_RGB24, 30, CORVA_FEED_E_NAME},
      {"name with a backslash", "Global\\cam", 64, 64, CORVA_FEED_RGB24, 30, CORVA_FEED_E_NAME},
      {"name with a space", "my cam", 64, 64, CORVA_FEED_RGB24, 30, CORVA_FEED_E_NAME},
      {"subtype 0", "t", 64, 64, 0, 30, CORVA_FEED_E_SUBTYPE},
      {"subtype 6", "t", 64, 64, 6, 30, CORVA_FEED_E_SUBTYPE},
      {"width 0", "t", 0, 64, CORVA_FEED_RGB24, 30, CORVA_FEED_E_SIZE},
      {"height negative", "t", 64, -2, CORVA_FEED_RGB24, 30, CORVA_FEED_E_SIZE},
      {"width 4097", "t", 4097, 64, CORVA_FEED_RGB24, 30, CORVA_FEED_E_SIZE},
      {"odd NV12 width", "t", 63, 64, CORVA_FEED_NV12, 30, CORVA_FEED_E_ODD_SIZE},
      {"odd I420 height", "t", 64, 63, CORVA_FEED_I420, 30, CORVA_FEED_E_ODD_SIZE},
      {"odd YUY2 width", "t", 63, 64, CORVA_FEED_YUY2, 30, CORVA_FEED_E_ODD_SIZE},
      {"rate 0", "t", 64, 64, CORVA_FEED_RGB24, 0, CORVA_FEED_E_RATE},
      {"rate 1000", "t", 64, 64, CORVA_FEED_RGB24, 1000, CORVA_FEED_E_RATE},
  };
  for (const Case& c : cases) {
    corva_feed* f = reinterpret_cast<corva_feed*>(1);
    EXPECT_EQ(c.expected, corva_feed_open(c.name, c.w, c.h, c.subtype, c.fps, &f)) << c.what;
    EXPECT_EQ(nullptr, f) << c.what;
  }
  EXPECT_EQ(CORVA_FEED_E_ARGUMENT,
            corva_feed_open("t", 64, 64, CORVA_FEED_RGB24, 30, static_cast<corva_feed**>(nullptr)));

  // An odd width is fine where nothing is subsampled.
  FeedPtr odd = OpenFeed("odd", 63, 63, CORVA_FEED_RGB24);
  ASSERT_TRUE(odd);
  EXPECT_EQ(63u * 63 * 3, corva_feed_frame_bytes(odd.get()));

  FeedPtr feed = OpenFeed(nullptr, 64, 48, CORVA_FEED_I420);
  ASSERT_TRUE(feed);
  const size_t cb = corva_feed_frame_bytes(feed.get());
  EXPECT_EQ(64u * 48 * 3 / 2, cb);
  std::vector<BYTE> frame(cb + 1);
  EXPECT_EQ(CORVA_FEED_E_FRAME_SIZE, corva_feed_send(feed.get(), frame.data(), cb - 1, -1));
  EXPECT_EQ(CORVA_FEED_E_FRAME_SIZE, corva_feed_send(feed.get(), frame.data(), cb + 1, -1));
  EXPECT_EQ(CORVA_FEED_E_ARGUMENT, corva_feed_send(feed.get(), nullptr, cb, -1));
  EXPECT_EQ(CORVA_FEED_E_ARGUMENT, corva_feed_send(nullptr, frame.data(), cb, -1));
  EXPECT_EQ(CORVA_FEED_OK, corva_feed_send(feed.get(), frame.data(), cb, 12345));

  // One producer per feed: "" and null both name the default feed.
  corva_feed* second = nullptr;
  EXPECT_EQ(CORVA_FEED_E_IN_USE, corva_feed_open("", 64, 48, CORVA_FEED_I420, 30, &second));
  EXPECT_EQ(nullptr, second);
  feed.reset();
  FeedPtr again = OpenFeed("default", 64, 48, CORVA_FEED_I420);
  EXPECT_TRUE(again);

  corva_feed_close(nullptr);
  for (int code = 0; code >= -9; --code)
    EXPECT_STRNE("unknown error", corva_feed_error_text(code)) << code;
  EXPECT_STREQ("unknown error", corva_feed_error_text(-100));
}

}  // namespace
