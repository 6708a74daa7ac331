// The graph player's operations in the platform's real graph manager.

#include "player/film_graph.h"
#include "player/file_source.h"
#include "dshow/trace.h"
#include "player/still_source.h"
#include "tests/player/frame_sink.h"
#include "tests/support/com_ptr.h"
#include "tests/support/hresult.h"

#include <gtest/gtest.h>

#include <thread>

#include <string>
#include <utility>
#include <vector>

using corva_test::ComPtr;

namespace {

class PlayerTest : public testing::Test {
 protected:
  void SetUp() override { m_player.SetCallback(&m_sink, FrameSink::Callback); }

  LONGLONG Position() {
    LONGLONG pos = -1;
    EXPECT_HR(S_OK, m_player.GetPosition(&pos));
    return pos;
  }
  size_t SettledCount(DWORD settleMs) {
    size_t n = m_sink.Count();
    for (;;) {
      Sleep(settleMs);
      const size_t m = m_sink.Count();
      if (m == n) return n;
      n = m;
    }
  }

  FrameSink m_sink;
  CFilmGraph m_player;
};

TEST_F(PlayerTest, WithoutAGraph) {
  EXPECT_EQ(CPrivateGraph::Closed, m_player.State());
  EXPECT_HR(S_OK, m_player.PlayPause());
  EXPECT_HR(S_OK, m_player.SetRate(2.0));
  EXPECT_HR(E_UNEXPECTED, m_player.Stop());
  EXPECT_HR(S_OK, m_player.Close());
  EXPECT_HR(E_NOINTERFACE, m_player.SetPosition(10000000));
  LONGLONG pos = 42, duration = 42;
  EXPECT_HR(E_NOINTERFACE, m_player.GetPosition(&pos));
  EXPECT_EQ(42, pos);
  EXPECT_HR(S_OK, m_player.GetDuration(&duration));
  EXPECT_EQ(0, duration);
  BOOL complete = 7;
  EXPECT_HR(S_OK, m_player.HandleEvents(&complete));
  EXPECT_EQ(7, complete);
  EXPECT_HR(E_POINTER, m_player.OpenFile(nullptr));
  EXPECT_EQ(CPrivateGraph::Closed, m_player.State());
  EXPECT_EQ(nullptr, m_player.Graph());
}

TEST_F(PlayerTest, PlayPauseRunsPausesAndRunsOnFromThePausedPosition) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("sample.avi").c_str()));
  EXPECT_EQ(CPrivateGraph::Stopped, m_player.State());
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  EXPECT_EQ(CPrivateGraph::Running, m_player.State());
  ASSERT_TRUE(m_sink.WaitFor(5, 20000));

  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  EXPECT_EQ(CPrivateGraph::Paused, m_player.State());
  const size_t paused = SettledCount(300);
  const LONGLONG pausedAt = Position();
  Sleep(300);
  EXPECT_EQ(paused, m_sink.Count());
  EXPECT_NEAR(pausedAt, Position(), 500000);

  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  EXPECT_EQ(CPrivateGraph::Running, m_player.State());
  ASSERT_TRUE(m_sink.WaitFor(paused + 3, 20000));
  EXPECT_GE(Position(), pausedAt);
}

TEST_F(PlayerTest, StopRewindsHoldsTheFirstFrameAndPlaysFromTheStart) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("sample.avi").c_str()));
  EXPECT_HR(S_OK, m_player.Stop());  // already stopped: nothing
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(15, 20000));
  ASSERT_GT(Position(), 5000000);

  EXPECT_TRUE(SUCCEEDED(m_player.Stop()));
  EXPECT_EQ(CPrivateGraph::Stopped, m_player.State());
  EXPECT_LT(Position(), 1000000);
  const size_t stopped = SettledCount(300);
  Sleep(300);
  EXPECT_EQ(stopped, m_sink.Count());

  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(stopped + 1, 20000));
  EXPECT_LT(m_sink.Start(stopped), 2000000);
}

TEST_F(PlayerTest, SeekIntoTheMiddleOfTheSampleVideo) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("sample.avi").c_str()));
  LONGLONG duration = 0;
  EXPECT_HR(S_OK, m_player.GetDuration(&duration));
  EXPECT_NEAR(30000000, duration, 1000000);
  EXPECT_HR(S_OK, m_player.SetPosition(15000000));
  EXPECT_NEAR(15000000, Position(), 1000000);
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(3, 20000));
  EXPECT_GE(Position(), 15000000);
  EXPECT_LE(Position(), duration);
}

