// The dispatcher on the pin's own worker thread: the filter runs in the platform's graph
// into its Null Renderer, and the control program's messages are taken at the loop's turns.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "player/file_source.h"
#include "sources/screen_imp.h"
#include "tests/control/pin_peer.h"
#include "tests/filter/test_util.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/wait_until.h"
#include "tests/support/pin_access.h"

#include <functional>
#include <memory>
#include <vector>

namespace {

using corva_test::ComPtr;
using corva_test::FirstPin;
using corva_test::WaitUntil;

// Generous: a step that opens or stops a file graph takes seconds in a loaded Wine.
constexpr DWORD kStepMs = 20000;

class RunningPin : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, pin());
    peer = std::make_unique<ControlPeer>(pin()->Channel().Slot());
    ASSERT_TRUE(peer->Ok());
    peer->DropNotifications();

    ASSERT_TRUE(SUCCEEDED(RunIntoNullRenderer(f.base(), pin(), nullptr, &graph, &control)));
  }
  void TearDown() override {
    if (control) {
      EXPECT_HR(S_OK, control->Stop());
    }
    control.Reset();
    graph.Reset();
  }

  CVidStream* pin() const { return f.pin(); }
  // Hands the message over and waits until the worker has carried it out: it takes the
  // next message, a refused one, only then.
  void Command(const MessageBytes& msg) {
    for (const MessageBytes& m : {msg, MessageBytes(0x800, 16)}) {
      ASSERT_TRUE(peer->Send(m));
      ASSERT_TRUE(WaitUntil(kStepMs, [&] { return !peer->CommandPending(); }))
          << "the worker did not take the message";
    }
  }
  // Notifications of the type that arrive within ms.
  int Notifications(uint32_t type, DWORD ms) {
    int n = 0;
    const DWORD start = GetTickCount();
    std::vector<uint8_t> msg;
    while (GetTickCount() - start < ms) {
      if (!peer->Receive(&msg)) {
        Sleep(10);
        continue;
      }
      if (corva::LoadLE32(msg.data()) == type) ++n;
    }
    return n;
  }
  // Waits for the first notification of the type; false on timeout.
  bool WaitNotification(uint32_t type, DWORD ms) {
    std::vector<uint8_t> msg;
    return WaitUntil(ms,
                     [&] { return peer->Receive(&msg) && corva::LoadLE32(msg.data()) == type; });
  }
  // The bookkeeping as the worker leaves it, under the lock it is written with.
  REFERENCE_TIME SyncPos() {
    CAutoLock lock(&pin()->SourceLock());
    return Inside(pin()).m_rtSyncPos;
  }
  REFERENCE_TIME Position() {
    CAutoLock lock(&pin()->SourceLock());
    LONGLONG pos = -1;
    if (auto* file = dynamic_cast<CFileSource*>(pin()->ShownSource()))
      file->m_player.GetPosition(&pos);
    return pos;
  }

  InstallValue install{AssetsDir()};
  LoadedFilter f;
  std::unique_ptr<ControlPeer> peer;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
};

MessageBytes PlayFile(const std::string& path) {
  return MessageBytes(corva::CTRL_PLAY_FILE, static_cast<uint32_t>(16 + path.size() + 1))
      .PutText(16, path);
}

