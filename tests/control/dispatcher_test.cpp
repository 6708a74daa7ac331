// The capture pin's dispatcher, driven in-process: messages are written into mailbox A of
// the pin's slot the way the control program writes them, and ProcessControl is called as
// the worker loop calls it. The filter stays stopped, so sources are created but not opened.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/mailbox_layout.h"
#include "player/file_source.h"
#include "sources/camera_imp.h"
#include "sources/feed_imp.h"
#include "sources/screen_imp.h"
#include "filter/source_factory.h"
#include "tests/control/pin_peer.h"
#include "tests/filter/test_source.h"
#include "tests/filter/test_util.h"
#include "tests/support/pin_access.h"

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string KindOf(CStreamImp* source) {
  if (!source) return "none";
  if (dynamic_cast<CFileSource*>(source)) return "file";
  if (dynamic_cast<CScreenImp*>(source)) return "screen";
  if (dynamic_cast<CCameraImp*>(source)) return "camera";
  if (dynamic_cast<CFeedImp*>(source)) return "feed";
  if (dynamic_cast<CTestSource*>(source)) return "test";
  return "other";
}

// Puts test sources behind every selector and counts the sources made.
struct CountingFactory {
  static int s_made;
  static CStreamImp* Create(DWORD selector, CVidStream* pin, HRESULT* phr) {
    ++s_made;
    return TestSourceFactory::Create(selector, pin, phr);
  }
};
int CountingFactory::s_made = 0;

class FactoryScope {
 public:
  explicit FactoryScope(FrameSourceFactory factory) : m_previous(SetFrameSourceFactory(factory)) {
    CountingFactory::s_made = 0;
  }
  ~FactoryScope() { SetFrameSourceFactory(m_previous); }

 private:
  FrameSourceFactory m_previous;
};

MessageBytes Select(uint32_t selector) {
  return MessageBytes(corva::CTRL_SELECT_SOURCE, 20).Put32(16, selector);
}
MessageBytes PlayFile(const std::string& path) {
  return MessageBytes(corva::CTRL_PLAY_FILE, static_cast<uint32_t>(16 + path.size() + 1))
      .PutText(16, path);
}
// Bytes 16 to 19 are not used; they hold garbage here.
MessageBytes Seek(int32_t seconds) {
  return MessageBytes(corva::CTRL_SEEK, 24)
      .Put32(16, 0xDEADBEEF)
      .Put32(20, static_cast<uint32_t>(seconds));
}
MessageBytes Rate(double rate) {
  return MessageBytes(corva::CTRL_SET_RATE, 24).PutDouble(16, rate);
}
MessageBytes Bare(uint32_t type) { return MessageBytes(type, 16); }
MessageBytes FileFit(uint32_t fit, uint32_t mirror) {
  return MessageBytes(corva::CTRL_SET_FILE_FIT, 24).Put32(16, fit).Put32(20, mirror);
}

// A loaded filter, the install directory pointing at the assets, and the control program's
// end of the pin's slot.
class Dispatcher : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, pin());
    const int slot = pin()->Channel().Slot();
    ASSERT_TRUE(corva::IsValidSlot(static_cast<uint32_t>(slot))) << slot;
    peer = std::make_unique<ControlPeer>(slot);
    ASSERT_TRUE(peer->Ok());
    peer->DropNotifications();
  }

  CVidStream* pin() const { return f.pin(); }
  HRESULT Process(const MessageBytes& msg) {
    EXPECT_TRUE(peer->Send(msg)) << "mailbox A still full";
    const HRESULT hr = pin()->ProcessControl();
    EXPECT_FALSE(peer->CommandPending()) << "the message was not taken";
    return hr;
  }
  // What a refused message must leave alone.
  struct Snapshot {
    CStreamImp* source;
    DWORD selector;
    std::string playFile;
    REFERENCE_TIME syncPos, duration;
    int made;
  };
  Snapshot Take() const {
    return {pin()->ShownSource(),      Inside(pin()).m_nSource,    Inside(pin()).m_szPlayFile,
            Inside(pin()).m_rtSyncPos, Inside(pin()).m_rtDuration, CountingFactory::s_made};
  }
  void ExpectUnchanged(const Snapshot& s) const {
    EXPECT_EQ(s.source, pin()->ShownSource());
    EXPECT_EQ(s.selector, Inside(pin()).m_nSource);
    EXPECT_EQ(s.playFile, Inside(pin()).m_szPlayFile);
    EXPECT_EQ(s.syncPos, Inside(pin()).m_rtSyncPos);
    EXPECT_EQ(s.duration, Inside(pin()).m_rtDuration);
    EXPECT_EQ(s.made, CountingFactory::s_made);
  }

  InstallValue install{AssetsDir()};
  LoadedFilter f;
  std::unique_ptr<ControlPeer> peer;
};