// Seeking a playing film with sound must not leave the graph unable to stop.
TEST_F(PlayerTest, SeekWhilePlayingThenStopReturns) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("sample.avi").c_str()));
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(3, 20000));
  EXPECT_HR(S_OK, m_player.SetPosition(15000000));
  EXPECT_EQ(CPrivateGraph::Running, m_player.State());
  const size_t before = m_sink.Count();
  ASSERT_TRUE(m_sink.WaitFor(before + 3, 20000)) << "the film plays on after the seek";
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread stopper([&] {
    m_player.Stop();
    SetEvent(done);
  });
  const bool stopped = WaitForSingleObject(done, 15000) == WAIT_OBJECT_0;
  if (stopped)
    stopper.join();
  else
    stopper.detach();
  CloseHandle(done);
  ASSERT_TRUE(stopped) << "Stop did not return";
}

// The graph manager here accepts a rate and ignores it; the player passes its answer on.
TEST_F(PlayerTest, SetRateAnswersWhatTheGraphAnswers) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("sample.avi").c_str()));
  ComPtr<IMediaPosition> position;
  ASSERT_HR(S_OK, m_player.Graph()->QueryInterface(IID_IMediaPosition, position.out()));
  const HRESULT direct = position->put_Rate(1.0);
  EXPECT_HR(direct, m_player.SetRate(2.0));
  EXPECT_HR(S_OK, m_player.SetRate(2.0));
}

TEST_F(PlayerTest, APathOf300CharactersIsCutTo259) {
  // The first 259 characters name the picture; the rest would make the path name nothing.
  std::string path = Asset("");
  const std::string name = "bg.jpg";
  if ((259 - path.size() - name.size()) % 2) path += "x\\..\\";
  while (path.size() + name.size() < 259) path += ".\\";
  path += name;
  ASSERT_EQ(259u, path.size());
  const std::string longPath = path + std::string(300 - 259, 'x');
  ASSERT_HR(S_OK, m_player.OpenFile(longPath.c_str()));
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(1, 20000));
  EXPECT_LT(MeanDifference(ReferenceFrame("bg.jpg"), m_sink.Frame(0)), 6.0);
}

std::vector<std::pair<std::string, HRESULT>> g_trace;

TEST_F(PlayerTest, FailedStepsAreTraced) {
  const ModuleTraceHook previous =
      SetModuleTraceHook([](const char* text, HRESULT hr) { g_trace.emplace_back(text, hr); });
  g_trace.clear();
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            m_player.OpenFile(Asset("no-such-film.avi").c_str()));
  ASSERT_EQ(1u, g_trace.size());
  EXPECT_EQ("FAILED(hr=0x%x) in m_pGB->RenderFile(lpwstrFile, NULL)\n", g_trace[0].first);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), g_trace[0].second);
  EXPECT_HR(S_OK, m_player.Close());

  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  g_trace.clear();
  EXPECT_TRUE(FAILED(m_player.OpenFile(WriteSoundOnlyWav(temp).c_str())));
  ASSERT_EQ(1u, g_trace.size());
  EXPECT_EQ("FAILED(hr=0x%x) in m_pGB->Connect(pVideoOut, pIn)\n", g_trace[0].first);
  SetModuleTraceHook(previous);
}

