// The camera streaming in the platform's graph into a Null Renderer, driven through its real
// mailbox slot: random and hostile messages, and many source switches.

#include "control/codec/ctrl_messages.h"
#include "control/codec/mailbox_layout.h"
#include "tests/control/pin_peer.h"
#include "tests/filter/test_util.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/process_counters.h"
#include "tests/support/wait_until.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using corva_test::ComPtr;
using corva_test::FirstPin;
using corva_test::WaitUntil;

constexpr DWORD kStepMs = 20000;
constexpr int kMaxMessages = 600;
constexpr DWORD kMaxRunMs = 45000;

const uint32_t kTypes[] = {
    corva::CTRL_SELECT_SOURCE, corva::CTRL_PLAY_FILE,     corva::CTRL_SET_RATE,
    corva::CTRL_SEEK,          corva::CTRL_PAUSE,         corva::CTRL_STOP,
    corva::CTRL_SCREEN_CURSOR, corva::CTRL_SCREEN_WINDOW, corva::CTRL_SCREEN_RECT,
    corva::CTRL_SET_REPEAT,    corva::CTRL_SET_SOUND,     corva::CTRL_SET_PICTURE,
    corva::CTRL_SET_FILE_FIT,  corva::NOTIFY_HOST,        corva::NOTIFY_COMPLETE,
    corva::NOTIFY_STATE};

// What the assets hold that the camera can show.
const char* const kShowable[] = {"sample.avi", "quadrants.mp4", "silent.avi", "bg.jpg"};

// Values that sit on the edges of what fields mean.
const uint32_t kEdges[] = {0,          1,          2,       9,          10,         255,
                           256,        0x10000,    0x20000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                           0xFFFFFFFE, 0x00010001, 16,      511,        512,        513};

class MessageMaker {
 public:
  explicit MessageMaker(uint32_t seed) : m_rng(seed) {}

  uint32_t Any() { return m_rng(); }
  uint32_t Below(uint32_t n) { return n ? m_rng() % n : 0; }
  uint32_t Field() { return Below(3) == 0 ? Any() : kEdges[Below(std::size(kEdges))]; }

  // A message as the bytes of the whole mailbox: a type from the catalogue or any, a size
  // that fits it, or cuts its payload, or lies; the payload edge values, random bytes, or
  // a path without its zero.
  MessageBytes Next() {
    const uint32_t type = Below(4) == 0 ? (Any() | 1) : kTypes[Below(std::size(kTypes))];
    uint32_t size;
    switch (Below(4)) {
      case 0:
        size = kEdges[Below(std::size(kEdges))];
        break;
      case 1:
        size = 16 + Below(48);
        break;
      default:
        size = 16 + Below(corva::kMailboxSize - 15);
        break;
    }
    MessageBytes msg(type, size, corva::kMailboxSize);
    switch (Below(3)) {
      case 0:
        for (size_t at = 16; at + 4 <= corva::kMailboxSize; at += 4) msg.Put32(at, Field());
        break;
      case 1:
        for (size_t at = 16; at + 4 <= corva::kMailboxSize; at += 4) msg.Put32(at, Any());
        break;
      default: {
        // A path that names nothing, filling the mailbox with no zero after it.
        std::vector<char> text(corva::kMailboxSize - 16, 'x');
        text[0] = 'Z';
        text[1] = ':';
        text[2] = '\\';
        msg.PutBytes(16, text.data(), text.size());
        break;
      }
    }
    return msg;
  }

 private:
  std::mt19937 m_rng;
};

class StreamingCamera : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, f.pin());
    peer = std::make_unique<ControlPeer>(f.pin()->Channel().Slot());
    ASSERT_TRUE(peer->Ok());
    ASSERT_EQ(1, section.Open(corva::kSectionName, corva::kSectionSize));
    section.Read(0, table, sizeof table);

    ASSERT_TRUE(SUCCEEDED(RunIntoNullRenderer(f.base(), f.pin(), nullptr, &graph, &control)));
  }
  void TearDown() override {
    if (control) {
      EXPECT_HR(S_OK, control->Stop());
    }
    control.Reset();
    graph.Reset();
    // The table as the other cameras of the prefix left it.
    if (section.IsOpen()) section.Write(0, table, sizeof table);
  }

  static MessageBytes PlayFile(const std::string& path) {
    return MessageBytes(corva::CTRL_PLAY_FILE, static_cast<uint32_t>(16 + path.size() + 1))
        .PutText(16, path);
  }
  void Command(const MessageBytes& m) {
    peer->SendRaw(m);
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return !peer->CommandPending(); }))
        << "the camera did not take the command";
  }
  // The install directory's start-up picture, its frame repeated at the frame rate.
  void ShowPicture() {
    Command(MessageBytes(corva::CTRL_SET_REPEAT, 20).Put32(16, 1));
    Command(PlayFile(Asset("bg.jpg")));
  }
  bool Delivers() {
    const LONG before = f.pin()->Counts().nDelivered;
    return WaitUntil(kStepMs, [&] { return f.pin()->Counts().nDelivered > before + 2; });
  }

  InstallValue install{AssetsDir()};
  LoadedFilter f;
  std::unique_ptr<ControlPeer> peer;
  CSharedMemory section;
  uint8_t table[corva::kTableSize] = {};
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
};

