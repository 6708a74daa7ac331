// The player in the platform's real graph manager with real files.
#include "player/player_ex.h"
#include "tests/player/frame_sink.h"
#include "tests/support/hresult.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace {

class PlaybackTest : public testing::Test {
 protected:
  void SetUp() override { m_player.SetCallback(&m_sink, FrameSink::Callback); }

  // Drains the player's events until the completion or the timeout.
  bool WaitComplete(DWORD dwTimeoutMs) {
    return corva_test::WaitUntil(dwTimeoutMs, [&] {
      BOOL complete = FALSE;
      m_player.HandleEvents(&complete);
      return complete != FALSE;
    });
  }

  FrameSink m_sink;
  CPlayerEx m_player;
};

TEST_F(PlaybackTest, JpegGivesOneFrameOnceRunningAndNoneWhilePaused) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("bg.jpg").c_str()));
  LONGLONG duration = -1;
  EXPECT_HR(S_OK, m_player.GetDuration(&duration));
  EXPECT_EQ(0, duration);
  Sleep(300);
  EXPECT_EQ(0u, m_sink.Count());

  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(1, 20000));
  EXPECT_TRUE(WaitComplete(20000));
  Sleep(300);
  EXPECT_EQ(1u, m_sink.Count());
  // Start-up picture: blue.
  const std::vector<BYTE> frame = m_sink.Frame(0);
  const Bgr corner = PixelAt(frame, 4, 4);
  EXPECT_GT(corner.b, corner.r + 60) << corner.b << "," << corner.g << "," << corner.r;
}

TEST_F(PlaybackTest, MjpegAviPlaysIntoTheRenderer) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("quadrants.avi").c_str()));
  LONGLONG duration = 0;
  m_player.GetDuration(&duration);
  EXPECT_NEAR(2 * 10000000LL, duration, 1000000);
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(5, 20000));
  EXPECT_TRUE(WaitComplete(20000));
  const size_t n = m_sink.Count();
  EXPECT_GE(n, 20u);
  EXPECT_LE(n, 31u);
  const std::vector<BYTE> frame = m_sink.Frame(n / 2);
  EXPECT_TRUE(Near(PixelAt(frame, 80, 60), 0, 0, 255, 48));
  EXPECT_TRUE(Near(PixelAt(frame, 240, 60), 0, 255, 0, 48));
  EXPECT_TRUE(Near(PixelAt(frame, 80, 180), 255, 0, 0, 48));
  EXPECT_TRUE(Near(PixelAt(frame, 240, 180), 255, 255, 255, 48));
}

}  // namespace
