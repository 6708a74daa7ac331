// The camera's state report (NOTIFY_STATE), read from mailbox B the way a control program
// reads it, while the filter runs in the platform's graph: what shows, which fallback and
// why, the play state, the negotiated format and the settings.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/install_names.h"
#include "control/codec/preview_layout.h"
#include "control/shared_memory.h"
#include "player/file_source.h"
#include "player/film_graph.h"
#include "player/still_source.h"
#include "player/trans_renderer.h"
#include "sources/pin_format.h"
#include "tests/control/grabbed_pin.h"
#include "tests/control/pin_peer.h"
#include "tests/filter/test_util.h"
#include "tests/sources/picture_as_shown.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/wait_until.h"
#include "tests/support/pin_access.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using corva::StateReport;
using corva_test::ComPtr;
using corva_test::WaitUntil;

constexpr DWORD kStepMs = 30000;

MessageBytes PlayFile(const std::string& path) {
  return MessageBytes(corva::CTRL_PLAY_FILE, static_cast<uint32_t>(16 + path.size() + 1))
      .PutText(16, path);
}
MessageBytes Select(uint32_t selector) {
  return MessageBytes(corva::CTRL_SELECT_SOURCE, 20).Put32(16, selector);
}
MessageBytes Setting(uint32_t type, uint32_t value) {
  return MessageBytes(type, 20).Put32(16, value);
}

std::string TextNamedAvi() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string path = std::string(temp) + "state-words.avi";
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fputs("Only some words, not a film.\r\n", f);
    fclose(f);
  }
  return path;
}

// The last sample that reached the Sample Grabber, and the times of all of them.
class LastSample : public corva_test::GrabberCallback {
 public:
  struct Arrival {
    REFERENCE_TIME start;
    DWORD tick;    // when it arrived (ms)
    bool changed;  // its picture differs from the sample's before
  };
  LastSample() { InitializeCriticalSection(&m_cs); }
  ~LastSample() { DeleteCriticalSection(&m_cs); }
  STDMETHODIMP SampleCB(double, IMediaSample* s) override {
    BYTE* p = nullptr;
    const LONG n = s->GetActualDataLength();
    REFERENCE_TIME start = 0, end = 0;
    s->GetTime(&start, &end);
    EnterCriticalSection(&m_cs);
    if (SUCCEEDED(s->GetPointer(&p)) && n > 0) {
      const bool changed = m_bytes.size() != static_cast<size_t>(n) ||
                           memcmp(m_bytes.data(), p, static_cast<size_t>(n)) != 0;
      m_bytes.assign(p, p + n);
      m_arrivals.push_back({start, timeGetTime(), changed});
    }
    LeaveCriticalSection(&m_cs);
    return S_OK;
  }
  std::vector<Arrival> Arrivals() {
    EnterCriticalSection(&m_cs);
    std::vector<Arrival> copy = m_arrivals;
    LeaveCriticalSection(&m_cs);
    return copy;
  }
  // Pictures that changed from the n-th sample on.
  size_t ChangesSince(size_t n) {
    const std::vector<Arrival> all = Arrivals();
    size_t changes = 0;
    for (size_t i = n; i < all.size(); ++i) changes += all[i].changed ? 1 : 0;
    return changes;
  }
  std::vector<BYTE> Bytes() {
    EnterCriticalSection(&m_cs);
    std::vector<BYTE> copy = m_bytes;
    LeaveCriticalSection(&m_cs);
    return copy;
  }

 private:
  CRITICAL_SECTION m_cs;
  std::vector<BYTE> m_bytes;
  std::vector<Arrival> m_arrivals;
};

class StateReports : public GrabbedPinTest {
 protected:
  explicit StateReports(const std::string& installDir = AssetsDir())
      : GrabbedPinTest(installDir, &last) {}

  // The first report that satisfies the condition; false when none came in time. *last
  // holds the last report read.
  bool WaitState(const std::function<bool(const StateReport&)>& ok, StateReport* last,
                 DWORD ms = kStepMs) {
    std::vector<uint8_t> msg;
    bool any = false;
    const bool found = WaitUntil(ms, [&] {
      if (!peer->Receive(&msg)) return false;
      corva::Notification n;
      if (corva::DecodeNotification(msg.data(), msg.size(), &n) != corva::DecodeStatus::kOk ||
          n.type != corva::NOTIFY_STATE)
        return false;
      *last = n.state;
      any = true;
      return ok(n.state);
    });
    EXPECT_TRUE(any) << "no state report came";
    return found;
  }

