// The screen source on the real GDI of Wine under Xvfb, whose screen is 1280 x 1024: the area
// of each kind, the fit modes, clipping, the capture thread's cycle and its end.

#include "sources/screen_imp.h"
#include "tests/sources/source_fixture.h"
#include "tests/support/process_counters.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// This is the size PinTest::SetUp gives the pin's type, so the row arithmetic of PixelAt fits the
// queued frames as well as the directly grabbed ones.
constexpr LONG W = 320, H = 240;
// Colours are compared exactly, with no tolerance. A pixel blended across a quadrant edge would
// match none of them, so the sampled points keep away from the lines where quadrants meet.
const COLORREF kRed = RGB(220, 20, 30);
const COLORREF kGreen = RGB(20, 200, 40);
const COLORREF kBlue = RGB(30, 40, 210);
const COLORREF kYellow = RGB(230, 210, 20);
const COLORREF kCyan = RGB(10, 190, 200);
const COLORREF kMagenta = RGB(200, 30, 190);

// ---------------------------------------------------------------------------------------
// Geometry.

struct CursorCase {
  RECT desktop;
  POINT cursor;
  RECT area;
};

// The desktop is an argument of the function under test, so a 1920 x 1080 screen can be checked
// although the real one is smaller.
class CursorBox : public testing::TestWithParam<CursorCase> {};

TEST_P(CursorBox, CentresTheFrameOnTheCursorInsideTheDesktop) {
  const CursorCase& c = GetParam();
  const RECT r = CScreenImp::CursorBox(c.cursor, c.desktop, W, H);
  EXPECT_EQ(c.area.left, r.left);
  EXPECT_EQ(c.area.top, r.top);
  EXPECT_EQ(c.area.right, r.right);
  EXPECT_EQ(c.area.bottom, r.bottom);
}

const RECT kXvfb = {0, 0, kScreenW, kScreenH};
const RECT kFullHd = {0, 0, 1920, 1080};

// The cursor less half the frame gives the corner: (1000, 500) - (160, 120) = (840, 380). Near the
// far edges the box is pushed back whole, not cut: at (1121, 905) it would end at 1281 and 1025,
// one pixel too far, so it starts at 1280 - 320 = 960 and 1024 - 240 = 784.
INSTANTIATE_TEST_SUITE_P(
    Screens, CursorBox,
    testing::Values(CursorCase{kXvfb, {0, 0}, {0, 0, 320, 240}},
                    CursorCase{kXvfb, {1000, 500}, {840, 380, 1160, 620}},
                    CursorCase{kXvfb, {1270, 1020}, {960, 784, 1280, 1024}},
                    // Exactly the half sizes: not greater, so the box stays at 0.
                    CursorCase{kXvfb, {160, 120}, {0, 0, 320, 240}},
                    CursorCase{kXvfb, {161, 121}, {1, 1, 321, 241}},
                    CursorCase{kXvfb, {1121, 905}, {960, 784, 1280, 1024}},
                    CursorCase{kFullHd, {1000, 500}, {840, 380, 1160, 620}},
                    CursorCase{kFullHd, {1900, 1070}, {1600, 840, 1920, 1080}}));

// The area's size and fit mode go in, and dst is the size it should take up inside the 320 x 240
// frame.
struct FitCase {
  LONG srcW, srcH;
  int fit;
  SIZE dst;
};

class FitSize : public testing::TestWithParam<FitCase> {};

TEST_P(FitSize, PlacesTheAreaInA320x240Frame) {
  const FitCase& c = GetParam();
  const SIZE s = CScreenImp::FitSize(c.srcW, c.srcH, W, H, c.fit);
  EXPECT_EQ(c.dst.cx, s.cx);
  EXPECT_EQ(c.dst.cy, s.cy);
}

// The tighter side decides the aspect size. 1920 x 1080 at full width needs 320 * 1080 / 1920 =
// 180 rows, while 600 x 800 at full height needs 240 * 600 / 800 = 180 columns. A zero width or
// height must give 0 x 0, and copy keeps the source size.
INSTANTIATE_TEST_SUITE_P(
    Modes, FitSize,
    testing::Values(FitCase{1920, 1080, kFitAspect, {320, 180}},
                    FitCase{600, 800, kFitAspect, {180, 240}},
                    FitCase{800, 600, kFitAspect, {320, 240}},  // exactly 4:3: full width
                    FitCase{0, 600, kFitAspect, {0, 0}}, FitCase{800, 0, kFitAspect, {0, 0}},
                    FitCase{100, 100, kFitStretch, {320, 240}},
                    FitCase{100, 100, kFitCopy, {100, 100}},
                    FitCase{100, 100, 7, {100, 100}}));  // an unknown mode copies