// ---- CTRL_SELECT_SOURCE ---------------------------------------------------------------

struct SelectRow {
  uint32_t selector;
  const char* kind;
};

class SelectSource : public Dispatcher, public testing::WithParamInterface<SelectRow> {};

TEST_P(SelectSource, CreatesTheSourceTheSelectorNames) {
  const SelectRow& row = GetParam();
  EXPECT_HR(S_OK, Process(Select(row.selector)));
  EXPECT_EQ(row.selector, Inside(pin()).m_nSource);
  EXPECT_EQ(row.kind, KindOf(pin()->ShownSource()));
}

// Wine has no capture driver: a camera selector gets the error picture in its place.
INSTANTIATE_TEST_SUITE_P(Selectors, SelectSource,
                         testing::Values(SelectRow{0, "file"}, SelectRow{9, "file"},
                                         SelectRow{256, "file"}, SelectRow{0x10000, "screen"},
                                         SelectRow{10, "none"}, SelectRow{255, "none"},
                                         SelectRow{0x20000, "none"},
                                         SelectRow{0xFFFFFFFF, "none"}));

TEST_F(Dispatcher, TheSameCameraAgainKeepsItsSourceAnyOtherSelectionMakesANewOne) {
  FactoryScope factory(CountingFactory::Create);
  const struct {
    uint32_t selector;
    int made;
  } steps[] = {{3, 1}, {3, 1}, {4, 2}, {256, 3}, {256, 4}, {0x10000, 5}, {0x10000, 6}, {4, 7}};
  for (const auto& step : steps) {
    EXPECT_HR(S_OK, Process(Select(step.selector)));
    EXPECT_EQ(step.made, CountingFactory::s_made) << "selector " << step.selector;
    EXPECT_EQ(step.selector, Inside(pin()).m_nSource);
  }
}

// ---- CTRL_SELECT_FEED -----------------------------------------------------------------

MessageBytes SelectFeed(const std::string& name) {
  return MessageBytes(corva::CTRL_SELECT_FEED, static_cast<uint32_t>(16 + name.size() + 1))
      .PutText(16, name);
}

TEST_F(Dispatcher, AFeedIsChosenByItsNameAndReportedAsAFeed) {
  const struct {
    std::string name;
    HRESULT hr;
    const char* shown;  // the feed after the message
  } steps[] = {
      {"game", S_OK, "game"},
      {"", S_OK, "default"},
      {"cam-2.x_y", S_OK, "cam-2.x_y"},
      // Names that could not name a feed change nothing.
      {"Global\\x", E_INVALIDARG, "cam-2.x_y"},
      {"a b", E_INVALIDARG, "cam-2.x_y"},
      {std::string(33, 'n'), E_INVALIDARG, "cam-2.x_y"},
  };
  for (const auto& step : steps) {
    const Snapshot before = Take();
    EXPECT_HR(step.hr, Process(SelectFeed(step.name))) << step.name;
    if (FAILED(step.hr)) ExpectUnchanged(before);
    EXPECT_EQ(corva::SOURCE_FEED, Inside(pin()).m_nSource) << step.name;
    EXPECT_EQ("feed", KindOf(pin()->ShownSource())) << step.name;
    EXPECT_STREQ(step.shown, Inside(pin()).m_szFeedName) << step.name;
    const corva::StateReport r = pin()->BuildState();
    EXPECT_EQ(corva::STATE_SOURCE_FEED, r.source) << step.name;
    EXPECT_STREQ(step.shown, r.path) << step.name;
    EXPECT_EQ(corva::STATE_FALLBACK_FEED_WAITING, r.fallback) << step.name;
  }
  // The selector alone shows the feed named last.
  EXPECT_HR(S_OK, Process(Select(corva::SOURCE_SCREEN)));
  EXPECT_HR(S_OK, Process(Select(corva::SOURCE_FEED)));
  EXPECT_EQ("feed", KindOf(pin()->ShownSource()));
  EXPECT_STREQ("cam-2.x_y", Inside(pin()).m_szFeedName);
}

// ---- CTRL_PLAY_FILE -------------------------------------------------------------------

struct PathRow {
  const char* name;
  std::string bytes;  // the payload from offset 16, as many bytes as cbSize covers
  std::string after;  // bytes in the mailbox after the message
  std::string expected;
};

