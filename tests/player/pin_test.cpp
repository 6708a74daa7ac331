// The file source behind the capture pin, in a real graph: the capture filter feeds a Sample
// Grabber and a Null Renderer, while the file plays in the private graph. The control
// commands are applied the way the dispatcher applies them, on the pin's current source.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/install_names.h"
#include "control/control_channel.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "player/file_source.h"
#include "player/still_source.h"
#include "tests/player/camera_graph.h"
#include "tests/player/frame_sink.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/hresult.h"
#include "tests/support/wait_until.h"
#include "tests/support/pin_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using corva_test::ComPtr;
using corva_test::FirstPin;
using corva_test::WaitUntil;

namespace {

class GrabberSink : public corva_test::GrabberCallback {
 public:
  STDMETHODIMP SampleCB(double, IMediaSample* pSample) override {
    BYTE* bits = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&bits)) && pSample->GetActualDataLength() >= 230400)
      FrameSink::Callback(&frames, pSample, bits,
                          static_cast<DWORD>(pSample->GetActualDataLength()));
    return S_OK;
  }

  FrameSink frames;
};

class FilePinTest : public CameraGraphTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadCamera());
    ASSERT_STREQ(Asset("bg.jpg").c_str(), Inside(m_pin).m_szPlayFile);
    // These cases look at the frames the file source delivers: no repeats in between.
    Inside(m_pin).m_bRepeat = m_repeat;
    ASSERT_NO_FATAL_FAILURE(BuildGrabberGraph(&m_grabber));
  }

  // CTRL_PLAY_FILE's path before the filter leaves Stopped: the pin's thread opens it.
  void Play(const std::string& path) {
    m_pin->SetPlayFile(path.c_str());
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
  }

  CFileSource* File() { return dynamic_cast<CFileSource*>(m_pin->ShownSource()); }

  // The dispatcher's CTRL_PAUSE and CTRL_STOP, applied under the pin's lock so that they do
  // not overlap the worker loop's polling of the player.
  void CtrlPause() {
    CAutoLock lock(&m_pin->SourceLock());
    m_pin->ShownSource()->Pause();
  }
  void CtrlStop() {
    {
      CAutoLock lock(&m_pin->SourceLock());
      m_pin->ShownSource()->Stop();
    }
    m_pin->PostNotify(corva::NOTIFY_POSITION);
  }
  LONGLONG Position() {
    CAutoLock lock(&m_pin->SourceLock());
    LONGLONG pos = -1;
    if (CFileSource* file = File()) file->m_player.GetPosition(&pos);
    return pos;
  }

  // The frame count once no frame came for settleMs.
  size_t SettledCount(DWORD settleMs) {
    size_t n = m_grabber.frames.Count();
    for (;;) {
      Sleep(settleMs);
      const size_t m = m_grabber.frames.Count();
      if (m == n) return n;
      n = m;
    }
  }

  BOOL m_repeat = FALSE;
  GrabberSink m_grabber;
};

TEST_F(FilePinTest, PlaysTheFileIntoTheCaptureStream) {
  Play(Asset("quadrants.mp4"));
  ASSERT_TRUE(m_grabber.frames.WaitFor(5, 10000));
  const std::vector<BYTE> frame = m_grabber.frames.Frame(4);
  ExpectQuadrants(frame);
}

// A 4K H.264 film: a 64-bit host plays it, the decoder's own 4:2:0 reaching the renderer; in
// a 32-bit host the decoder would exhaust the address space and end the process, so the
// picture that says the file cannot be played shows instead. Either way the host lives and
// frames arrive.
TEST_F(FilePinTest, FourKFilmPlaysWhereTheHostCanAffordIt) {
  Play(Film("quadrants-4k.mp4"));
  if (sizeof(void*) == 4) {
    ASSERT_TRUE(m_grabber.frames.WaitFor(1, 30000));
    EXPECT_LT(MeanDifference(ReferenceFrame("FileError.jpg"), m_grabber.frames.Frame(0)), 6.0);
    CAutoLock lock(&m_pin->SourceLock());
    ASSERT_NE(nullptr, File());
    EXPECT_EQ(CStreamImp::kCannotPlay, File()->Fallback());
    return;
  }
  ASSERT_TRUE(m_grabber.frames.WaitFor(5, 30000));
  const std::vector<BYTE> frame = m_grabber.frames.Frame(4);
  ExpectQuadrants(frame);
  CAutoLock lock(&m_pin->SourceLock());
  ASSERT_NE(nullptr, File());
  EXPECT_EQ(CStreamImp::kShown, File()->Fallback());
  VideoPicture input;
  ASSERT_HR(S_OK, DescribeVideoPicture(File()->m_player.Renderer()->InputType(), &input));
  EXPECT_TRUE(IsYuvPicture(input.format));
  EXPECT_EQ(3840, input.width);
}