// ---------------------------------------------------------------------------------------
// GrabScreen against windows painted on the screen.

BITMAPINFOHEADER Rgb24Header() {
  // The positive height makes the rows bottom-up, which is what PixelAt expects. The image size is
  // worked out last, from the fields already filled in: 320 * 3 = 960 bytes a row needs no
  // padding, so it is 230400.
  BITMAPINFOHEADER bih = {};
  bih.biSize = sizeof(bih);
  bih.biWidth = W;
  bih.biHeight = H;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = BI_RGB;
  bih.biSizeImage = DibImageSize(bih);
  return bih;
}

struct Expect {
  POINT at;      // in the frame
  int quadrant;  // 0-3: that quadrant's colour; -1: none of the window's colours
};

// The window to paint and the area to grab are separate, so that an area can reach past the
// screen's edge while the window stays on it.
struct GrabCase {
  const char* name;
  RECT window;
  RECT area;
  int fit;
  std::vector<Expect> expect;
};

// Lets GoogleTest print the case by its name in a failure message instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const GrabCase& c) { return os << c.name; }

class GrabScreen : public testing::TestWithParam<GrabCase> {};

// Four differently coloured quadrants show up a flipped, mirrored or shifted copy, which a single
// colour would hide.
TEST_P(GrabScreen, PutsTheAreaWhereTheFitModeSays) {
  const GrabCase& c = GetParam();
  // The order must match both the constructor arguments of PaintedWindow and the quadrant numbers
  // in Expect: top left, top right, bottom left, bottom right.
  const COLORREF colours[4] = {kRed, kGreen, kBlue, kYellow};
  PaintedWindow window(c.window, colours[0], colours[1], colours[2], colours[3]);
  // The grab reads the real screen, so it must not start until the window's colours can be read
  // back from there.
  ASSERT_TRUE(window.WaitShown());

  BITMAPINFOHEADER bih = Rgb24Header();
  // The buffer starts as zeros, so any part the grab leaves unwritten reads as black, which is
  // none of the window's colours.
  std::vector<BYTE> bits(bih.biSizeImage);
  HBITMAP bitmap = CScreenImp::GrabScreen(&c.area, bits.data(), &bih, c.fit);
  ASSERT_NE(nullptr, bitmap);
  // The pixels are checked in the caller's buffer, so the bitmap handle can go before the
  // comparison.
  DeleteObject(bitmap);
  for (const Expect& e : c.expect) {
    const COLORREF got = PixelAt(bits.data(), W, H, e.at.x, e.at.y);
    if (e.quadrant >= 0) {
      EXPECT_EQ(colours[e.quadrant], got) << "at " << e.at.x << "," << e.at.y;
    } else {
      for (COLORREF colour : colours) EXPECT_NE(colour, got) << "at " << e.at.x << "," << e.at.y;
    }
  }
}