std::vector<PathRow> PathRows() {
  const std::string a255(255, 'a'), a254(254, 'a'), a300(300, 'a');
  const bool dbcs = IsDBCSLeadByte(0x81) != FALSE;
  return {
      {"Plain", std::string("C:\\films\\holiday.avi\0", 21), "", "C:\\films\\holiday.avi"},
      {"StopsAtItsZero", std::string("a.avi\0junk\0", 11), "", "a.avi"},
      {"EndsAtCbSizeWithoutAZero", "noterm.avi", "XYZXYZ", "noterm.avi"},
      {"Of300BytesKeeps255", a300 + std::string(1, '\0'), "", a255},
      // A double-byte character is kept whole or not at all.
      {"NoHalfCharacterAtTheEnd", a254 + "\x81\x40" + std::string(1, '\0'), "",
       dbcs ? a254 : a254 + "\x81"},
  };
}

class PlayFilePath : public Dispatcher, public testing::WithParamInterface<PathRow> {};

TEST_P(PlayFilePath, BecomesThePlayFileOfANewFileSource) {
  const PathRow& row = GetParam();
  memset(Inside(pin()).m_szPlayFile, 'X', sizeof(Inside(pin()).m_szPlayFile) - 1);
  Inside(pin()).m_rtSyncPos = 777;
  Inside(pin()).m_rtDuration = 999;
  peer->Scribble('Q');
  const uint32_t cbSize = static_cast<uint32_t>(16 + row.bytes.size());
  MessageBytes msg(corva::CTRL_PLAY_FILE, cbSize);
  msg.PutBytes(16, row.bytes.data(), row.bytes.size())
      .PutBytes(cbSize, row.after.data(), row.after.size());
  ASSERT_TRUE(peer->Send(msg));
  EXPECT_HR(S_OK, pin()->ProcessControl());

  EXPECT_EQ(row.expected, Inside(pin()).m_szPlayFile);
  for (size_t i = row.expected.size(); i < sizeof(Inside(pin()).m_szPlayFile); ++i)
    ASSERT_EQ('\0', Inside(pin()).m_szPlayFile[i]) << "byte " << i;
  EXPECT_EQ(corva::SOURCE_FILE, Inside(pin()).m_nSource);
  EXPECT_EQ("file", KindOf(pin()->ShownSource()));
  EXPECT_EQ(0, Inside(pin()).m_rtSyncPos);
  // Not opened while the filter is stopped: no duration yet.
  EXPECT_EQ(0, Inside(pin()).m_rtDuration);
}

INSTANTIATE_TEST_SUITE_P(Paths, PlayFilePath, testing::ValuesIn(PathRows()),
                         [](const testing::TestParamInfo<PathRow>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Dispatcher, AnEmptyPathPlaysTheBackgroundPicture) {
  ASSERT_NE(nullptr, pin()->BackgroundPicture());
  EXPECT_EQ(Asset("BG.jpg"), pin()->BackgroundPicture());
  EXPECT_HR(S_OK, Process(PlayFile("")));
  EXPECT_EQ(Asset("BG.jpg"), Inside(pin()).m_szPlayFile);
  EXPECT_EQ("file", KindOf(pin()->ShownSource()));
}

// The empty play file names the start-up picture built into the module: nothing is looked
// up in the host's current directory.
TEST(DispatcherWithoutInstallDirectory, AnEmptyPathPlaysAnEmptyPath) {
  InstallValue none("");
  LoadedFilter f;
  ASSERT_NE(nullptr, f.pin());
  EXPECT_EQ(nullptr, f.pin()->BackgroundPicture());
  EXPECT_STREQ("", Inside(f.pin()).m_szPlayFile);
  ControlPeer peer(f.pin()->Channel().Slot());
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.Send(PlayFile("")));
  EXPECT_HR(S_OK, f.pin()->ProcessControl());
  EXPECT_STREQ("", Inside(f.pin()).m_szPlayFile);
  EXPECT_EQ("file", KindOf(f.pin()->ShownSource()));
}

// Both bitnesses install into one directory; a value written by a program of the other
// bitness lies only in that bitness's registry view, and is found there.
class InstallView : public testing::TestWithParam<InstallValue::View> {};