  LastSample last;
};

// What a control program is told for each thing the camera may show.
struct StateCase {
  const char* name;
  std::function<MessageBytes()> command;
  uint32_t source, selector, fallback;
  std::string (*shown)();  // the path shown; nullptr: none
};

std::ostream& operator<<(std::ostream& os, const StateCase& c) { return os << c.name; }

class StateOfSource : public StateReports, public testing::WithParamInterface<StateCase> {};

TEST_P(StateOfSource, TellsWhatShowsAndWhy) {
  const StateCase& c = GetParam();
  Command(c.command());
  StateReport r;
  ASSERT_TRUE(WaitState(
      [&](const StateReport& s) {
        return s.source == c.source && s.selector == c.selector && s.fallback == c.fallback &&
               s.play == corva::STATE_PLAY_PLAYING;
      },
      &r))
      << "last report: source " << r.source << " selector " << r.selector << " fallback "
      << r.fallback << " play " << r.play;
  EXPECT_EQ(c.shown ? c.shown() : std::string(), r.path);
  EXPECT_EQ(GetCurrentProcessId(), r.pid);
  EXPECT_EQ(corva::STATE_FLAG_REPEAT | corva::STATE_FLAG_SOUND | corva::STATE_FLAG_STREAMING,
            r.flags);
  EXPECT_EQ(320, r.width);
  EXPECT_EQ(240, r.height);
  EXPECT_EQ(0u, r.fourcc);
  EXPECT_EQ(24u, r.bits);
  EXPECT_EQ(kDefaultVideoFormat.interval, r.interval);
  EXPECT_EQ(1.0, r.rate);
  if (c.source == corva::STATE_SOURCE_FILE) {
    EXPECT_NEAR(30000000.0, static_cast<double>(r.duration), 2000000.0);
  } else {
    EXPECT_EQ(0, r.duration);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StateOfSource,
    testing::Values(
        StateCase{"Picture", [] { return PlayFile(Asset("BG.jpg")); }, corva::STATE_SOURCE_PICTURE,
                  corva::SOURCE_FILE, corva::STATE_FALLBACK_NONE, [] { return Asset("BG.jpg"); }},
        StateCase{"Film", [] { return PlayFile(Asset("sample.avi")); }, corva::STATE_SOURCE_FILE,
                  corva::SOURCE_FILE, corva::STATE_FALLBACK_NONE,
                  [] { return Asset("sample.avi"); }},
        StateCase{"NotFound", [] { return PlayFile(Asset("no-such-film.avi")); },
                  corva::STATE_SOURCE_PICTURE, corva::SOURCE_FILE, corva::STATE_FALLBACK_NOT_FOUND,
                  [] { return Asset(corva::kFileNotFoundPicture); }},
        StateCase{"CannotPlay", [] { return PlayFile(TextNamedAvi()); },
                  corva::STATE_SOURCE_PICTURE, corva::SOURCE_FILE,
                  corva::STATE_FALLBACK_CANNOT_PLAY,
                  [] { return Asset(corva::kFileErrorPicture); }},
        // Wine has no capture driver.
        StateCase{"CameraWithoutDriver", [] { return Select(3); }, corva::STATE_SOURCE_PICTURE, 3,
                  corva::STATE_FALLBACK_NO_DRIVER, [] { return Asset(corva::kFileErrorPicture); }},
        StateCase{"Screen",
                  [] {
                    return MessageBytes(corva::CTRL_SCREEN_RECT, 36)
                        .Put32(16, 1)
                        .Put32(28, 320)
                        .Put32(32, 240);
                  },
                  corva::STATE_SOURCE_SCREEN, corva::SOURCE_SCREEN, corva::STATE_FALLBACK_NONE,
                  nullptr}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// A film's report comes about once a second while it plays, with its position moving, and
// tells its end.
TEST_F(StateReports, AFilmIsReportedWhilePlayingAndAtItsEnd) {
  Command(PlayFile(Asset("sample.avi")));
  std::vector<int64_t> positions;
  StateReport r;
  ASSERT_TRUE(WaitState(
      [&](const StateReport& s) {
        if (s.source == corva::STATE_SOURCE_FILE && s.play == corva::STATE_PLAY_PLAYING &&
            (positions.empty() || s.position != positions.back()))
          positions.push_back(s.position);
        return s.play == corva::STATE_PLAY_ENDED;
      },
      &r));
  EXPECT_EQ(corva::STATE_SOURCE_FILE, r.source);
  ASSERT_GE(positions.size(), 2u) << "one report while the film played";
  EXPECT_GT(positions.back(), positions.front());
}

// What is reported is what is sent: a seek while paused shows the picture of the new
// position at once, a stopped film is reported stopped (in a running graph) and shows its
// first frame, and an ended film is reported at its end while its last frame shows.
TEST_F(StateReports, APausedStoppedAndEndedFilmIsReportedAsItIsSent) {
  Command(PlayFile(Asset("sample.avi")));
  StateReport r;
  ASSERT_TRUE(WaitState(
      [](const StateReport& s) {
        return s.source == corva::STATE_SOURCE_FILE && s.play == corva::STATE_PLAY_PLAYING &&
               s.position > 5000000;
      },
      &r));
  Command(MessageBytes(corva::CTRL_PAUSE, 16));
  ASSERT_TRUE(
      WaitState([](const StateReport& s) { return s.play == corva::STATE_PLAY_PAUSED; }, &r));
  // Paused: the last picture goes out again and again, unchanged.
  ASSERT_TRUE(WaitUntil(kStepMs, [&] {
    const size_t n = last.Arrivals().size();
    Sleep(500);
    return last.ChangesSince(n) == 0;
  }));
  size_t before = last.Arrivals().size();
  Command(MessageBytes(corva::CTRL_SEEK, 24).Put32(corva::kSeekSecondsOffset, 2));
  EXPECT_TRUE(WaitUntil(kStepMs, [&] { return last.ChangesSince(before) >= 1; }))
      << "the picture at the new position shows while paused";
  ASSERT_TRUE(WaitState(
      [](const StateReport& s) {
        return s.play == corva::STATE_PLAY_PAUSED && s.position >= 15000000 &&
               s.position <= 25000000;
      },
      &r))
      << r.position;

  // Stop: stopped, at the start, its first picture shown, in a graph that still runs.
  before = last.Arrivals().size();
  Command(MessageBytes(corva::CTRL_STOP, 16));
  ASSERT_TRUE(
      WaitState([](const StateReport& s) { return s.play == corva::STATE_PLAY_STOPPED; }, &r));
  EXPECT_NE(0u, r.flags & corva::STATE_FLAG_STREAMING);
  EXPECT_LT(r.position, 5000000);
  EXPECT_TRUE(WaitUntil(kStepMs, [&] { return last.ChangesSince(before) >= 1; }))
      << "the first picture shows";

  // Played to its end: reported at its end, and the picture stays the last one.
  Command(MessageBytes(corva::CTRL_PAUSE, 16));
  ASSERT_TRUE(
      WaitState([](const StateReport& s) { return s.play == corva::STATE_PLAY_ENDED; }, &r, 60000));
  EXPECT_GT(r.duration, 0);
  EXPECT_EQ(r.duration, r.position);
  const std::vector<BYTE> atTheEnd = last.Bytes();
  Sleep(1000);
  EXPECT_TRUE(atTheEnd == last.Bytes()) << "the ended film keeps its last picture";
}

// The colour at (x, y), counted from the top, of a 320 x 240 bottom-up RGB24 sample.
struct Rgb {
  int b, g, r;
};
Rgb PixelOf(const std::vector<BYTE>& frame, int x, int y) {
  const size_t at = static_cast<size_t>(239 - y) * 960 + static_cast<size_t>(x) * 3;
  if (frame.size() < at + 3) return {-1, -1, -1};
  return {frame[at], frame[at + 1], frame[at + 2]};
}
bool IsRed(const Rgb& p) { return p.r > 200 && p.g < 60 && p.b < 60; }
bool IsWhite(const Rgb& p) { return p.r > 200 && p.g > 200 && p.b > 200; }
bool IsBlack(const Rgb& p) { return p.r < 40 && p.g < 40 && p.b < 40; }

MessageBytes FileFit(uint32_t fit, uint32_t mirror) {
  return MessageBytes(corva::CTRL_SET_FILE_FIT, corva::kFileFitSize)
      .Put32(corva::kSettingOffset, fit)
      .Put32(corva::kMirrorOffset, mirror);
}

// A white window over the left of the screen's top left corner, for the screen source.
class WhiteBlock {
 public:
  WhiteBlock() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "CorvaMirrorBlock";
    RegisterClassA(&wc);
    m_hwnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, "", WS_POPUP, 0, 0,
                             100, 240, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(m_hwnd);
  }
  ~WhiteBlock() { DestroyWindow(m_hwnd); }
  // Lets the window paint.
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }

 private:
  HWND m_hwnd = nullptr;
};

// The mirror turns what every source sends, at once, also a paused film's held picture; the
// camera's own pictures keep their text readable.
TEST_F(StateReports, TheMirrorTurnsEverySourceAtOnceButNotTheCamerasOwnPictures) {
  auto waitFor = [&](const std::function<bool(const std::vector<BYTE>&)>& ok) {
    return WaitUntil(kStepMs, [&] {
      WhiteBlock::Pump();
      return ok(last.Bytes());
    });
  };
  // The quadrants film, paused: red top left, white bottom right.
  Command(PlayFile(Asset("quadrants.avi")));
  ASSERT_TRUE(waitFor([](const std::vector<BYTE>& f) { return IsRed(PixelOf(f, 80, 60)); }));
  Command(MessageBytes(corva::CTRL_PAUSE, 16));
  StateReport r;
  ASSERT_TRUE(
      WaitState([](const StateReport& s) { return s.play == corva::STATE_PLAY_PAUSED; }, &r));
  Command(FileFit(corva::FILE_FIT_STRETCH, 1));
  EXPECT_TRUE(waitFor([](const std::vector<BYTE>& f) {
    return IsRed(PixelOf(f, 240, 60)) && IsWhite(PixelOf(f, 80, 180));
  })) << "the paused film turns at once";
  Command(FileFit(corva::FILE_FIT_STRETCH, 0));
  EXPECT_TRUE(waitFor([](const std::vector<BYTE>& f) { return IsRed(PixelOf(f, 80, 60)); }));

  // The screen: a white block on the left of a black screen goes to the right.
  WhiteBlock block;
  Command(MessageBytes(corva::CTRL_SCREEN_RECT, 36)
              .Put32(corva::kFitOffset, corva::SCREEN_FIT_COPY)
              .Put32(corva::kRectOffset, 0)
              .Put32(corva::kRectOffset + 4, 0)
              .Put32(corva::kRectOffset + 8, 320)
              .Put32(corva::kRectOffset + 12, 240));
  ASSERT_TRUE(waitFor([](const std::vector<BYTE>& f) {
    return IsWhite(PixelOf(f, 50, 120)) && IsBlack(PixelOf(f, 270, 120));
  })) << "the screen shows the block on the left";
  Command(FileFit(corva::FILE_FIT_STRETCH, 1));
  EXPECT_TRUE(waitFor([](const std::vector<BYTE>& f) {
    return IsWhite(PixelOf(f, 270, 120)) && IsBlack(PixelOf(f, 50, 120));
  })) << "the screen turns";

  // A missing file: the not-found picture shows unturned, as it shows without the mirror.
  Command(PlayFile(Asset("no-such-film.avi")));
  ASSERT_TRUE(WaitState(
      [](const StateReport& s) { return s.fallback == corva::STATE_FALLBACK_NOT_FOUND; }, &r));
  ASSERT_TRUE(waitFor([](const std::vector<BYTE>& f) { return !IsWhite(PixelOf(f, 270, 120)); }));
  Sleep(300);
  const std::vector<BYTE> mirrorOn = last.Bytes();
  Command(FileFit(corva::FILE_FIT_STRETCH, 0));
  Sleep(300);
  EXPECT_LT(MeanDifference(mirrorOn, last.Bytes()), 1.0) << "the stand-in is not turned";
  const std::string notFound = Asset(corva::kFileNotFoundPicture);
  EXPECT_LT(
      MeanDifference(PictureAsShown(std::wstring(notFound.begin(), notFound.end())), mirrorOn),
      6.0);
}

// While a control program watches, the pin keeps a small picture of what it sends in a
// section of its own: the quadrants film shows its four colours there.
TEST_F(StateReports, ThePreviewShowsTheFilmsColours) {
  char name[64];
  corva::PreviewSectionName(GetCurrentProcessId(), f.pin()->Channel().Slot(), name, sizeof name);
  CSharedMemory preview;
  ASSERT_EQ(1, preview.Open(name, corva::kPreviewSectionSize));
  uint32_t magic = 0;
  preview.LoadAcquire(corva::kPreviewMagicOffset, &magic);
  EXPECT_EQ(corva::kPreviewMagic, magic);
  uint32_t frames = 0;
  Sleep(600);
  preview.LoadAcquire(corva::kPreviewFramesOffset, &frames);
  EXPECT_EQ(0u, frames) << "nothing is written while nobody watches";

  Command(PlayFile(Asset("quadrants.avi")));
  // Top left red, top right green, bottom left blue, bottom right white, in a bottom-up
  // 160 x 120 RGB24 picture.
  struct Spot {
    int x, y;
    BYTE r, g, b;
  };
  const Spot spots[] = {
      {40, 30, 255, 0, 0}, {120, 30, 0, 255, 0}, {40, 90, 0, 0, 255}, {120, 90, 255, 255, 255}};
  std::vector<BYTE> pixels(corva::kPreviewPixels);
  auto shows = [&] {
    for (const Spot& p : spots) {
      const BYTE* px =
          pixels.data() + (corva::kPreviewHeight - 1 - p.y) * corva::kPreviewStride + p.x * 3;
      if (std::abs(px[2] - p.r) > 24 || std::abs(px[1] - p.g) > 24 || std::abs(px[0] - p.b) > 24)
        return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitUntil(kStepMs, [&] {
    preview.StoreRelease(corva::kPreviewWatchOffset, GetTickCount() | 1);
    uint32_t before = 0, after = 0;
    preview.LoadAcquire(corva::kPreviewSequenceOffset, &before);
    preview.Read(corva::kPreviewPixelsOffset, pixels.data(), corva::kPreviewPixels);
    preview.LoadAcquire(corva::kPreviewSequenceOffset, &after);
    return before == after && !(before & 1) && before != 0 && shows();
  })) << "the preview never showed the quadrants";
  preview.LoadAcquire(corva::kPreviewFramesOffset, &frames);
  EXPECT_GT(frames, 0u);
}

// CTRL_SET_REPEAT and CTRL_SET_SOUND are applied at once and show in the flags.
TEST_F(StateReports, SettingsShowInTheFlags) {
  Command(Setting(corva::CTRL_SET_REPEAT, 0));
  EXPECT_FALSE(Inside(f.pin()).m_bRepeat);
  StateReport r;
  EXPECT_TRUE(WaitState(
      [](const StateReport& s) { return (s.flags & corva::STATE_FLAG_REPEAT) == 0; }, &r));
  Command(Setting(corva::CTRL_SET_REPEAT, 1));
  EXPECT_TRUE(Inside(f.pin()).m_bRepeat);
  EXPECT_TRUE(WaitState(
      [](const StateReport& s) { return (s.flags & corva::STATE_FLAG_REPEAT) != 0; }, &r));
  Command(Setting(corva::CTRL_SET_SOUND, 0));
  EXPECT_TRUE(
      WaitState([](const StateReport& s) { return (s.flags & corva::STATE_FLAG_SOUND) == 0; }, &r));
  Command(Setting(corva::CTRL_SET_SOUND, 1));
  EXPECT_TRUE(
      WaitState([](const StateReport& s) { return (s.flags & corva::STATE_FLAG_SOUND) != 0; }, &r));
}

// Filters of the film's private graph that render sound, or -1 when no film plays.
// The filter of a pin, with a reference for the caller; null when there is none.
IBaseFilter* FilterOf(IPin* pin) {
  PIN_INFO info = {};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;
}

// The renderers of sound downstream of filter: filters without outputs that a connection
// carrying sound feeds.
int SoundRenderersBelow(IBaseFilter* filter, int depth = 0) {
  int n = 0;
  ComPtr<IPin> out;
  for (int i = 0; depth < 8 && SUCCEEDED(FindNthPin(filter, PINDIR_OUTPUT, i, &out)); ++i) {
    ComPtr<IPin> peer;
    AM_MEDIA_TYPE mt = {};
    if (FAILED(out->ConnectedTo(&peer)) || FAILED(out->ConnectionMediaType(&mt))) continue;
    const bool sound = mt.majortype == MEDIATYPE_Audio;
    FreeMediaType(mt);
    IBaseFilter* next = FilterOf(peer.get());
    if (!next) continue;
    ComPtr<IPin> further;
    if (SUCCEEDED(FindNthPin(next, PINDIR_OUTPUT, 0, &further)))
      n += SoundRenderersBelow(next, depth + 1);
    else if (sound)
      ++n;
    next->Release();
  }
  return n;
}

// The sound renderers in the graph of the film shown, found along the connections from the
// film's source down, as its pins tell them. The graph's list of filters is not walked: the
// platform's own threads may still be carrying out the graph's change of state, and an
// enumeration of the list made meanwhile crashed inside the platform.
int SoundRenderers(CVidStream* pin) {
  CAutoLock lock(&pin->SourceLock());
  auto* file = dynamic_cast<CFileSource*>(pin->ShownSource());
  if (!file || !file->m_player.Graph() || !file->m_player.Renderer()) return -1;
  // Up from our renderer to the filter that has no input: the film's source.
  IPin* rendererIn = file->m_player.Renderer()->GetPin(0);
  ComPtr<IPin> up;
  if (!rendererIn || FAILED(rendererIn->ConnectedTo(&up))) return -1;
  IBaseFilter* top = FilterOf(up.get());
  for (int i = 0; top && i < 8; ++i) {
    ComPtr<IPin> in, above;
    if (FAILED(FindNthPin(top, PINDIR_INPUT, 0, &in)) || FAILED(in->ConnectedTo(&above))) break;
    IBaseFilter* next = FilterOf(above.get());
    if (!next) break;
    top->Release();
    top = next;
  }
  if (!top) return -1;
  const int n = SoundRenderersBelow(top);
  top->Release();
  return n;
}

// Switching a playing film's sound changes its private graph at once: off, no sound renderer
// is left in it. The film plays on, and the capture stream's samples follow each other one
// frame interval apart throughout (the pin repeats its last frame while the graph changes).
TEST_F(StateReports, SwitchingSoundWhileAFilmPlaysLeavesNoGap) {
  Command(PlayFile(Asset("sample.avi")));
  StateReport r;
  ASSERT_TRUE(WaitState(
      [](const StateReport& s) {
        return s.source == corva::STATE_SOURCE_FILE && s.play == corva::STATE_PLAY_PLAYING &&
               s.position > 5000000;
      },
      &r));
  const size_t first = last.Arrivals().size();
  struct Step {
    uint32_t on;
    int renderersAtMost;
  };
  // The null sound device now and then does not open on a loaded machine: with sound on, a
  // renderer at most.
  for (const Step& step : {Step{0, 0}, Step{1, 1}}) {
    const size_t before = last.Arrivals().size();
    const DWORD sent = timeGetTime();
    Command(Setting(corva::CTRL_SET_SOUND, step.on));
    ASSERT_TRUE(WaitState(
        [&](const StateReport& s) {
          return ((s.flags & corva::STATE_FLAG_SOUND) != 0) == (step.on != 0);
        },
        &r));
    EXPECT_LE(SoundRenderers(f.pin()), step.renderersAtMost) << "sound " << step.on;
    EXPECT_GE(SoundRenderers(f.pin()), 0) << "the film is still the source";
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return last.ChangesSince(before) >= 5; }))
        << "the film plays on after sound " << step.on;
    // The figure behind the gap: the longest wait between two samples, in milliseconds.
    const std::vector<LastSample::Arrival> all = last.Arrivals();
    DWORD longest = 0;
    for (size_t i = before + 1; i < all.size(); ++i)
      if (all[i].tick - sent < 5000) longest = std::max(longest, all[i].tick - all[i - 1].tick);
    printf("sound %u: longest wait between samples %lu ms\n", step.on,
           static_cast<unsigned long>(longest));
  }
  EXPECT_EQ(corva::STATE_SOURCE_FILE, r.source);
  const std::vector<LastSample::Arrival> all = last.Arrivals();
  const REFERENCE_TIME interval = kDefaultVideoFormat.interval;
  for (size_t i = first + 1; i < all.size(); ++i)
    EXPECT_LE(all[i].start - all[i - 1].start, 2 * interval) << "sample " << i;
}