// The points follow from where the quadrants meet. In copy_large the 400 x 300 area puts that at
// (200, 150), so (260, 200) is still bottom right although the frame ends at 320 x 240. In
// clipped_stretch it is (160, 120). Had the whole 150 x 150 area been stretched, the window would
// begin near (107, 80), and (80, 60) would not be red.
INSTANTIATE_TEST_SUITE_P(
    Modes, GrabScreen,
    testing::Values(
        // Unscaled into the top-left corner; the rest of the frame is not the window.
        GrabCase{"copy_small",
                 {200, 200, 300, 300},
                 {200, 200, 300, 300},
                 kFitCopy,
                 {{{25, 25}, 0},
                  {{75, 25}, 1},
                  {{25, 75}, 2},
                  {{75, 75}, 3},
                  {{150, 150}, -1},
                  {{300, 50}, -1}}},
        // A larger area is cut at the frame's right and bottom edges.
        GrabCase{"copy_large",
                 {100, 100, 500, 400},
                 {100, 100, 500, 400},
                 kFitCopy,
                 {{{100, 75}, 0}, {{260, 75}, 1}, {{100, 200}, 2}, {{260, 200}, 3}}},
        GrabCase{"stretch",
                 {200, 200, 300, 300},
                 {200, 200, 300, 300},
                 kFitStretch,
                 {{{80, 60}, 0},
                  {{240, 60}, 1},
                  {{80, 180}, 2},
                  {{240, 180}, 3},
                  {{2, 2}, 0},
                  {{317, 237}, 3}}},
        // 16:9 lands as 320 x 180 at the top.
        GrabCase{
            "aspect_wide",
            {100, 100, 740, 460},
            {100, 100, 740, 460},
            kFitAspect,
            {{{80, 45}, 0}, {{240, 45}, 1}, {{80, 135}, 2}, {{240, 135}, 3}, {{160, 220}, -1}}},
        // 3:4 lands as 180 x 240 at the left.
        GrabCase{
            "aspect_tall",
            {100, 100, 400, 500},
            {100, 100, 400, 500},
            kFitAspect,
            {{{45, 60}, 0}, {{135, 60}, 1}, {{45, 180}, 2}, {{135, 180}, 3}, {{250, 120}, -1}}},
        GrabCase{"aspect_4_3",
                 {100, 100, 500, 400},
                 {100, 100, 500, 400},
                 kFitAspect,
                 {{{80, 60}, 0}, {{240, 60}, 1}, {{80, 180}, 2}, {{240, 180}, 3}, {{317, 237}, 3}}},
        // (-50, -50, 100, 100) is clipped to (0, 0, 100, 100) before the copy.
        GrabCase{"clipped_copy",
                 {0, 0, 100, 100},
                 {-50, -50, 100, 100},
                 kFitCopy,
                 {{{25, 25}, 0}, {{75, 25}, 1}, {{25, 75}, 2}, {{75, 75}, 3}}},
        GrabCase{"clipped_stretch",
                 {0, 0, 100, 100},
                 {-50, -50, 100, 100},
                 kFitStretch,
                 {{{80, 60}, 0}, {{240, 60}, 1}, {{80, 180}, 2}, {{240, 180}, 3}}}),
    [](const testing::TestParamInfo<GrabCase>& info) { return std::string(info.param.name); });