TEST_P(InstallView, TheInstallDirectoryIsFoundInEitherView) {
  InstallValue value(AssetsDir(), GetParam());
  LoadedFilter f;
  ASSERT_NE(nullptr, f.pin());
  ASSERT_NE(nullptr, f.pin()->BackgroundPicture());
  EXPECT_EQ(Asset("BG.jpg"), f.pin()->BackgroundPicture());
  EXPECT_EQ(Asset("bg.jpg"), Inside(f.pin()).m_szPlayFile);
}

INSTANTIATE_TEST_SUITE_P(Views, InstallView,
                         testing::Values(InstallValue::View::kOwn, InstallValue::View::kOther),
                         [](const testing::TestParamInfo<InstallValue::View>& info) {
                           return std::string(info.param == InstallValue::View::kOwn ? "Own"
                                                                                     : "Other");
                         });

// ---- CTRL_SET_RATE, CTRL_SEEK ---------------------------------------------------------

TEST_F(Dispatcher, SeekAndRateReachOnlyAFileSource) {
  // The loaded pin's source is a test source behind SOURCE_FILE: not a file source.
  ASSERT_EQ(corva::SOURCE_FILE, Inside(pin()).m_nSource);
  Inside(pin()).m_rtSyncPos = 4242;
  EXPECT_HR(S_OK, Process(Seek(90)));
  EXPECT_HR(S_OK, Process(Rate(2.0)));
  EXPECT_EQ(4242, Inside(pin()).m_rtSyncPos);
  ASSERT_HR(S_OK, Process(Select(corva::SOURCE_SCREEN)));
  EXPECT_EQ(0, Inside(pin()).m_rtSyncPos) << "a new source starts its own bookkeeping";
  Inside(pin()).m_rtSyncPos = 4242;
  EXPECT_HR(S_OK, Process(Seek(90)));
  EXPECT_EQ(4242, Inside(pin()).m_rtSyncPos);

  // A file source that is not open yet has no graph to seek: its player's answer comes back.
  ASSERT_HR(S_OK, Process(PlayFile(Asset("quadrants.avi"))));
  const struct {
    int32_t seconds;
    REFERENCE_TIME pos;
  } seeks[] = {{90, 900000000},
               {-1, -10000000},
               {INT_MAX, 21474836470000000LL},
               {INT_MIN, -21474836480000000LL}};
  for (const auto& s : seeks) {
    EXPECT_HR(E_NOINTERFACE, Process(Seek(s.seconds))) << s.seconds;
    EXPECT_EQ(s.pos, Inside(pin()).m_rtSyncPos) << s.seconds;
  }
  EXPECT_HR(S_OK, Process(Rate(0.5)));
}

// ---- CTRL_PAUSE, CTRL_STOP ------------------------------------------------------------

TEST_F(Dispatcher, PauseAndStopGoToTheCurrentSourceWhateverItsKind) {
  FactoryScope factory(CountingFactory::Create);
  ASSERT_HR(S_OK, Process(Select(5)));
  CTestSource* source = TestSourceFactory::s_last;
  ASSERT_EQ(source, pin()->ShownSource());
  EXPECT_HR(S_OK, Process(Bare(corva::CTRL_PAUSE)));
  EXPECT_HR(S_OK, Process(Bare(corva::CTRL_STOP)));
  EXPECT_HR(S_OK, Process(Bare(corva::CTRL_PAUSE)));
  EXPECT_EQ((std::vector<std::string>{"Pause", "Stop", "Pause"}), source->Calls());
}

TEST_F(Dispatcher, PauseAndStopWithoutASourceDoNothing) {
  ASSERT_HR(S_OK, Process(Select(10)));
  ASSERT_EQ(nullptr, pin()->ShownSource());
  EXPECT_HR(S_OK, Process(Bare(corva::CTRL_PAUSE)));
  EXPECT_HR(S_OK, Process(Bare(corva::CTRL_STOP)));
  EXPECT_EQ(nullptr, pin()->ShownSource());
}

// ---- CTRL_SET_FILE_FIT ---------------------------------------------------------------