// The video goes straight to our renderer, in the decoder's own format: the graph manager's
// video renderer (and its window) is never built; the sound has its renderer (one at most).
TEST_F(PlayerTest, FilmWithSoundHasNoVideoRendererButOurs) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("sample.avi").c_str()));
  ComPtr<IEnumFilters> filters;
  ASSERT_HR(S_OK, m_player.Graph()->EnumFilters(&filters));
  int idleVideoRenderers = 0, audioInputs = 0, ourVideoInputs = 0;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    const bool ours = filter == static_cast<IBaseFilter*>(m_player.Renderer());
    ComPtr<IPin> in, out;
    const bool renderer = FAILED(FindNthPin(filter, PINDIR_OUTPUT, 0, &out)) &&
                          SUCCEEDED(FindNthPin(filter, PINDIR_INPUT, 0, &in));
    if (renderer) {
      AM_MEDIA_TYPE mt = {};
      if (SUCCEEDED(in->ConnectionMediaType(&mt))) {
        if (mt.majortype == MEDIATYPE_Audio) ++audioInputs;
        // The decoder's own YUV: no full-size RGB conversion before the renderer.
        VideoPicture picture;
        if (ours && SUCCEEDED(DescribeVideoPicture(mt, &picture)) && IsYuvPicture(picture.format))
          ++ourVideoInputs;
        FreeMediaType(mt);
      } else {
        ComPtr<IVideoWindow> window;
        if (!ours && SUCCEEDED(filter->QueryInterface(IID_IVideoWindow, window.out())))
          ++idleVideoRenderers;
      }
    }
    filter->Release();
  }
  EXPECT_EQ(1, ourVideoInputs);
  EXPECT_EQ(0, idleVideoRenderers);
  // The sound reaches the platform's sound renderer when the sound device opens; on a
  // loaded machine the null device now and then does not, and the film still plays.
  EXPECT_LE(audioInputs, 1);
}

// What renders in the private graph: our renderer's connection, and every other filter
// without outputs (the graph manager's renderers), by what its input carries.
struct GraphRenderers {
  int ours = 0;         // our renderer, connected
  int soundInputs = 0;  // renderers connected to sound
  int otherRenderers = 0;
};

GraphRenderers CountRenderers(CFilmGraph& player) {
  GraphRenderers g;
  ComPtr<IEnumFilters> filters;
  EXPECT_HR(S_OK, player.Graph()->EnumFilters(&filters));
  IBaseFilter* filter = nullptr;
  while (filters && filters->Next(1, &filter, nullptr) == S_OK) {
    ComPtr<IPin> in, out;
    if (FAILED(FindNthPin(filter, PINDIR_OUTPUT, 0, &out)) &&
        SUCCEEDED(FindNthPin(filter, PINDIR_INPUT, 0, &in))) {
      AM_MEDIA_TYPE mt = {};
      const bool connected = SUCCEEDED(in->ConnectionMediaType(&mt));
      if (filter == static_cast<IBaseFilter*>(player.Renderer())) {
        if (connected) ++g.ours;
      } else {
        ++g.otherRenderers;
        if (connected && mt.majortype == MEDIATYPE_Audio) ++g.soundInputs;
      }
      if (connected) FreeMediaType(mt);
    }
    filter->Release();
  }
  return g;
}

class SoundOff : public PlayerTest, public testing::WithParamInterface<const char*> {};

// Without sound the graph holds the film's video alone: no sound renderer (so no sound
// device is opened) and none of the graph manager's renderers; the film plays all the same.
TEST_P(SoundOff, AFilmPlaysWithoutASoundRenderer) {
  m_player.SetSound(false);
  ASSERT_HR(S_OK, m_player.OpenFile(Asset(GetParam()).c_str()));
  const GraphRenderers g = CountRenderers(m_player);
  EXPECT_EQ(1, g.ours);
  EXPECT_EQ(0, g.otherRenderers);
  EXPECT_EQ(0, g.soundInputs);
  LONGLONG duration = 0;
  EXPECT_HR(S_OK, m_player.GetDuration(&duration));
  EXPECT_NEAR(30000000.0, static_cast<double>(duration), 1000000.0);
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(5, 20000));
}

INSTANTIATE_TEST_SUITE_P(Films, SoundOff, testing::Values("sample.avi", "sample.mp4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(7);
                         });

// Without sound, a missing file and a file that is no film fail as they do with sound, so
// that the file source shows the picture that says why.
TEST_F(PlayerTest, WithoutSoundFailuresAreThoseWithSound) {
  m_player.SetSound(false);
  EXPECT_TRUE(IsFileNotFound(m_player.OpenFile(Asset("no-such-film.avi").c_str())));
  EXPECT_HR(S_OK, m_player.Close());
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string words = std::string(temp) + "sound-off-words.avi";
  WriteFile(words, "Only some words.", 16);
  const HRESULT hr = m_player.OpenFile(words.c_str());
  EXPECT_TRUE(FAILED(hr) && !IsFileNotFound(hr)) << std::hex << hr;
  EXPECT_HR(S_OK, m_player.Close());
  EXPECT_TRUE(FAILED(m_player.OpenFile(WriteSoundOnlyWav(temp).c_str())));
}