TEST(GrabScreenNothing, AreasEmptyOrOffTheScreenGrabNothing) {
  // In turn: no size at all, a right edge left of the left edge, wholly right of the screen,
  // wholly below it, and wholly above and left of it.
  const RECT areas[] = {{0, 0, 0, 0},
                        {100, 100, 50, 200},
                        {kScreenW + 20, 0, kScreenW + 120, 100},
                        {0, kScreenH + 20, 100, kScreenH + 120},
                        {-200, -200, -100, -100}};
  BITMAPINFOHEADER bih = Rgb24Header();
  std::vector<BYTE> bits(bih.biSizeImage);
  for (const RECT& area : areas) {
    // Each mode is tried because each works out its target size differently, and none may turn an
    // empty area into a picture.
    for (int fit : {kFitCopy, kFitStretch, kFitAspect}) {
      EXPECT_EQ(nullptr, CScreenImp::GrabScreen(&area, bits.data(), &bih, fit))
          << area.left << "," << area.top << "," << area.right << "," << area.bottom << " fit "
          << fit;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The capture thread, pushing into the pin's frame queue.

class ScreenSource : public PinTest {
 protected:
  void SetUp() override {
    PinTest::SetUp();
    // The base has to set the pin's type first. The source is built on that pin but has no area
    // and no thread until the test calls SetArea and Open.
    source = std::make_unique<CScreenImp>(pin());
  }
  void TearDown() override {
    // The source goes first, because the base then deletes the queue its capture thread pushes
    // into.
    source.reset();
    PinTest::TearDown();
  }
  // The next frame captured after the given multimedia-timer time.
  bool FrameAfter(DWORD ms, Frame* frame, DWORD timeoutMs = 3000) {
    // The time limit runs on the tick count, while the frame stamps are compared with the
    // multimedia timer; the two values are never mixed.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
      if (!NextFrame(frame, 100)) continue;
      // Older frames still in the queue are taken out and dropped here, so a caller that has just
      // changed the screen is not handed a picture from before the change.
      if (frame->startMs > static_cast<LONGLONG>(ms)) return true;
    }
    return false;
  }
  static void ExpectSolid(const Frame& frame, COLORREF colour) {
    // One pixel in from each corner plus the centre: a frame that is shifted or only partly filled
    // fails at one of them at least.
    const POINT points[] = {{1, 1}, {318, 1}, {160, 120}, {1, 238}, {318, 238}};
    for (const POINT& p : points)
      EXPECT_EQ(colour, PixelAt(frame, W, H, p.x, p.y)) << "at " << p.x << "," << p.y;
  }

  std::unique_ptr<CScreenImp> source;
};

// There is neither an area nor a queue here, so the calls are made on a source that was never
// opened.
TEST_F(ScreenSource, InitAndTheStreamStatesDoNothing) {
  EXPECT_EQ(1, source->Init());
  source->Run();
  source->Pause();
  source->Stop();
  EXPECT_HR(E_FAIL, source->ShowDialog(kDialogSource, nullptr));
}

TEST_F(ScreenSource, GrabsAFixedRectangleEvery200Milliseconds) {
  PaintedWindow window({300, 300, 460, 420}, kCyan);
  ASSERT_TRUE(window.WaitShown());
  const RECT area = {300, 300, 460, 420};
  source->SetArea(kFitStretch, FALSE, nullptr, &area);
  // The queue is made before the thread starts, so that even its first frame can be collected.
  MakeQueue();
  ASSERT_EQ(1, source->Open());

  std::vector<Frame> frames;
  const DWORD start = GetTickCount();
  Frame frame;
  // Each wait is limited to 100 ms, so the loop ends soon after 1500 ms even if no frame comes. At
  // one frame per 200 ms about seven fit, and asking for three leaves room for a slow machine.
  while (GetTickCount() - start < 1500)
    if (NextFrame(&frame, 100)) frames.push_back(frame);
  // Taken before Close, so that the time needed to end the thread does not lower the printed rate.
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(0, source->Close());

  ASSERT_GE(frames.size(), 3u);
  for (const Frame& f : frames) {
    EXPECT_EQ(static_cast<size_t>(W * H * 3), f.bytes.size());
    EXPECT_TRUE(f.sync);
    ExpectSolid(f, kCyan);
  }
  // One pass plus a 200 ms sleep per frame, never faster.
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_GE(frames[i].startMs - frames[i - 1].startMs, 190) << "frame " << i;
  printf("screen source: %u frames in %lu ms (%.2f frames/s)\n",
         static_cast<unsigned>(frames.size()), static_cast<unsigned long>(elapsed),
         1000.0 * frames.size() / elapsed);
}

TEST_F(ScreenSource, FollowsTheTargetWindowAsItMoves) {
  PaintedWindow window({100, 100, 300, 250}, kMagenta);
  ASSERT_TRUE(window.WaitShown());
  // No rectangle is given: the area has to come from the window itself at each pass.
  source->SetArea(kFitStretch, FALSE, window.hwnd(), nullptr);
  MakeQueue();
  ASSERT_EQ(1, source->Open());
  Frame frame;
  ASSERT_TRUE(FrameAfter(0, &frame));
  ExpectSolid(frame, kMagenta);

  window.Move({700, 500, 1000, 800});
  ASSERT_TRUE(window.WaitShown());
  // The time is read only after the new place has been seen on the screen, so a frame stamped
  // later must show the window there. A source that kept the old rectangle would grab what lies at
  // (100, 100) instead.
  const DWORD moved = timeGetTime();
  ASSERT_TRUE(FrameAfter(moved, &frame));
  ExpectSolid(frame, kMagenta);
  source->Close();
}

TEST_F(ScreenSource, AClosedTargetWindowGivesTheDesktopsTopLeftPixel) {
  // Covers the desktop's top-left pixel with a known colour. One pixel stretched over the frame
  // gives a solid picture, so yellow everywhere proves which pixel was taken.
  PaintedWindow corner({0, 0, 16, 16}, kYellow);
  PaintedWindow target({500, 400, 700, 550}, kBlue);
  ASSERT_TRUE(corner.WaitShown());
  ASSERT_TRUE(target.WaitShown());
  source->SetArea(kFitStretch, FALSE, target.hwnd(), nullptr);
  MakeQueue();
  ASSERT_EQ(1, source->Open());
  Frame frame;
  ASSERT_TRUE(FrameAfter(0, &frame));
  ExpectSolid(frame, kBlue);

  target.Destroy();
  // Destroy pumps messages before it returns, so the target is gone by this time and later frames
  // can no longer be blue.
  const DWORD closed = timeGetTime();
  ASSERT_TRUE(FrameAfter(closed, &frame));
  ExpectSolid(frame, kYellow);
  source->Close();
}

TEST_F(ScreenSource, FollowsTheCursorUnscaled) {
  // The window is 320 x 240 with its centre at (560, 420), so the cursor box, from 560 - 160 = 400
  // and 420 - 120 = 300, covers it pixel for pixel.
  PaintedWindow middle({400, 300, 720, 540}, kRed, kGreen, kBlue, kYellow);
  PaintedWindow corner({960, 784, 1280, 1024}, kCyan);
  ASSERT_TRUE(middle.WaitShown());
  ASSERT_TRUE(corner.WaitShown());
  // The fit mode has no say for the cursor box.
  source->SetArea(kFitStretch, TRUE, nullptr, nullptr);
  MakeQueue();

  ASSERT_TRUE(SetCursorPos(560, 420));  // the box is the middle window exactly
  ASSERT_EQ(1, source->Open());
  Frame frame;
  ASSERT_TRUE(FrameAfter(timeGetTime(), &frame));
  EXPECT_EQ(kRed, PixelAt(frame, W, H, 80, 60));
  EXPECT_EQ(kGreen, PixelAt(frame, W, H, 240, 60));
  EXPECT_EQ(kBlue, PixelAt(frame, W, H, 80, 180));
  EXPECT_EQ(kYellow, PixelAt(frame, W, H, 240, 180));

  ASSERT_TRUE(SetCursorPos(1270, 1020));  // kept inside the desktop: the corner window
  ASSERT_TRUE(FrameAfter(timeGetTime(), &frame));
  ExpectSolid(frame, kCyan);
  source->Close();
  // The cursor position belongs to the whole desktop and outlives the test, so it is put back to
  // the corner.
  SetCursorPos(0, 0);
}

TEST_F(ScreenSource, SetAreaWithoutARectangleKeepsTheStoredOne) {
  PaintedWindow window({600, 100, 700, 200}, kGreen);
  ASSERT_TRUE(window.WaitShown());
  const RECT area = {600, 100, 700, 200};
  source->SetArea(kFitCopy, FALSE, nullptr, &area);
  // Only the mode changes here. Copied unscaled, the 100 x 100 area would leave the frame's far
  // corners uncovered and ExpectSolid would fail, so a solid frame proves both the new mode and
  // the old rectangle.
  source->SetArea(kFitStretch, FALSE, nullptr, nullptr);
  MakeQueue();
  ASSERT_EQ(1, source->Open());
  Frame frame;
  ASSERT_TRUE(FrameAfter(0, &frame));
  ExpectSolid(frame, kGreen);  // stretched: the new mode with the old rectangle
  source->Close();
}

TEST_F(ScreenSource, ANewSourceHasNoAreaAndDeliversNothing) {
  MakeQueue();
  ASSERT_EQ(1, source->Open());
  Frame frame;
  // With a pass about every 200 ms, 700 ms gives the thread several chances to deliver something
  // it should not.
  EXPECT_FALSE(NextFrame(&frame, 700));
  EXPECT_EQ(0, source->Close());
}

TEST_F(ScreenSource, NoFrameReachesTheQueueAfterClose) {
  EXPECT_EQ(0, source->Close());  // before any Open: harmless
  const RECT area = {0, 0, 320, 240};
  source->SetArea(kFitCopy, FALSE, nullptr, &area);
  MakeQueue();
  ASSERT_EQ(1, source->Open());
  Frame frame;
  ASSERT_TRUE(NextFrame(&frame, 3000));
  EXPECT_EQ(0, source->Close());
  EXPECT_EQ(0, source->Close());
  // Frames queued before Close are legitimate and must be taken out first; otherwise the check
  // below would find one of them.
  Drain();
  EXPECT_FALSE(NextFrame(&frame, 700));
}

TEST_F(ScreenSource, ReopeningRunsOneThread) {
  const RECT area = {0, 0, 320, 240};
  source->SetArea(kFitCopy, FALSE, nullptr, &area);
  MakeQueue(W * H * 3, 32);
  // Counted before the first Open, as the base for the later checks: back to this number after
  // Close, and one more while capturing.
  const DWORD threads = corva_test::ModuleThreadCount();
  ASSERT_EQ(1, source->Open());
  source->Close();
  EXPECT_EQ(threads, corva_test::ModuleThreadCount());
  ASSERT_EQ(1, source->Open());
  // A second Open must leave one capture thread. Two would show in the thread count and also as
  // frames closer together than the 190 ms checked below.
  ASSERT_EQ(1, source->Open());  // without a Close between
  EXPECT_EQ(threads + 1, corva_test::ModuleThreadCount());
  std::vector<Frame> frames;
  EXPECT_TRUE(corva_test::WaitUntilPumping(20000, [&] {
    for (Frame& frame : Drain()) frames.push_back(std::move(frame));
    return frames.size() >= 3;
  }));
  source->Close();
  EXPECT_EQ(threads, corva_test::ModuleThreadCount());
  ASSERT_GE(frames.size(), 3u);
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_GE(frames[i].startMs - frames[i - 1].startMs, 190) << "frame " << i;
}

// The pin deletes its source with its own lock held; the capture thread must end all the
// same, and before the source's memory goes.
TEST_F(ScreenSource, DestroyedUnderThePinsLockItsThreadEnds) {
  const DWORD threads = corva_test::ModuleThreadCount();
  std::atomic<bool> done{false};
  // A deadlock would block the test's own thread, which then could not report anything. This
  // thread waits up to 200 * 50 ms = 10 s and then ends the whole process.
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !done; ++i) Sleep(50);
    if (!done) {
      fprintf(stderr, "deadlock: the capture thread was not ended\n");
      ExitProcess(3);
    }
  });
  const RECT area = {0, 0, 320, 240};
  MakeQueue(W * H * 3, 32);
  for (int i = 0; i < 6; ++i) {
    auto* s = new CScreenImp(pin());
    s->SetArea(kFitCopy, FALSE, nullptr, &area);
    ASSERT_EQ(1, s->Open());
    // The delay grows from 0 to 200 ms over the six rounds, so the deletion meets the thread at
    // different points of its 200 ms cycle.
    Sleep(i * 40);
    // Held until the end of the round, so the delete below runs entirely under the lock, as it
    // does in the pin.
    CAutoLock lock(&pin()->SourceLock());
    Sleep(250);  // long enough for the thread's next pass to be waiting for the lock
    delete s;
  }
  // Must be set before the join, or the watchdog would run out its time and end the process. The
  // thread count is compared after the join because its base was taken before the watchdog
  // existed.
  done = true;
  watchdog.join();
  EXPECT_EQ(threads, corva_test::ModuleThreadCount());
  Drain();
  Frame frame;
  EXPECT_FALSE(NextFrame(&frame, 500));
}