TEST_F(Dispatcher, FileFitReachesTheSourceEveryLaterSourceAndTheStateReport) {
  FactoryScope factory(CountingFactory::Create);
  ASSERT_HR(S_OK, Process(Select(corva::SOURCE_SCREEN)));
  CTestSource* screen = TestSourceFactory::s_last;
  EXPECT_EQ(corva::FILE_FIT_STRETCH, screen->m_nFileFit) << "a new source gets the default";
  EXPECT_HR(S_OK, Process(FileFit(corva::FILE_FIT_BARS, 1)));
  EXPECT_EQ(corva::FILE_FIT_BARS, screen->m_nFileFit);
  EXPECT_TRUE(screen->m_bMirror);
  corva::StateReport r = pin()->BuildState();
  EXPECT_EQ(corva::FILE_FIT_BARS, r.fit);
  EXPECT_EQ(corva::STATE_FLAG_MIRROR, r.flags & corva::STATE_FLAG_MIRROR);

  const int made = CountingFactory::s_made;
  ASSERT_HR(S_OK, Process(PlayFile(Asset("quadrants.avi"))));
  ASSERT_EQ(made + 1, CountingFactory::s_made);
  CTestSource* file = TestSourceFactory::s_last;
  EXPECT_EQ(corva::FILE_FIT_BARS, file->m_nFileFit);
  EXPECT_TRUE(file->m_bMirror);

  EXPECT_HR(S_OK, Process(FileFit(corva::FILE_FIT_FILL, 0)));
  EXPECT_EQ(corva::FILE_FIT_FILL, file->m_nFileFit);
  EXPECT_FALSE(file->m_bMirror);
  r = pin()->BuildState();
  EXPECT_EQ(corva::FILE_FIT_FILL, r.fit);
  EXPECT_EQ(0u, r.flags & corva::STATE_FLAG_MIRROR);

  // A fit this camera does not know is the default.
  EXPECT_HR(S_OK, Process(FileFit(7, 0)));
  EXPECT_EQ(corva::FILE_FIT_STRETCH, file->m_nFileFit);
  EXPECT_EQ(corva::FILE_FIT_STRETCH, pin()->BuildState().fit);
}

// Every command of the catalogue that the codec decodes has its handler in the pin: a row
// added to the catalogue alone would have its messages refused.
TEST(DispatcherCatalogue, EveryCommandOfTheCatalogueHasAHandler) {
  ASSERT_GT(corva::kCommandKindCount, 0u);
  for (size_t i = 0; i < corva::kCommandKindCount; ++i) {
    const corva::CommandKind& kind = corva::kCommandKinds[i];
    EXPECT_TRUE(CVidStream::HandlesCommand(kind.type)) << kind.name;
    EXPECT_NE(0u, corva::MinCommandSize(kind.type)) << kind.name;
  }
  EXPECT_FALSE(CVidStream::HandlesCommand(corva::NOTIFY_STATE));
}

// ---- Messages that are refused --------------------------------------------------------

class RefusedType : public Dispatcher, public testing::WithParamInterface<uint32_t> {};

TEST_P(RefusedType, AnswersInvalidArgAndDoesNothingElse) {
  FactoryScope factory(CountingFactory::Create);
  // A payload that would act if it were read as one of the catalogue's.
  MessageBytes msg(GetParam(), 64);
  msg.Put32(16, corva::SOURCE_SCREEN).PutText(20, "C:\\x.avi");
  const Snapshot before = Take();
  EXPECT_HR(E_INVALIDARG, Process(msg));
  ExpectUnchanged(before);
  // The mailbox is free for the next message, which is carried out.
  EXPECT_HR(S_OK, Process(Select(7)));
  EXPECT_EQ(7u, Inside(pin()).m_nSource);
}

INSTANTIATE_TEST_SUITE_P(Types, RefusedType,
                         testing::Values(0x2u, 0x3u, 0x101u, corva::NOTIFY_HOST,
                                         corva::NOTIFY_COMPLETE, 0x800u, 0x1000u, 0x8000u, 0x10001u,
                                         0x80000u, 0x80000000u, 0xFFFFFFFFu));

struct ShortRow {
  const char* name;
  uint32_t type;
  uint32_t cbSize;
};

class ShortMessage : public Dispatcher, public testing::WithParamInterface<ShortRow> {};