using MailboxFuzz = StreamingCamera;
using SourceSwitches = StreamingCamera;

// Random and hostile messages into the camera's mailbox A, and over the slot table: the host
// must survive every message, the camera must take each one, and once sane commands follow
// it must deliver again. Bounded by a number of messages and a time; the seed is printed.
TEST_F(MailboxFuzz, TheCameraTakesEveryMessageAndDeliversAfterwards) {
  // CORVA_FUZZ_SEED replays a run that failed.
  char given[16] = {};
  const uint32_t seed = GetEnvironmentVariableA("CORVA_FUZZ_SEED", given, sizeof given)
                            ? static_cast<uint32_t>(strtoul(given, nullptr, 10))
                            : GetTickCount();
  printf("seed %u\n", seed);
  MessageMaker maker(seed);
  ShowPicture();
  ASSERT_TRUE(Delivers()) << "the camera does not deliver to begin with";

  const DWORD start = GetTickCount();
  int sent = 0;
  // A message is taken once the one before it is done: a wait is the earlier message's.
  uint32_t before = 0, slowType = 0;
  DWORD slowMs = 0;
  for (; sent < kMaxMessages && GetTickCount() - start < kMaxRunMs; ++sent) {
    // Now and then the table is scribbled over, the pin's own slot byte included.
    if (maker.Below(8) == 0) {
      const uint32_t word = maker.Any();
      section.Write(4 * maker.Below(corva::kTableSize / 4), &word, sizeof word);
    }
    // Now and then a real film (with sound or without) or picture, so that the play, pause,
    // seek, rate and sound messages that follow meet a film that plays.
    const MessageBytes msg = maker.Below(12) == 0
                                 ? PlayFile(Asset(kShowable[maker.Below(std::size(kShowable))]))
                                 : maker.Next();
    const DWORD sentAt = GetTickCount();
    peer->SendRaw(msg);
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return !peer->CommandPending(); }))
        << "message " << sent << " (type 0x" << std::hex << msg.Type() << ", size " << std::dec
        << msg.Size() << ", seed " << seed << ") was not taken";
    if (GetTickCount() - sentAt > slowMs) {
      slowMs = GetTickCount() - sentAt;
      slowType = before;
    }
    before = msg.Type();
    peer->DropNotifications();
  }
  printf("%d messages in %lu ms; the slowest took %lu ms (type 0x%x)\n", sent,
         GetTickCount() - start, slowMs, slowType);

  // Sane commands bring the pictures back, whatever the messages left behind.
  ShowPicture();
  EXPECT_TRUE(Delivers()) << "the camera stopped delivering (seed " << seed << ")";
}

// Film, screen, missing file, picture, in turn, as a control program may switch them: every
// command is taken, the camera delivers at the end, and the switches leave no thread behind.
TEST_F(SourceSwitches, InTurnLeaveNoThreadBehind) {
  ShowPicture();
  ASSERT_TRUE(Delivers());
  const DWORD before = corva_test::ProcessThreadCount();
  const std::string film = Asset("quadrants.avi"), missing = Asset("missing.avi");
  constexpr int kRounds = 12;
  for (int i = 0; i < kRounds; ++i) {
    Command(PlayFile(film));
    Command(MessageBytes(corva::CTRL_SCREEN_CURSOR, 16));
    Command(PlayFile(missing));
    Command(PlayFile(Asset("bg.jpg")));
    peer->DropNotifications();
  }
  EXPECT_TRUE(Delivers());
  // Pool threads come and go; one per round would be the graph manager's file readers.
  const DWORD after = corva_test::SettledThreadCount(before + kRounds / 2);
  EXPECT_LE(after, before + kRounds / 2) << before << " threads before, " << after << " after";
}

}  // namespace

using FilmCommands = StreamingCamera;

// Rates and seeks a control program may send, sane or not, to a film that plays (with
// sound and without): the host survives each one and the film goes on delivering.
TEST_F(FilmCommands, HostileRatesAndSeeksLeaveTheFilmDelivering) {
  const double rates[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          -1.0,
                          0.0,
                          1e-300,
                          1e300,
                          1000.0,
                          0.001,
                          2.0};
  const int32_t seconds[] = {-1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000), 1, 0};
  for (const char* film : {"sample.avi", "silent.avi"}) {
    SCOPED_TRACE(film);
    Command(PlayFile(Asset(film)));
    for (double rate : rates) {
      Command(MessageBytes(corva::CTRL_SET_RATE, 24).PutDouble(16, rate));
      ASSERT_TRUE(Delivers()) << "rate " << rate;
    }
    for (int32_t s : seconds) {
      Command(MessageBytes(corva::CTRL_SEEK, 20).Put32(16, static_cast<uint32_t>(s)));
      ASSERT_TRUE(Delivers()) << "seek to " << s << " s";
    }
  }
}