// The quadrants film shows its colours in place without its sound.
TEST_F(PlayerTest, WithoutSoundTheFramesAreThoseWithSound) {
  m_player.SetSound(false);
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("quadrants.avi").c_str()));
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(3, 20000));
  const std::vector<BYTE> frame = m_sink.Frame(2);
  ExpectQuadrants(frame, 40);
}

// Switching the sound of a playing film changes its graph at once and plays on from where
// it was, in the state it was in.
TEST_F(PlayerTest, SwitchingSoundWhilePlayingKeepsThePositionAndState) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("sample.avi").c_str()));
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(8, 20000));
  LONGLONG before = Position();
  EXPECT_GT(before, 0);
  EXPECT_HR(S_OK, m_player.SetSound(false));
  EXPECT_EQ(CPrivateGraph::Running, m_player.State());
  GraphRenderers g = CountRenderers(m_player);
  EXPECT_EQ(1, g.ours);
  EXPECT_EQ(0, g.soundInputs);
  size_t n = m_sink.Count();
  ASSERT_TRUE(m_sink.WaitFor(n + 3, 20000)) << "the film plays on without its sound";
  EXPECT_GE(Position(), before) << "from where it was, not from its start";

  before = Position();
  EXPECT_HR(S_OK, m_player.SetSound(true));
  g = CountRenderers(m_player);
  EXPECT_EQ(1, g.ours);
  // The null sound device now and then does not open on a loaded machine.
  EXPECT_LE(g.soundInputs, 1);
  n = m_sink.Count();
  ASSERT_TRUE(m_sink.WaitFor(n + 3, 20000)) << "and on with its sound";
  EXPECT_GE(Position(), before);

  // Paused, it stays paused.
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  EXPECT_HR(S_OK, m_player.SetSound(false));
  EXPECT_EQ(CPrivateGraph::Paused, m_player.State());
  const size_t settled = SettledCount(300);
  Sleep(300);
  EXPECT_EQ(settled, m_sink.Count()) << "no frame while paused";
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(settled + 3, 20000));
}

// A film without sound has nothing to change: it plays on untouched, its sample times
// running on (a changed graph starts them again from its new start).
TEST_F(PlayerTest, SwitchingSoundLeavesAFilmWithoutSoundPlaying) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("silent.avi").c_str()));
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(8, 20000));
  const size_t n = m_sink.Count();
  const REFERENCE_TIME before = m_sink.Start(n - 1);
  EXPECT_HR(S_OK, m_player.SetSound(false));
  EXPECT_HR(S_OK, m_player.SetSound(true));
  ASSERT_TRUE(m_sink.WaitFor(n + 2, 20000));
  for (size_t i = n; i < n + 2; ++i) EXPECT_GT(m_sink.Start(i), before) << i;
  EXPECT_EQ(0, CountRenderers(m_player).soundInputs);
}

// A picture has no sound: the switch leaves its graph alone.
TEST_F(PlayerTest, SwitchingSoundLeavesAPictureAlone) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("bg.jpg").c_str()));
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(1, 20000));
  EXPECT_HR(S_OK, m_player.SetSound(false));
  EXPECT_EQ(1, CountRenderers(m_player).ours);
  EXPECT_EQ(1u, SettledCount(300)) << "not played again";
}

// Events put into the graph's queue, and what HandleEvents leaves in the flag.
struct EventCase {
  const char* name;
  std::vector<long> events;
  BOOL flag;
};

class HandleEventsTest : public PlayerTest, public testing::WithParamInterface<EventCase> {};