// The bytes past cbSize hold a payload that would act: none of it may be read.
TEST_P(ShortMessage, IsRefusedWithoutReadingPastItsSize) {
  FactoryScope factory(CountingFactory::Create);
  const ShortRow& row = GetParam();
  MessageBytes msg(row.type, row.cbSize, 64);
  msg.Put32(16, corva::SOURCE_SCREEN).Put32(20, 90).Put32(24, 100).Put32(28, 100).Put32(32, 200);
  if (row.type == corva::CTRL_SET_RATE) msg.PutDouble(16, 2.0);
  peer->SendRaw(msg);
  Inside(pin()).m_rtSyncPos = 4242;
  const Snapshot before = Take();
  EXPECT_HR(E_INVALIDARG, pin()->ProcessControl());
  EXPECT_FALSE(peer->CommandPending());
  ExpectUnchanged(before);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ShortMessage,
    testing::Values(ShortRow{"SelectSource", corva::CTRL_SELECT_SOURCE, 19},
                    ShortRow{"SelectSourceBare", corva::CTRL_SELECT_SOURCE, 16},
                    ShortRow{"PlayFile", corva::CTRL_PLAY_FILE, 16},
                    ShortRow{"SetRate", corva::CTRL_SET_RATE, 23},
                    ShortRow{"Seek", corva::CTRL_SEEK, 23},
                    ShortRow{"SeekUnusedFieldOnly", corva::CTRL_SEEK, 20},
                    ShortRow{"ScreenWindow", corva::CTRL_SCREEN_WINDOW, 23},
                    ShortRow{"ScreenWindowFitOnly", corva::CTRL_SCREEN_WINDOW, 20},
                    ShortRow{"ScreenRect", corva::CTRL_SCREEN_RECT, 35},
                    ShortRow{"ScreenRectFitOnly", corva::CTRL_SCREEN_RECT, 20}),
    [](const testing::TestParamInfo<ShortRow>& info) { return std::string(info.param.name); });

class BadFrame : public Dispatcher, public testing::WithParamInterface<uint32_t> {};