// The pin as the screen source sees it, noting whether a frame came in while the grabbing
// thread held the pin's source lock.
class LockWatchPort final : public IPinPort {
 public:
  // Keeps a plain pointer and owns nothing: the wrapped pin has to outlive this object.
  explicit LockWatchPort(IPinPort* pPin) : m_pPin(pPin) {}
  CCritSec& SourceLock() override { return m_pPin->SourceLock(); }
  const CMediaType& MediaType() const override { return m_pPin->MediaType(); }
  LONG FrameInterval() const override { return m_pPin->FrameInterval(); }
  LONG BufferCount() const override { return m_pPin->BufferCount(); }
  DWORD SourceSelector() const override { return m_pPin->SourceSelector(); }
  HRESULT StreamTime(CRefTime& rt) override { return m_pPin->StreamTime(rt); }
  HRESULT AddFrame(const VIDEOHDR* pHdr) override {
    // Asks whether the calling thread owns the lock, so another thread holding it at that moment
    // does not count. This runs on the capture thread, before the frame is passed on.
    if (CritCheckIn(&m_pPin->SourceLock())) ++underLock;
    ++frames;
    return m_pPin->AddFrame(pHdr);
  }
  HRESULT AddSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits) override {
    return m_pPin->AddSample(pSample, pBits, cbBits);
  }
  const char* PlayFile() const override { return m_pPin->PlayFile(); }
  const char* FileNotFoundPicture() const override { return m_pPin->FileNotFoundPicture(); }
  const char* FileErrorPicture() const override { return m_pPin->FileErrorPicture(); }
  const char* BackgroundPicture() const override { return m_pPin->BackgroundPicture(); }

  // Atomic because the capture thread counts while the test's thread reads.
  std::atomic<int> frames{0}, underLock{0};

 private:
  IPinPort* m_pPin;
};