TEST_P(HandleEventsTest, FlagTellsWhetherTheLastEventWasTheCompletion) {
  // A film that lasts longer than the test: its own completion cannot arrive among the
  // events the test puts into the queue, as a picture's can on a slow machine.
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("sample.avi").c_str()));
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(1, 20000));
  // Drain what the run itself queued.
  BOOL ignored = FALSE;
  Sleep(200);
  m_player.HandleEvents(&ignored);
  ASSERT_EQ(CPrivateGraph::Running, m_player.State());

  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaEventSink> sink;
  ASSERT_HR(S_OK, m_player.Graph()->QueryInterface(IID_IMediaEventEx, events.out()));
  ASSERT_HR(S_OK, m_player.Graph()->QueryInterface(IID_IMediaEventSink, sink.out()));
  ASSERT_HR(S_OK, events->CancelDefaultHandling(EC_COMPLETE));
  for (long code : GetParam().events) ASSERT_HR(S_OK, sink->Notify(code, 0, 0));
  BOOL complete = 7;
  EXPECT_HR(S_OK, m_player.HandleEvents(&complete));
  EXPECT_EQ(GetParam().flag, complete);
  bool sawComplete = false;
  for (long code : GetParam().events) sawComplete |= code == EC_COMPLETE;
  EXPECT_EQ(sawComplete ? CPrivateGraph::Stopped : CPrivateGraph::Running, m_player.State());
}

INSTANTIATE_TEST_SUITE_P(Events, HandleEventsTest,
                         testing::Values(EventCase{"None", {}, 7},
                                         EventCase{"Complete", {EC_COMPLETE}, 1},
                                         EventCase{"Other", {EC_USER}, 0},
                                         EventCase{"CompleteThenOther", {EC_COMPLETE, EC_USER}, 0},
                                         EventCase{"OtherThenComplete", {EC_USER, EC_COMPLETE}, 1}),
                         [](const testing::TestParamInfo<EventCase>& info) {
                           return std::string(info.param.name);
                         });

// A film's graph outlives its player in the keeper: the next player of the same film plays
// it again from there, with its own renderer, and a picture still reaches that renderer
// afterwards.
class KeptFilm : public testing::Test {
 protected:
  struct Shown {
    IGraphBuilder* graph = nullptr;  // not referenced: compared only
    std::vector<BYTE> frame;
    GraphRenderers renderers;
  };
  // Opens and plays the file in a new player that lets its graph go to the keeper.
  Shown Show(const std::string& path, bool sound = true) {
    Shown shown;
    FrameSink sink;
    CFilmGraph player;
    player.SetCallback(&sink, FrameSink::Callback);
    player.SetKeeper(&m_keeper);
    player.SetSound(sound);
    EXPECT_HR(S_OK, player.OpenFile(path.c_str()));
    if (!player.Graph()) return shown;
    shown.graph = player.Graph();
    shown.renderers = CountRenderers(player);
    // A picture is one frame; a film's third has left the start behind.
    LONGLONG duration = 0;
    player.GetDuration(&duration);
    const size_t n = duration > 0 ? 3 : 1;
    EXPECT_TRUE(SUCCEEDED(player.PlayPause()));
    EXPECT_TRUE(sink.WaitFor(n, 20000)) << path;
    if (sink.Count() >= n) shown.frame = sink.Frame(n - 1);
    EXPECT_TRUE(SUCCEEDED(player.Close()));
    return shown;
  }
  // What the graph holds once it is kept: every filter is the platform's.
  static bool HoldsOnlyThePlatformsFilters(IGraphBuilder* graph) {
    ComPtr<IEnumFilters> filters;
    EXPECT_HR(S_OK, graph->EnumFilters(&filters));
    IBaseFilter* filter = nullptr;
    bool ours = false;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
      CLSID clsid = CLSID_NULL;
      filter->GetClassID(&clsid);
      ours |= clsid == CLSID_StillSource || clsid == CLSID_TransRenderer;
      filter->Release();
    }
    return !ours;
  }

  CFilmKeeper m_keeper;
};

TEST_F(KeptFilm, TheSameFilmPlaysAgainFromItsGraphAndAPictureAfterIt) {
  const Shown first = Show(Asset("quadrants.avi"));
  ASSERT_NE(nullptr, first.graph);
  ExpectQuadrants(first.frame, 40);
  // The keeper's reference keeps the graph alive, so that the address cannot be reused.
  IPin* out = nullptr;
  ComPtr<IGraphBuilder> kept(m_keeper.Take(AssetW("quadrants.avi").c_str(), &out));
  ASSERT_EQ(first.graph, kept.get());
  EXPECT_TRUE(HoldsOnlyThePlatformsFilters(kept.get()));
  m_keeper.Keep(kept.Detach(), out, AssetW("quadrants.avi").c_str());

  const Shown picture = Show(Asset("BG.jpg"));
  EXPECT_LT(MeanDifference(ReferenceFrame("BG.jpg"), picture.frame), 6.0);
  const Shown again = Show(Asset("quadrants.avi"));
  EXPECT_EQ(first.graph, again.graph);
  EXPECT_EQ(1, again.renderers.ours);
  ExpectQuadrants(again.frame, 40);
  const Shown pictureAfter = Show(Asset("BG.jpg"));
  EXPECT_LT(MeanDifference(ReferenceFrame("BG.jpg"), pictureAfter.frame), 6.0);
}