TEST_F(FilePinTest, StartupPictureShowsWithoutAPlayCommand) {
  ASSERT_TRUE(SUCCEEDED(m_control->Run()));
  ASSERT_TRUE(m_grabber.frames.WaitFor(1, 10000));
  EXPECT_LT(MeanDifference(ReferenceFrame("bg.jpg"), m_grabber.frames.Frame(0)), 6.0);
  EXPECT_EQ(1u, SettledCount(400));
}

TEST_F(FilePinTest, PauseTwicePausesAndResumes) {
  Play(Asset("sample.avi"));
  ASSERT_TRUE(m_grabber.frames.WaitFor(3, 10000));
  CtrlPause();
  const size_t paused = SettledCount(300);
  Sleep(300);
  EXPECT_EQ(paused, m_grabber.frames.Count());
  CtrlPause();
  EXPECT_TRUE(m_grabber.frames.WaitFor(paused + 3, 20000));
}

TEST_F(FilePinTest, StopRewindsAndHoldsTheFirstFrameUntilTheNextPause) {
  Play(Asset("sample.avi"));
  ASSERT_TRUE(m_grabber.frames.WaitFor(15, 10000));
  ASSERT_GT(Position(), 5000000);
  CtrlStop();
  EXPECT_LT(Position(), 1000000);
  // The bookkeeping took the jump back over.
  EXPECT_LT(Inside(m_pin).m_rtSyncPos, 1000000);
  const size_t stopped = SettledCount(300);
  Sleep(300);
  EXPECT_EQ(stopped, m_grabber.frames.Count());

  CtrlPause();
  ASSERT_TRUE(m_grabber.frames.WaitFor(stopped + 1, 20000));
  EXPECT_LT(Position(), 5000000);
}

TEST_F(FilePinTest, EndOfFileIsReportedOnceAndAgainAfterAReplay) {
  Play(Asset("quadrants.avi"));
  ASSERT_TRUE(m_grabber.frames.WaitFor(1, 10000));
  {
    // What the dispatcher does after CTRL_PLAY_FILE.
    CAutoLock lock(&m_pin->SourceLock());
    Inside(m_pin).m_rtSyncPos = 0;
    File()->m_player.GetDuration(&Inside(m_pin).m_rtDuration);
  }
  const REFERENCE_TIME duration = Inside(m_pin).m_rtDuration;
  ASSERT_GT(duration, 10000000);
  WaitUntil(20000, [&] { return Inside(m_pin).m_rtSyncPos == duration; });
  ASSERT_EQ(duration, Inside(m_pin).m_rtSyncPos);
  const size_t atEnd = SettledCount(300);

  // Played again from the start: the end that was reported is not reported again while the
  // file plays, only when it ends once more.
  CtrlPause();
  ASSERT_TRUE(m_grabber.frames.WaitFor(atEnd + 2, 20000));
  const DWORD replay = GetTickCount();
  while (GetTickCount() - replay < 1000) {
    ASSERT_NE(duration, Inside(m_pin).m_rtSyncPos);
    Sleep(5);
  }
  WaitUntil(20000, [&] { return Inside(m_pin).m_rtSyncPos == duration; });
  EXPECT_EQ(duration, Inside(m_pin).m_rtSyncPos);
}

// A film left for a picture is kept, and so is its file, which the platform's reader holds
// open for reading only; soon after, the file is free to be replaced or deleted.
TEST_F(FilePinTest, AFilmLeftBehindLetsGoOfItsFileSoonAfter) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string copy = std::string(temp) + "left-behind.avi";
  ASSERT_TRUE(CopyFileA(Asset("quadrants.avi").c_str(), copy.c_str(), FALSE));
  Play(copy);
  ASSERT_TRUE(m_grabber.frames.WaitFor(3, 10000));
  {
    CAutoLock lock(&m_pin->SourceLock());
    m_pin->SetPlayFile(Asset("BG.jpg").c_str());
  }
  ASSERT_TRUE(m_pin->SwitchSource(corva::SOURCE_FILE));
  EXPECT_TRUE(WaitUntil(kFilmKeptMs + 20000, [&] { return DeleteFileA(copy.c_str()) != FALSE; }));
}