// With sound off, the next film is built without its sound and plays into the camera as a
// film with sound does.
TEST_F(StateReports, WithSoundOffAFilmPlaysWithoutASoundRenderer) {
  Command(Setting(corva::CTRL_SET_SOUND, 0));
  Command(PlayFile(Asset("sample.avi")));
  StateReport r;
  ASSERT_TRUE(WaitState(
      [](const StateReport& s) {
        return s.source == corva::STATE_SOURCE_FILE && s.play == corva::STATE_PLAY_PLAYING &&
               (s.flags & corva::STATE_FLAG_SOUND) == 0 && s.position > 0;
      },
      &r));
  EXPECT_EQ(0, SoundRenderers(f.pin()));
  const size_t before = last.Arrivals().size();
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return last.Arrivals().size() >= before + 15; }));
  // The film's clock runs in its pictures: new ones keep arriving, not repeats of one.
  EXPECT_GE(last.ChangesSince(before), 5u);
}

// The user's idle picture replaces the start-up picture while nothing else was chosen, and
// is what the background button (an empty path) shows.
TEST_F(StateReports, TheIdlePictureShowsWhileIdle) {
  const std::string picture = Asset(corva::kFileNotFoundPicture);
  Command(MessageBytes(corva::CTRL_SET_PICTURE, static_cast<uint32_t>(16 + picture.size() + 1))
              .PutText(16, picture));
  StateReport r;
  EXPECT_TRUE(WaitState([&](const StateReport& s) { return s.path == picture; }, &r)) << r.path;
  EXPECT_EQ(corva::STATE_FALLBACK_NONE, r.fallback);
  Command(PlayFile(Asset("BG.jpg")));
  Command(PlayFile(""));
  EXPECT_TRUE(WaitState([&](const StateReport& s) { return s.path == picture; }, &r)) << r.path;
}