// A kept film holds no sound device: its sound renderer goes when it is kept, and comes
// back when the film is shown again with sound.
TEST_F(KeptFilm, PlaysAgainWithOrWithoutSound) {
  const Shown first = Show(Asset("sample.avi"));
  ASSERT_NE(nullptr, first.graph);
  EXPECT_EQ(1, first.renderers.soundInputs);
  const Shown without = Show(Asset("sample.avi"), false);
  EXPECT_EQ(first.graph, without.graph);
  EXPECT_EQ(0, without.renderers.soundInputs);
  const Shown with = Show(Asset("sample.avi"));
  EXPECT_EQ(first.graph, with.graph);
  EXPECT_EQ(1, with.renderers.soundInputs);
}

// A film played to its end and shown again from its kept graph plays whole once more, with
// its sound or without: every frame again, with sample times from its start to its end, at
// the pace of the graph's clock (a renderer without the clock renders them all at once: the
// camera then drops most of them).
class KeptFilmToItsEnd : public KeptFilm, public testing::WithParamInterface<bool> {
 protected:
  struct Played {
    IGraphBuilder* graph = nullptr;  // compared only
    size_t frames = 0;
    REFERENCE_TIME lastStart = -1;
    LONGLONG duration = 0;
    DWORD ms = 0;
  };
  Played PlayToTheEnd(const std::string& path, bool sound) {
    Played played;
    FrameSink sink;
    CFilmGraph player;
    player.SetCallback(&sink, FrameSink::Callback);
    player.SetKeeper(&m_keeper);
    player.SetSound(sound);
    EXPECT_HR(S_OK, player.OpenFile(path.c_str()));
    if (!player.Graph()) return played;
    played.graph = player.Graph();
    player.GetDuration(&played.duration);
    EXPECT_TRUE(SUCCEEDED(player.PlayPause()));
    BOOL complete = FALSE;
    const DWORD begin = GetTickCount();
    while (!complete && GetTickCount() - begin < 30000) {
      Sleep(50);
      player.HandleEvents(&complete);
    }
    EXPECT_TRUE(complete) << path << " did not end";
    played.frames = sink.Count();
    played.ms = GetTickCount() - begin;
    if (played.frames) played.lastStart = sink.Start(played.frames - 1);
    EXPECT_TRUE(SUCCEEDED(player.Close()));
    return played;
  }
};

TEST_P(KeptFilmToItsEnd, PlaysWholeAgain) {
  const bool sound = GetParam();
  for (const char* name : {"sample.mp4", "sample.avi"}) {
    SCOPED_TRACE(name);
    const Played first = PlayToTheEnd(Asset(name), sound);
    ASSERT_NE(nullptr, first.graph);
    ASSERT_GT(first.duration, 10000000);
    // The renderer passes at most one picture per frame interval of 1/15 s.
    const size_t whole = static_cast<size_t>(first.duration * 15 / 10000000);
    EXPECT_GE(first.frames, whole * 8 / 10);
    for (int again = 0; again < 2; ++again) {
      const Played next = PlayToTheEnd(Asset(name), sound);
      EXPECT_EQ(first.graph, next.graph) << "shown again from the kept graph";
      EXPECT_GE(next.frames, whole * 8 / 10) << "play " << again + 2;
      EXPECT_GE(next.lastStart, first.duration - 5000000) << "play " << again + 2;
      // A lower bound only: a loaded machine plays no faster.
      EXPECT_GE(next.ms, static_cast<DWORD>(first.duration / 10000 / 2)) << "play " << again + 2;
    }
    m_keeper.Clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Sound, KeptFilmToItsEnd, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "On" : "Off");
                         });

}  // namespace