// A sound-only file fails after the grabbing renderer joined its graph; the error picture
// then plays in a graph of its own, without the failed file's sound chain.
TEST_F(FilePinTest, FallbackPictureGetsAGraphOfItsOwn) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  m_pin->SetPlayFile(WriteSoundOnlyWav(temp).c_str());
  HRESULT hr = S_OK;
  CFileSource source(m_pin, &hr);
  EXPECT_HR(S_OK, source.Open());
  ASSERT_NE(nullptr, source.m_player.Graph());
  ComPtr<IEnumFilters> filters;
  ASSERT_HR(S_OK, source.m_player.Graph()->EnumFilters(&filters));
  int renderers = 0, audio = 0;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    if (filter == static_cast<IBaseFilter*>(source.m_player.Renderer())) ++renderers;
    ComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      AM_MEDIA_TYPE mt = {};
      if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
        if (mt.majortype == MEDIATYPE_Audio) ++audio;
        FreeMediaType(mt);
      }
      pin->Release();
    }
    filter->Release();
  }
  EXPECT_EQ(1, renderers);
  EXPECT_EQ(0, audio);
  EXPECT_HR(S_OK, source.Close());
}

// An application that found every mailbox slot taken sees the in-use picture built into the
// module, as a stand-in: whole, never mirrored.
TEST_F(FilePinTest, TheInUsePictureIsBuiltIn) {
  HRESULT hr = S_OK;
  CFileSource source(m_pin, &hr);
  source.ShowInstead(kInUsePicture, CStreamImp::kInUse);
  EXPECT_HR(S_OK, source.Open());
  EXPECT_NE(nullptr, source.m_player.Graph());
  EXPECT_STREQ(kInUsePicture, source.Shown());
  EXPECT_EQ(CStreamImp::kInUse, source.Fallback());
  EXPECT_HR(S_OK, source.Close());

  // The pin shows it as it shows any play file.
  Play(kInUsePicture);
  ASSERT_TRUE(m_grabber.frames.WaitFor(1, 10000));
  EXPECT_LT(MeanDifference(ReferenceFrame("InUse.jpg"), m_grabber.frames.Frame(0)), 6.0);
}

// What the viewer gets for a play file that cannot be shown.
struct FallbackCase {
  const char* name;
  std::string (*path)(const std::string& tempDir);
  const char* picture;
};

std::string TextAsAvi(const std::string& dir) {
  const char text[] = "This is not a film, only some words in a file.\r\n";
  return WriteFile(dir + "words.avi", text, sizeof(text) - 1);
}

std::string MissingFile(const std::string&) { return Asset("no-such-film.avi"); }
std::string MissingDirectory(const std::string&) { return Asset("no-such-dir\\film.avi"); }

class FallbackTest : public FilePinTest, public testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, ShowsThePicture) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  Play(GetParam().path(temp));
  ASSERT_TRUE(m_grabber.frames.WaitFor(1, 10000));
  EXPECT_LT(MeanDifference(ReferenceFrame(GetParam().picture), m_grabber.frames.Frame(0)), 6.0);
}