// A size outside 16 to 512 is dropped by the channel: nothing is received or done.
TEST_P(BadFrame, IsDroppedUnread) {
  FactoryScope factory(CountingFactory::Create);
  MessageBytes msg(corva::CTRL_SELECT_SOURCE, GetParam(), 512);
  msg.Put32(16, corva::SOURCE_SCREEN);
  peer->SendRaw(msg);
  const Snapshot before = Take();
  const DWORD rejected = pin()->Channel().RejectedCount();
  EXPECT_HR(S_OK, pin()->ProcessControl());
  EXPECT_FALSE(peer->CommandPending());
  EXPECT_EQ(rejected + 1, pin()->Channel().RejectedCount());
  ExpectUnchanged(before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BadFrame, testing::Values(0u, 4u, 15u, 513u, 4096u, 0xFFFFFFFFu));

TEST_F(Dispatcher, AnEmptyMailboxChangesNothing) {
  peer->Scribble(0x01);  // a full message in all but the type word
  const Snapshot before = Take();
  EXPECT_HR(S_OK, pin()->ProcessControl());
  ExpectUnchanged(before);
}

// ---- Notifications --------------------------------------------------------------------

TEST_F(Dispatcher, NotificationsLeaveOneAtATimeWhenTheControlProgramHasTakenTheLast) {
  std::vector<uint8_t> msg;
  EXPECT_FALSE(peer->Receive(&msg)) << "nothing leaves before the loop turns";
  Inside(pin()).m_rtDuration = 123456789;
  EXPECT_HR(S_OK, pin()->PostNotify(corva::NOTIFY_COMPLETE));
  EXPECT_EQ(123456789, Inside(pin()).m_rtSyncPos);

  pin()->ProcessControl();
  pin()->ProcessControl();  // mailbox B is still full: the second waits
  ASSERT_TRUE(peer->Receive(&msg));
  // The host notification, queued when the pin was made.
  corva::CTRLMSG h{};
  ASSERT_TRUE(corva::ReadHeader(msg.data(), msg.size(), &h));
  EXPECT_EQ(corva::NOTIFY_HOST, h.dwType);
  ASSERT_EQ(272u, h.cbSize);
  ASSERT_EQ(272u, msg.size());
  EXPECT_EQ(static_cast<uint32_t>(pin()->Channel().Slot()), h.nSlot);
  char host[256] = {};
  GetModuleFileNameA(nullptr, host, 255);
  const std::string path(reinterpret_cast<const char*>(&msg[16]));
  EXPECT_EQ(host, path);
  for (size_t i = 16 + path.size(); i < msg.size(); ++i) ASSERT_EQ(0, msg[i]) << "byte " << i;
  EXPECT_FALSE(peer->Receive(&msg));

  pin()->ProcessControl();
  ASSERT_TRUE(peer->Receive(&msg));
  ASSERT_TRUE(corva::ReadHeader(msg.data(), msg.size(), &h));
  EXPECT_EQ(corva::NOTIFY_COMPLETE, h.dwType);
  EXPECT_EQ(16u, h.cbSize);
  EXPECT_EQ(16u, msg.size());
  pin()->ProcessControl();
  EXPECT_FALSE(peer->Receive(&msg));

  EXPECT_HR(S_FALSE, pin()->PostNotify(0x1234));
  EXPECT_HR(S_FALSE, pin()->PostNotify(0));
}

TEST(DispatcherTwoPins, EachPinHasItsOwnSlotAndIsCommandedThroughIt) {
  InstallValue install(AssetsDir());
  LoadedFilter first, second;
  ASSERT_NE(nullptr, first.pin());
  ASSERT_NE(nullptr, second.pin());
  const int a = first.pin()->Channel().Slot(), b = second.pin()->Channel().Slot();
  ASSERT_TRUE(corva::IsValidSlot(static_cast<uint32_t>(a)));
  ASSERT_TRUE(corva::IsValidSlot(static_cast<uint32_t>(b)));
  EXPECT_NE(a, b);
  ControlPeer peer(b);
  ASSERT_TRUE(peer.Send(Select(corva::SOURCE_SCREEN)));
  first.pin()->ProcessControl();
  EXPECT_EQ(corva::SOURCE_FILE, first.pin()->SourceSelector());
  second.pin()->ProcessControl();
  EXPECT_EQ(corva::SOURCE_SCREEN, second.pin()->SourceSelector());
}

// ---- Random messages ------------------------------------------------------------------

// Types, sizes and payloads at random through the real channel; sizes cluster around the
// ones each type needs. Nothing may crash, throw or leave the play file unterminated, and
// the answer must agree with the codec's verdict on the bytes.
TEST_F(Dispatcher, RandomMessagesThroughTheMailbox) {
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  const uint32_t types[] = {
      corva::CTRL_SELECT_SOURCE, corva::CTRL_PLAY_FILE,     corva::CTRL_SET_RATE,
      corva::CTRL_SEEK,          corva::CTRL_PAUSE,         corva::CTRL_STOP,
      corva::CTRL_SCREEN_CURSOR, corva::CTRL_SCREEN_WINDOW, corva::CTRL_SCREEN_RECT,
      corva::NOTIFY_HOST,        corva::NOTIFY_COMPLETE,    0x800};
  // Path-like text, with zeros, backslashes and a lead byte of the double-byte code pages.
  const uint8_t kPathBytes[] = {0, '\\', 'a', 'Z', ':', '.', 0x81, 0x40};
  const uint32_t selectors[] = {0, 1, 9, 10, 255, 256, 257, 0x10000, 0x20000, 0xFFFFFFFF};
  int handled = 0, refused = 0, dropped = 0;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t type = rng() % 16 == 0 ? rng() : types[rng() % (sizeof(types) / 4)];
    uint32_t need = corva::MinCommandSize(type);
    if (need == 0) need = 16;
    uint32_t cbSize;
    switch (rng() % 8) {
      case 0:
        cbSize = rng() % 600;
        break;
      case 1:
        cbSize = rng();
        break;
      case 2:
        cbSize = 16 + rng() % 497;
        break;
      default:
        cbSize = need + rng() % 9 - 4;
        break;
    }
    MessageBytes msg(type, cbSize, 512);
    for (size_t b = 16; b < 512; ++b) {
      const uint8_t byte = rng() % 4 ? kPathBytes[rng() % sizeof(kPathBytes)] : rng() % 256;
      msg.PutBytes(b, &byte, 1);
    }
    if (type == corva::CTRL_SELECT_SOURCE && rng() % 2)
      msg.Put32(16, selectors[rng() % (sizeof(selectors) / 4)]);
    if (type == corva::CTRL_SCREEN_WINDOW || type == corva::CTRL_SCREEN_RECT)
      msg.Put32(16, rng() % 4);

    const bool framed = cbSize >= 16 && cbSize <= 512 && type != 0;
    if (framed)
      ASSERT_TRUE(peer->Send(msg)) << "message " << i;
    else
      peer->SendRaw(msg);
    const HRESULT hr = pin()->ProcessControl();
    ASSERT_FALSE(peer->CommandPending()) << "message " << i;
    ASSERT_EQ('\0', Inside(pin()).m_szPlayFile[255]);
    const corva::DecodeStatus verdict = corva::DecodeCommand(msg.Bytes().data(), 512, nullptr);
    if (!framed) {
      ASSERT_HR(S_OK, hr) << "message " << i;
      ++dropped;
    } else if (verdict != corva::DecodeStatus::kOk) {
      ASSERT_HR(E_INVALIDARG, hr) << "message " << i << ": " << corva::DecodeStatusName(verdict);
      ++refused;
    } else {
      ASSERT_TRUE(hr != E_INVALIDARG && hr != E_UNEXPECTED)
          << "message " << i << " type " << type << ": " << Hr{hr};
      ++handled;
    }
  }
  printf("seed %u: %d handled, %d refused, %d dropped by the channel\n", seed, handled, refused,
         dropped);
  EXPECT_GT(handled, 1000);
  EXPECT_GT(refused, 300);
}