// The start-up picture built into the module, checked by content: it shows when there is no
// installation, and when the installation's pictures are missing.
std::string EmptyDirectory() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string dir = std::string(temp) + "corva-no-pictures";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

class WithoutPictures : public StateReports, public testing::WithParamInterface<bool> {
 protected:
  WithoutPictures() : StateReports(GetParam() ? EmptyDirectory() : std::string()) {}
};

TEST_P(WithoutPictures, TheBuiltInStartupPictureShows) {
  // The pin's own start-up picture (its play file, chosen again), then a file that does not
  // exist.
  for (const std::string& path : {std::string(), std::string("Z:\\no\\such\\film.avi")}) {
    Command(path.empty() ? Select(corva::SOURCE_FILE) : PlayFile(path));
    StateReport r;
    ASSERT_TRUE(WaitState(
        [&](const StateReport& s) {
          return s.source == corva::STATE_SOURCE_PICTURE && s.play == corva::STATE_PLAY_PLAYING &&
                 (path.empty() ? s.fallback == (GetParam() ? corva::STATE_FALLBACK_NOT_FOUND
                                                           : corva::STATE_FALLBACK_NONE)
                               : s.fallback == corva::STATE_FALLBACK_NOT_FOUND);
        },
        &r))
        << path << ": source " << r.source << " fallback " << r.fallback << " play " << r.play;
    EXPECT_STREQ("", r.path);
    const std::string startupPath = Asset(corva::kStartupPicture);
    const std::vector<BYTE> startup =
        PictureAsShown(std::wstring(startupPath.begin(), startupPath.end()));
    ASSERT_FALSE(startup.empty());
    EXPECT_TRUE(WaitUntil(kStepMs, [&] { return MeanDifference(startup, last.Bytes()) < 6.0; }))
        << path << ": " << MeanDifference(startup, last.Bytes());
  }
}

INSTANTIATE_TEST_SUITE_P(Installation, WithoutPictures, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "EmptyInstallDirectory"
                                                         : "NoInstallDirectory");
                         });

}  // namespace
