// The three screen messages: each selects a new screen source and gives it the area, fit
// mode, window or cursor that its payload names. The area is checked by what the source
// grabs from windows painted on the real (Xvfb) screen.

#include "control/codec/ctrl_messages.h"
#include "sources/screen_imp.h"
#include "tests/control/pin_peer.h"
#include "tests/sources/source_fixture.h"
#include "tests/support/pin_access.h"

#include <memory>
#include <string>

namespace {

constexpr COLORREF kTopLeft = RGB(255, 0, 0), kTopRight = RGB(0, 255, 0),
                   kBottomLeft = RGB(0, 0, 255), kBottomRight = RGB(255, 255, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);

struct Probe {
  LONG x, y;
  COLORREF colour;
};

// Where the four quadrants land when the area fills the frame, and when a 160 x 120 area is
// copied unscaled into its top-left corner.
constexpr Probe kFilled[] = {{80, 60, kTopLeft},
                             {240, 60, kTopRight},
                             {80, 180, kBottomLeft},
                             {240, 180, kBottomRight},
                             {160, 120, kBottomRight}};
constexpr Probe kCopied[] = {{40, 30, kTopLeft},
                             {120, 30, kTopRight},
                             {40, 90, kBottomLeft},
                             {120, 90, kBottomRight},
                             {240, 180, kBlack}};

struct ScreenRow {
  const char* name;
  uint32_t type;
  uint32_t fit;
  RECT window;   // the painted window; the message names it or its rectangle
  POINT cursor;  // for CTRL_SCREEN_CURSOR
  bool filled;
};

class ScreenMessage : public PinTest, public testing::WithParamInterface<ScreenRow> {
 protected:
  void SetUp() override {
    PinTest::SetUp();
    ASSERT_NE(nullptr, pin());
    peer = std::make_unique<ControlPeer>(pin()->Channel().Slot());
    ASSERT_TRUE(peer->Ok());
  }
  std::unique_ptr<ControlPeer> peer;
};

TEST_P(ScreenMessage, SelectsTheScreenWithTheArea) {
  const ScreenRow& row = GetParam();
  PaintedWindow window(row.window, kTopLeft, kTopRight, kBottomLeft, kBottomRight);
  ASSERT_TRUE(window.WaitShown());

  MessageBytes msg(row.type, 16);
  if (row.type == corva::CTRL_SCREEN_WINDOW) {
    msg = MessageBytes(row.type, 24);
    msg.Put32(16, row.fit)
        .Put32(20, static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(window.hwnd())));
  } else if (row.type == corva::CTRL_SCREEN_RECT) {
    msg = MessageBytes(row.type, 36);
    msg.Put32(16, row.fit)
        .Put32(20, static_cast<uint32_t>(row.window.left))
        .Put32(24, static_cast<uint32_t>(row.window.top))
        .Put32(28, static_cast<uint32_t>(row.window.right))
        .Put32(32, static_cast<uint32_t>(row.window.bottom));
  } else {
    ASSERT_TRUE(SetCursorPos(row.cursor.x, row.cursor.y));
  }
  ASSERT_TRUE(peer->Send(msg));
  EXPECT_HR(S_OK, pin()->ProcessControl());
  EXPECT_EQ(corva::SOURCE_SCREEN, Inside(pin()).m_nSource);
  auto* screen = dynamic_cast<CScreenImp*>(pin()->ShownSource());
  ASSERT_NE(nullptr, screen);

  MakeQueue();
  ASSERT_EQ(1, screen->Open());
  Frame frame;
  const bool got = NextFrame(&frame, 3000);
  screen->Close();
  ASSERT_TRUE(got);
  for (const Probe& p : row.filled ? kFilled : kCopied)
    EXPECT_EQ(p.colour, PixelAt(frame, 320, 240, p.x, p.y)) << "at " << p.x << "," << p.y;
}

constexpr RECT kSmall = {600, 400, 760, 520};  // 160 x 120
constexpr RECT kFrameSized = {480, 392, 800, 632};

INSTANTIATE_TEST_SUITE_P(
    Messages, ScreenMessage,
    testing::Values(
        ScreenRow{"RectStretched", corva::CTRL_SCREEN_RECT, kFitStretch, kSmall, {}, true},
        ScreenRow{"RectCopied", corva::CTRL_SCREEN_RECT, kFitCopy, kSmall, {}, false},
        ScreenRow{"WindowStretched", corva::CTRL_SCREEN_WINDOW, kFitStretch, kSmall, {}, true},
        ScreenRow{"WindowCopied", corva::CTRL_SCREEN_WINDOW, kFitCopy, kSmall, {}, false},
        // The box around the cursor is the frame's size: the window exactly.
        ScreenRow{"Cursor", corva::CTRL_SCREEN_CURSOR, 0, kFrameSized, {640, 512}, true}),
    [](const testing::TestParamInfo<ScreenRow>& info) { return std::string(info.param.name); });

}  // namespace