// ---- Play-position bookkeeping --------------------------------------------------------

struct PositionRow {
  const char* name;
  REFERENCE_TIME seek;        // where the file is put
  REFERENCE_TIME syncBehind;  // m_rtSyncPos = position - syncBehind (ignored with syncZero)
  bool syncZero;
  bool atEnd;  // m_rtDuration = position
  bool taken;
};

class PositionBookkeeping : public Dispatcher, public testing::WithParamInterface<PositionRow> {};

TEST_P(PositionBookkeeping, FollowsThePositionInStepsOfMoreThanHalfASecond) {
  const PositionRow& row = GetParam();
  ASSERT_HR(S_OK, Process(PlayFile(Asset("quadrants.avi"))));
  auto* file = dynamic_cast<CFileSource*>(pin()->ShownSource());
  ASSERT_NE(nullptr, file);
  ASSERT_HR(S_OK, file->Open());
  ASSERT_HR(S_OK, file->m_player.SetPosition(row.seek));
  LONGLONG pos = -1;
  ASSERT_HR(S_OK, file->m_player.GetPosition(&pos));
  ASSERT_NEAR(static_cast<double>(row.seek), static_cast<double>(pos), 700000.0);

  LONGLONG duration = 0;
  file->m_player.GetDuration(&duration);
  Inside(pin()).m_rtDuration = row.atEnd ? pos : duration;
  const REFERENCE_TIME sync = row.syncZero ? 0 : pos - row.syncBehind;
  Inside(pin()).m_rtSyncPos = sync;
  EXPECT_HR(S_OK, pin()->PostNotify(corva::NOTIFY_POSITION));
  EXPECT_EQ(row.taken ? pos : sync, Inside(pin()).m_rtSyncPos);
  file->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PositionBookkeeping,
    testing::Values(PositionRow{"FourTenthsAhead", 12000000, 4000000, false, false, false},
                    PositionRow{"HalfASecondAhead", 12000000, 5000000, false, false, false},
                    PositionRow{"SixTenthsAhead", 12000000, 6000000, false, false, true},
                    PositionRow{"FourTenthsBehind", 3000000, -4000000, false, false, false},
                    PositionRow{"SixTenthsBehind", 3000000, -6000000, false, false, true},
                    PositionRow{"NothingTakenYet", 3000000, 0, true, false, true},
                    // Reaching the end is left to the end report, which the worker loop
                    // makes only while the position taken differs from the duration.
                    PositionRow{"TheEndIsReached", 12000000, 1000000, false, true, false},
                    PositionRow{"TheEndIsReachedFarAhead", 12000000, 9000000, false, true, false},
                    PositionRow{"TheEndIsReachedFirst", 12000000, 0, true, true, false},
                    PositionRow{"TheEndWasReported", 12000000, 0, false, true, false}),
    [](const testing::TestParamInfo<PositionRow>& info) { return std::string(info.param.name); });

// A seek is made while the file's graph is stopped: here a seek in an active graph of a file
// with sound leaves the graph's next Stop hanging.
TEST_F(Dispatcher, StopRewindsAnOpenFileAndTheBookkeepingTakesTheJumpBack) {
  ASSERT_HR(S_OK, Process(PlayFile(Asset("quadrants.avi"))));
  auto* file = dynamic_cast<CFileSource*>(pin()->ShownSource());
  ASSERT_NE(nullptr, file);
  ASSERT_HR(S_OK, file->Open());
  ASSERT_HR(S_OK, Process(Seek(1)));
  EXPECT_EQ(10000000, Inside(pin()).m_rtSyncPos);
  ASSERT_HR(S_OK, Process(Bare(corva::CTRL_PAUSE)));  // a stopped file plays on a pause
  ASSERT_EQ(CPrivateGraph::Running, file->m_player.State());
  EXPECT_HR(S_OK, Process(Bare(corva::CTRL_STOP)));
  EXPECT_EQ(CPrivateGraph::Stopped, file->m_player.State());
  LONGLONG pos = -1;
  ASSERT_HR(S_OK, file->m_player.GetPosition(&pos));
  EXPECT_LT(pos, 1000000);
  EXPECT_EQ(pos, Inside(pin()).m_rtSyncPos);
  file->Close();
}

}  // namespace