TEST_F(RunningPin, APlayedFileStartsAtOnceAndItsEndIsReportedOncePerEnd) {
  const LONG before = pin()->Counts().nDelivered;
  Command(PlayFile(Asset("quadrants.avi")));
  EXPECT_EQ(Asset("quadrants.avi"), Inside(pin()).m_szPlayFile);
  ASSERT_NE(nullptr, dynamic_cast<CFileSource*>(pin()->ShownSource()));
  // Opened at once while the filter runs, so the duration is known: two seconds.
  EXPECT_NEAR(20000000.0, static_cast<double>(Inside(pin()).m_rtDuration), 1000000.0);
  EXPECT_TRUE(WaitUntil(kStepMs, [&] { return pin()->Counts().nDelivered > before + 5; }));

  ASSERT_TRUE(WaitNotification(corva::NOTIFY_COMPLETE, kStepMs));
  EXPECT_EQ(Inside(pin()).m_rtDuration, SyncPos())
      << "the end position is recorded before the notice";
  EXPECT_EQ(0, Notifications(corva::NOTIFY_COMPLETE, 1500)) << "the end was reported again";
  // The ended file is held rewound while its last frame repeats: the end stays the position.
  EXPECT_EQ(Inside(pin()).m_rtDuration, SyncPos());

  // After its end the file waits on its first frame; a pause plays it again.
  Command(MessageBytes(corva::CTRL_PAUSE, 16));
  EXPECT_TRUE(
      WaitUntil(kStepMs, [&] { return Inside(pin()).m_rtSyncPos != Inside(pin()).m_rtDuration; }));
  EXPECT_TRUE(WaitNotification(corva::NOTIFY_COMPLETE, kStepMs));
}

// The film ends while the control program has not yet emptied its mailbox, so that its end
// notice still waits in the pin's queue; then another source is chosen. The end belonged to
// the film and is not reported once the new source shows.
struct SwitchRow {
  const char* name;
  MessageBytes (*message)();
};

class SwitchAfterTheEnd : public RunningPin, public testing::WithParamInterface<SwitchRow> {};

TEST_P(SwitchAfterTheEnd, ReportsNoCompletionOfTheOldFilm) {
  Command(PlayFile(Asset("quadrants.avi")));
  ASSERT_GT(Inside(pin()).m_rtDuration, 0);
  // Nothing is read meanwhile: the first notification fills the mailbox, the rest queue.
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return SyncPos() == Inside(pin()).m_rtDuration; }))
      << "the film did not end";
  Command(GetParam().message());
  EXPECT_EQ(0, Inside(pin()).m_rtDuration) << "the film's length stayed with the new source";
  EXPECT_EQ(0, Notifications(corva::NOTIFY_COMPLETE, 2500)) << "a completion of the old film";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SwitchAfterTheEnd,
    testing::Values(SwitchRow{"APicture", [] { return PlayFile(Asset("bg.jpg")); }},
                    SwitchRow{
                        "ACameraWithoutDriver",
                        [] { return MessageBytes(corva::CTRL_SELECT_SOURCE, 20).Put32(16, 9); }},
                    SwitchRow{"TheScreen",
                              [] {
                                return MessageBytes(corva::CTRL_SCREEN_RECT, 36)
                                    .Put32(16, 1)
                                    .Put32(28, 320)
                                    .Put32(32, 240);
                              }}),
    [](const testing::TestParamInfo<SwitchRow>& info) { return std::string(info.param.name); });

TEST_F(RunningPin, StopRewindsAPlayingFileAndTheBookkeepingFollows) {
  Command(PlayFile(Asset("sample.avi")));
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return Position() > 10000000; }));
  EXPECT_TRUE(WaitUntil(kStepMs, [&] { return Inside(pin()).m_rtSyncPos > 5000000; }));
  Command(MessageBytes(corva::CTRL_STOP, 16));
  EXPECT_LT(Position(), 1000000);
  EXPECT_LT(Inside(pin()).m_rtSyncPos, 1000000);
  auto* file = dynamic_cast<CFileSource*>(pin()->ShownSource());
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(CPrivateGraph::Stopped, file->m_player.State());
}

TEST_F(RunningPin, TheScreenReplacesTheFileAndDelivers) {
  Command(MessageBytes(corva::CTRL_SCREEN_RECT, 36).Put32(16, 1).Put32(28, 320).Put32(32, 240));
  EXPECT_EQ(corva::SOURCE_SCREEN, Inside(pin()).m_nSource);
  ASSERT_NE(nullptr, dynamic_cast<CScreenImp*>(pin()->ShownSource()));
  const LONG now = pin()->Counts().nDelivered;
  EXPECT_TRUE(WaitUntil(kStepMs, [&] { return pin()->Counts().nDelivered >= now + 3; }));
}

}  // namespace