// The pin delivers, reports and switches under its source lock: the grabber takes it only to
// read the type and the area, never across the copy out of the screen or the hand-over of
// the frame, which would hold every delivery up for as long as a grab takes. The frames
// are the area's all the same.
TEST_F(ScreenSource, GrabsAndHandsFramesOverWithoutThePinsLock) {
  const RECT whole = {0, 0, kScreenW, kScreenH};
  PaintedWindow window(whole, kGreen);
  ASSERT_TRUE(window.WaitShown());
  // Declared before the source that uses it, so that it is destroyed after that source.
  LockWatchPort port(pin());
  CScreenImp screen(&port);
  screen.SetArea(kFitStretch, FALSE, nullptr, &whole);
  MakeQueue(W * H * 3, 32);
  ASSERT_EQ(1, screen.Open());
  std::vector<Frame> frames;
  EXPECT_TRUE(corva_test::WaitUntilPumping(20000, [&] {
    for (Frame& frame : Drain()) frames.push_back(std::move(frame));
    return frames.size() >= 3;
  }));
  EXPECT_EQ(0, screen.Close());
  // Without this check, a count of zero under the lock could simply mean that no frame ever passed
  // through the port.
  EXPECT_GE(port.frames.load(), 3);
  EXPECT_EQ(0, port.underLock.load());
  for (const Frame& frame : frames) ExpectSolid(frame, kGreen);
}