INSTANTIATE_TEST_SUITE_P(
    PlayFiles, FallbackTest,
    testing::Values(FallbackCase{"MissingFile", MissingFile, corva::kFileNotFoundPicture},
                    FallbackCase{"MissingDirectory", MissingDirectory, corva::kFileNotFoundPicture},
                    FallbackCase{"TextNamedAvi", TextAsAvi, corva::kFileErrorPicture},
                    FallbackCase{"SoundOnlyWav", WriteSoundOnlyWav, corva::kFileErrorPicture},
                    FallbackCase{"Picture", [](const std::string&) { return Asset("BG.jpg"); },
                                 corva::kBackgroundPicture}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every sample the capture pin delivers: its times and its bytes.
class StampSink : public corva_test::GrabberCallback {
 public:
  struct Sample {
    REFERENCE_TIME start, end;
    std::vector<BYTE> bytes;
  };
  StampSink() { InitializeCriticalSection(&m_cs); }
  ~StampSink() { DeleteCriticalSection(&m_cs); }

  STDMETHODIMP SampleCB(double, IMediaSample* pSample) override {
    Sample s = {-1, -1, {}};
    pSample->GetTime(&s.start, &s.end);
    BYTE* bits = nullptr;
    const LONG n = pSample->GetActualDataLength();
    if (SUCCEEDED(pSample->GetPointer(&bits)) && n > 0) s.bytes.assign(bits, bits + n);
    EnterCriticalSection(&m_cs);
    m_samples.push_back(std::move(s));
    LeaveCriticalSection(&m_cs);
    return S_OK;
  }
  size_t Count() {
    EnterCriticalSection(&m_cs);
    const size_t n = m_samples.size();
    LeaveCriticalSection(&m_cs);
    return n;
  }
  std::vector<Sample> Samples() {
    EnterCriticalSection(&m_cs);
    std::vector<Sample> copy = m_samples;
    LeaveCriticalSection(&m_cs);
    return copy;
  }
  REFERENCE_TIME LastStart() {
    EnterCriticalSection(&m_cs);
    const REFERENCE_TIME t = m_samples.empty() ? -1 : m_samples.back().start;
    LeaveCriticalSection(&m_cs);
    return t;
  }

 private:
  CRITICAL_SECTION m_cs;
  std::vector<Sample> m_samples;
};

constexpr REFERENCE_TIME kSecond = 10000000;
// Generous: a loaded Wine may take many seconds for what an idle one does at once.
constexpr DWORD kPatienceMs = 90000;

// The capture pin with its own samples collected, repeating on unless a case turns it off.
class SteadyStreamTest : public FilePinTest {
 protected:
  SteadyStreamTest() { m_repeat = TRUE; }
  void SetUp() override {
    FilePinTest::SetUp();
    if (HasFatalFailure()) return;
    ComPtr<IBaseFilter> grabber;
    ASSERT_HR(S_OK, m_graph->FindFilterByName(L"Grabber", &grabber));
    ComPtr<ISampleGrabber> isg;
    ASSERT_HR(S_OK, grabber->QueryInterface(IID_ISampleGrabber, isg.out()));
    isg->SetCallback(&m_stamps, 0);
  }
  // Waits until the samples' times reach the end of [from, from + length).
  bool RecordUntil(REFERENCE_TIME end) {
    return corva_test::WaitUntil(kPatienceMs, [&] { return m_stamps.LastStart() >= end; });
  }
  // The samples that start in [from, from + length).
  std::vector<StampSink::Sample> Window(REFERENCE_TIME from, REFERENCE_TIME length) {
    std::vector<StampSink::Sample> in;
    for (StampSink::Sample& s : m_stamps.Samples())
      if (s.start >= from && s.start < from + length) in.push_back(std::move(s));
    return in;
  }
  static void ExpectContiguous(const std::vector<StampSink::Sample>& samples) {
    for (size_t i = 1; i < samples.size(); ++i)
      ASSERT_EQ(samples[i - 1].end, samples[i].start) << "sample " << i;
  }
  REFERENCE_TIME StreamTime() {
    CRefTime now;
    return SUCCEEDED(m_filter->StreamTime(now)) ? now.m_time : -1;
  }

  StampSink m_stamps;
};

// What the camera shows for 3 s without anything new from its source.
struct StillCase {
  const char* name;
  std::string (*path)(const std::string& tempDir);
  const char* picture;  // nullptr: a paused film
};

class StillStream : public SteadyStreamTest, public testing::WithParamInterface<StillCase> {};

// 3 s of the graph's clock hold 45 samples at 15 per second, back to back, each the last
// frame again.
TEST_P(StillStream, ASampleEveryFrameInterval) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  Play(GetParam().path(temp));
  ASSERT_TRUE(corva_test::WaitUntil(kPatienceMs, [&] { return m_stamps.Count() >= 1; }));
  if (!GetParam().picture) {
    ASSERT_TRUE(corva_test::WaitUntil(kPatienceMs, [&] { return Position() > 5000000; }));
    CtrlPause();
  }
  // Past what was on its way when the picture was chosen or the film paused.
  const REFERENCE_TIME from = m_stamps.LastStart() + kSecond / 2;
  ASSERT_TRUE(RecordUntil(from + 3 * kSecond));
  const std::vector<StampSink::Sample> window = Window(from, 3 * kSecond);
  EXPECT_NEAR(45.0, static_cast<double>(window.size()), 2.0);
  ExpectContiguous(window);
  ASSERT_FALSE(window.empty());
  for (size_t i = 1; i < window.size(); ++i)
    ASSERT_TRUE(window[i].bytes == window[0].bytes) << "sample " << i << " is not a repeat";
  if (GetParam().picture) {
    EXPECT_LT(MeanDifference(ReferenceFrame(GetParam().picture), window[0].bytes), 6.0);
  }
  LONG dropped = -1;
  ASSERT_HR(S_OK, m_pin->GetNumDropped(&dropped));
  EXPECT_EQ(0, dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StillStream,
    testing::Values(StillCase{"StartupPicture", [](const std::string&) { return Asset("bg.jpg"); },
                              corva::kStartupPicture},
                    StillCase{"Background", [](const std::string&) { return Asset("BG.jpg"); },
                              corva::kBackgroundPicture},
                    StillCase{"NotFound", MissingFile, corva::kFileNotFoundPicture},
                    StillCase{"CannotPlay", TextAsAvi, corva::kFileErrorPicture},
                    StillCase{"PausedFilm", [](const std::string&) { return Asset("sample.avi"); },
                              nullptr}),
    [](const testing::TestParamInfo<StillCase>& info) { return std::string(info.param.name); });

// Without repeating, a picture is one sample, however long the graph runs; turned on, the
// repeats begin at once.
TEST_F(SteadyStreamTest, WithRepeatingOffAPictureIsOneSample) {
  Inside(m_pin).m_bRepeat = FALSE;
  Play(Asset("BG.jpg"));
  ASSERT_TRUE(corva_test::WaitUntil(kPatienceMs, [&] { return StreamTime() >= 3 * kSecond; }));
  // A sample stamped before 3 s has left the pin by the time the worker sees 3 s pass.
  ASSERT_TRUE(corva_test::WaitUntil(kPatienceMs, [&] { return m_stamps.Count() >= 1; }));
  EXPECT_EQ(1u, m_stamps.Count());
  Inside(m_pin).m_bRepeat = TRUE;
  EXPECT_TRUE(corva_test::WaitUntil(kPatienceMs, [&] { return m_stamps.Count() >= 10; }));
}

// The control program's loop: at each end it seeks the film back to its start. 10 s of the
// 3 s film are then one unbroken run of samples, and the film's first frame comes again.
TEST_F(SteadyStreamTest, ALoopedFilmStartsAgainAfterItsEnd) {
  CControlChannel controller(TRUE, m_pin->Channel().Slot());
  ASSERT_TRUE(controller.IsConnected());
  Play(Asset("sample.avi"));
  ASSERT_TRUE(corva_test::WaitUntil(kPatienceMs, [&] { return Position() > 0; }));
  {
    // What the dispatcher does after CTRL_PLAY_FILE: the end is reported against it.
    CAutoLock lock(&m_pin->SourceLock());
    Inside(m_pin).m_rtSyncPos = 0;
    File()->m_player.GetDuration(&Inside(m_pin).m_rtDuration);
  }
  ASSERT_GT(Inside(m_pin).m_rtDuration, 2 * kSecond);
  ASSERT_TRUE(corva_test::WaitUntil(kPatienceMs, [&] { return m_stamps.Count() >= 1; }));
  // The first sample is the film's first frame.
  const REFERENCE_TIME from = m_stamps.Samples().front().start;
  int ends = 0;
  ASSERT_TRUE(corva_test::WaitUntil(kPatienceMs * 2, [&] {
    corva::CTRLMSG* msg = nullptr;
    if (controller.Receive(&msg)) {
      if (msg->dwType == corva::NOTIFY_COMPLETE) {
        ++ends;
        corva::ControlCommand seek;
        seek.type = corva::CTRL_SEEK;
        seek.seconds = 0;
        corva::CTRLMSG* out = CControlChannel::AllocMessage(corva::CTRL_SEEK, 24);
        corva::EncodeCommand(seek, out, 24);
        controller.Post(out);
      }
      CControlChannel::FreeMessage(msg);
    }
    controller.Flush();
    return m_stamps.LastStart() >= from + 10 * kSecond;
  }));
  EXPECT_GE(ends, 2);
  const std::vector<StampSink::Sample> window = Window(from, 10 * kSecond);
  EXPECT_NEAR(150.0, static_cast<double>(window.size()), 3.0);
  ExpectContiguous(window);

  // The film's start as it plays: its first frames are shown again after its end. (The
  // very first frame is held in the paused graph after a rewind and may not come again.)
  ASSERT_GT(window.size(), 3u);
  const REFERENCE_TIME firstEnd = window[0].start + Inside(m_pin).m_rtDuration;
  double nearest = 1e9;
  for (const StampSink::Sample& s : window)
    if (s.start > firstEnd)
      nearest = std::min(nearest, std::min(MeanDifference(window[1].bytes, s.bytes),
                                           MeanDifference(window[2].bytes, s.bytes)));
  EXPECT_LT(nearest, 1.0) << "the film's start did not come again";
}

}  // namespace