struct FormatCase {
  const char* name;
  WORD bits;
  DWORD compression;
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

// The parameter comes in through WithParamInterface because ScreenSource already derives from
// GoogleTest's Test class; TestWithParam would bring in that base a second time.
class UnconvertibleFormat : public ScreenSource, public testing::WithParamInterface<FormatCase> {};

// A camera may leave such a type on the pin when the screen takes over while it runs. (The
// YUV types of the capability list are converted into: see ScreenFormats.)
TEST_P(UnconvertibleFormat, DeliversNothing) {
  const FormatCase& c = GetParam();
  // Replaces the RGB24 type from SetUp, and does so before Open, so the thread never sees a type
  // it could fill.
  SetPinType(VideoType(W, H, c.bits, c.compression));
  const RECT area = {0, 0, 320, 240};
  source->SetArea(kFitStretch, FALSE, nullptr, &area);
  MakeQueue();
  ASSERT_EQ(1, source->Open());
  Frame frame;
  EXPECT_FALSE(NextFrame(&frame, 700));
  EXPECT_EQ(0, source->Close());
}

// The last case is uncompressed like RGB24, but 12 bits is not a depth that BI_RGB defines.
INSTANTIATE_TEST_SUITE_P(Formats, UnconvertibleFormat,
                         testing::Values(FormatCase{"H264", 24, MAKEFOURCC('H', '2', '6', '4')},
                                         FormatCase{"MJPG", 24, MAKEFOURCC('M', 'J', 'P', 'G')},
                                         FormatCase{"RGB24_12bit", 12, BI_RGB}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ScreenSource, PaletteFormatsLeaveThePinsFormatBlockAlone) {
  SetPinType(VideoType(W, H, 8));
  // Built separately with the same arguments, not read from the pin, so it cannot share any change
  // made to the pin's own type.
  const CMediaType before = VideoType(W, H, 8);
  PaintedWindow window({800, 100, 900, 200}, kRed);
  ASSERT_TRUE(window.WaitShown());
  const RECT area = {800, 100, 900, 200};
  source->SetArea(kFitStretch, FALSE, nullptr, &area);
  MakeQueue();
  ASSERT_EQ(1, source->Open());
  Frame frame;
  ASSERT_TRUE(NextFrame(&frame, 3000));
  source->Close();
  // Eight bits a pixel is one byte each, and a width of 320 needs no row padding: 76800 bytes.
  EXPECT_EQ(static_cast<size_t>(W * H), frame.bytes.size());

  CMediaType now;
  // Read back once frames have been made, then compared byte for byte, so even a single changed
  // byte in the format block fails.
  ASSERT_HR(S_OK, pin()->GetMediaType(&now));
  ASSERT_EQ(before.FormatLength(), now.FormatLength());
  EXPECT_EQ(0, memcmp(before.Format(), now.Format(), now.FormatLength()))
      << "the colour table was written into the pin's type";
}

}  // namespace
