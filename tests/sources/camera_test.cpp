// The camera source against the capture-window double (these machines have no camera), and
// against the platform's own capture window, which Wine does not provide.

#include "control/codec/ctrl_messages.h"
#include "sources/camera_imp.h"
#include "sources/pin_format.h"
#include "sources/screen_imp.h"
#include "tests/sources/capture_double.h"
#include "tests/sources/source_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/pin_access.h"

#include <cstdio>
#include <cwchar>
#include <memory>

namespace {

namespace cd = capture_double;

// The selector that the fixture gives a driver. Indexes 5 and 7 get none in these tests, so
// selecting them stands for a missing camera.
constexpr int kCamera = 3;

// Makes a std::wstring so that EXPECT_EQ compares the text; two WCHAR pointers would be compared
// by address.
std::wstring Wide(const WCHAR* s) { return s; }

// ---------------------------------------------------------------------------------------
// Size rules.

struct FormatSizeCase {
  WORD bits;
  // Zero asks for the full table of the bit depth: 256 entries for 8 bits, 16 for 4 bits, 2 for 1
  // bit.
  DWORD clrUsed;
  DWORD size;
};

class FormatSize : public testing::TestWithParam<FormatSizeCase> {};

TEST_P(FormatSize, IsTheHeaderAndItsColourTable) {
  const FormatSizeCase& c = GetParam();
  const std::vector<BYTE> f = cd::Format(320, 240, c.bits, c.clrUsed);
  EXPECT_EQ(c.size, CCameraImp::FormatSize(*reinterpret_cast<const BITMAPINFOHEADER*>(f.data())));
}

// Each table entry takes 4 bytes on top of the 40-byte header. 8 bits with no count gives 256 * 4
// = 1024, and a count of 16 cuts that to 64. The 16-bit case shows that a count is honoured above
// 8 bits too: 3 * 4 = 12.
INSTANTIATE_TEST_SUITE_P(Headers, FormatSize,
                         testing::Values(FormatSizeCase{24, 0, 40}, FormatSizeCase{8, 0, 40 + 1024},
                                         FormatSizeCase{8, 16, 40 + 64},
                                         FormatSizeCase{4, 0, 40 + 64},
                                         FormatSizeCase{16, 3, 40 + 12},
                                         FormatSizeCase{1, 0, 40 + 8}));

struct SampleSizeCase {
  LONG width, height;
  WORD bits;
  // Zero leaves the size to be worked out from the width, height and bits.
  DWORD sizeImage;
  ULONG sample;
};

class SampleSize : public testing::TestWithParam<SampleSizeCase> {};

TEST_P(SampleSize, ComesFromTheImageSizeOrTheDimensions) {
  const SampleSizeCase& c = GetParam();
  const std::vector<BYTE> f = cd::Format(c.width, c.height, c.bits, 0, c.sizeImage);
  EXPECT_EQ(c.sample, CCameraImp::SampleSize(*reinterpret_cast<const BITMAPINFOHEADER*>(f.data())));
}

// 320 * 240 * 3 is 230400. With no image size, a bottom-up picture is expected to get 4 bytes
// more, 230404, while the top-down one (height -240) gets exactly 230400. A given image size is
// used instead of the dimensions and rounded up to a multiple of 4, so 1001 becomes 1004. At 12
// bits, 160 * 120 * 12 / 8 + 4 is 28804.
INSTANTIATE_TEST_SUITE_P(Headers, SampleSize,
                         testing::Values(SampleSizeCase{320, 240, 24, 0, 230404},
                                         SampleSizeCase{320, -240, 24, 0, 230400},
                                         SampleSizeCase{320, 240, 24, 230400, 230400},
                                         SampleSizeCase{320, 240, 24, 1001, 1004},
                                         SampleSizeCase{160, 120, 12, 0, 28804},
                                         SampleSizeCase{640, 480, 16, 614400, 614400}));

// ---------------------------------------------------------------------------------------
// The source with the double behind the seam.

class CameraSource : public PinTest {
 protected:
  // The double must be installed and the driver registered before a test lets the source open a
  // window. The driver gets no format, so SetDriver fills in 320 x 240 at 24 bits, and
  // hasFormatDlg keeps its default for the HasDialog checks.
  void SetUp() override {
    PinTest::SetUp();
    cd::Install();
    cd::Driver d;
    d.name = "Test Camera 3";
    d.version = "Version 3.2.1";
    d.hasSourceDlg = TRUE;
    d.hasDisplayDlg = TRUE;
    cd::SetDriver(kCamera, d);
    Inside(pin()).m_nSource = kCamera;
    source = std::make_unique<CCameraImp>(pin());
  }
  // The source goes first because its destructor closes a window still open; only then does the
  // alive count show a leak. The pin it was built on is torn down last.
  void TearDown() override {
    source.reset();
    EXPECT_EQ(0, cd::Journal().alive) << "capture windows left behind";
    cd::Uninstall();
    PinTest::TearDown();
  }
  cd::Log& journal() { return cd::Journal(); }

  std::unique_ptr<CCameraImp> source;
};

// Init needs a window only long enough to read the name, version and capabilities. One connect
// must be matched by one disconnect, and the answers below come from what Init stored.
TEST_F(CameraSource, InitReadsTheDriverAndLeavesNoWindow) {
  ASSERT_HR(S_OK, source->Init());
  EXPECT_EQ(kCamera, journal().lastConnectIndex);
  EXPECT_EQ(1, journal().connects);
  EXPECT_EQ(1, journal().disconnects);
  EXPECT_EQ(0, journal().alive);
  EXPECT_EQ(nullptr, source->CaptureWindow());

  WCHAR version[40], description[80];
  // The sizes go in as the bytes each buffer holds and come back as the bytes used. Both texts
  // have 13 characters, so with the terminator they take 14 * 2 = 28 bytes.
  int cbVersion = sizeof(version), cbDescription = sizeof(description);
  ASSERT_HR(S_OK, source->GetInfo(version, &cbVersion, description, &cbDescription, nullptr,
                                  nullptr, nullptr, nullptr));
  EXPECT_EQ(L"Version 3.2.1", Wide(version));
  EXPECT_EQ(L"Test Camera 3", Wide(description));
  EXPECT_EQ(2 * 14, cbVersion);
  EXPECT_EQ(2 * 14, cbDescription);

  EXPECT_HR(S_OK, source->HasDialog(kDialogSource));
  EXPECT_HR(S_FALSE, source->HasDialog(kDialogFormat));
  EXPECT_HR(S_OK, source->HasDialog(kDialogDisplay));
  EXPECT_HR(E_INVALIDARG, source->HasDialog(3));
}

TEST_F(CameraSource, InitCutsALongVersionText) {
  cd::Driver d;
  d.version = std::string(70, 'v');
  d.hasFormatDlg = TRUE;
  cd::SetDriver(kCamera, d);
  ASSERT_HR(S_OK, source->Init());
  // 70 characters are cut to 39, which with the terminator fill a 40-character text. The name was
  // not set on this driver, so the description is the one a Driver starts with.
  EXPECT_EQ(std::wstring(39, L'v'), Wide(source->Version()));
  EXPECT_EQ(L"Test Camera", Wide(source->Description()));
  EXPECT_HR(S_FALSE, source->HasDialog(kDialogSource));
  EXPECT_HR(S_OK, source->HasDialog(kDialogFormat));
}

// The failed connect still reaches the double, which notes index 5 before refusing it. Init must
// destroy its window on this path as well, and the description and version keep their built-in
// texts.
TEST_F(CameraSource, InitOfAMissingDriverFails) {
  Inside(pin()).m_nSource = 5;
  EXPECT_HR(E_FAIL, source->Init());
  EXPECT_EQ(5, journal().lastConnectIndex);
  EXPECT_EQ(0, journal().alive);
  EXPECT_EQ(L"Corvane虚拟摄像头", Wide(source->Description()));
  EXPECT_EQ(L"Version 1.40", Wide(source->Version()));
}

// GetMediaType keeps its window open, and Init refuses to start while one exists. The refusal must
// leave that window as it was, hence one still alive.
TEST_F(CameraSource, InitWithAWindowLeftIsRefused) {
  CMediaType mt;
  ASSERT_HR(S_OK, source->GetMediaType(&mt));
  EXPECT_HR(E_INVALIDARG, source->Init());
  EXPECT_EQ(1, journal().alive);
}

struct MediaTypeCase {
  const char* name;
  std::vector<BYTE> format;
  // The length expected of the whole media type format block, not of the driver's format.
  ULONG cbFormat;
  GUID subtype;
  ULONG sample;
};

// Lets the test framework print a case by its name.
std::ostream& operator<<(std::ostream& os, const MediaTypeCase& c) { return os << c.name; }

class CameraMediaType : public CameraSource, public testing::WithParamInterface<MediaTypeCase> {};

// The frame interval comes from the pin's default, since a bitmap header carries no rate. The
// comparison of the header runs over the driver's whole format, so it covers the colour table that
// follows as well.
TEST_P(CameraMediaType, IsTheDriversCurrentFormat) {
  const MediaTypeCase& c = GetParam();
  cd::Driver d;
  d.format = c.format;
  cd::SetDriver(kCamera, d);
  CMediaType mt;
  ASSERT_HR(S_OK, source->GetMediaType(&mt));
  EXPECT_EQ(MEDIATYPE_Video, *mt.Type());
  EXPECT_EQ(FORMAT_VideoInfo, *mt.FormatType());
  EXPECT_EQ(c.subtype, *mt.Subtype());
  EXPECT_EQ(c.cbFormat, mt.FormatLength());
  EXPECT_EQ(c.sample, mt.GetSampleSize());
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_FALSE(mt.IsTemporalCompressed());
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  EXPECT_EQ(kDefaultVideoFormat.interval, vih->AvgTimePerFrame);
  EXPECT_EQ(0, vih->rcSource.right);
  EXPECT_EQ(0u, vih->dwBitRate);
  EXPECT_EQ(0, memcmp(&vih->bmiHeader, c.format.data(), c.format.size()));
  // The window of format questions stays for the next one.
  EXPECT_NE(nullptr, source->CaptureWindow());
  EXPECT_EQ(1, journal().connects);
  // The second question must reuse the connected window: created stays at 1.
  ASSERT_HR(S_OK, source->GetMediaType(&mt));
  EXPECT_EQ(1, journal().created);
}

// The 8-bit format has 290 entries, 1160 bytes of table after 40 of header. With the 48 bytes that
// precede the bitmap header in VIDEOINFOHEADER, that makes 1248. The 40-byte formats would need
// only 88 but are still given 1124, so a short driver format does not shrink the block.
INSTANTIATE_TEST_SUITE_P(
    Formats, CameraMediaType,
    testing::Values(MediaTypeCase{"rgb24_40_bytes", cd::Format(320, 240, 24), 1124,
                                  MEDIASUBTYPE_RGB24, 230404},
                    MediaTypeCase{"rgb8_1200_bytes", cd::Format(160, 120, 8, 290, 0, 1160), 1248,
                                  MEDIASUBTYPE_RGB8, 19204},
                    MediaTypeCase{"rgb16_top_down", cd::Format(640, -480, 16, 0, 614400), 1124,
                                  MEDIASUBTYPE_RGB555, 614400}),
    [](const testing::TestParamInfo<MediaTypeCase>& info) { return std::string(info.param.name); });

struct CheckCase {
  const char* name;
  // A function and not a value, so the media type is built when the test runs and not during
  // static initialisation.
  CMediaType (*type)();
  HRESULT hr;
  int sends;          // SET_VIDEOFORMAT messages
  WPARAM formatSize;  // what the last one handed the driver
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }

CMediaType Rgb24() { return VideoType(320, 240, 24); }
CMediaType Rgb24Large() { return VideoType(640, 480, 24); }
CMediaType Rgb8() { return VideoType(160, 120, 8); }
CMediaType Rgb8Sixteen() {
  CMediaType mt = VideoType(160, 120, 8);
  reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biClrUsed = 16;
  return mt;
}
CMediaType Rgb4() { return VideoType(160, 120, 4); }
// A palette header in a block with no room for its colour table.
CMediaType Rgb8Short() {
  CMediaType mt = VideoType(160, 120, 8);
  mt.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER));
  return mt;
}
CMediaType Rgb24HugeTable() {
  CMediaType mt = VideoType(320, 240, 24);
  // 0x40000000 entries of 4 bytes come to 2^32, which wraps to 0 in 32 bits. A size computed that
  // way would look like a plain 40-byte header, so the count has to be checked before it is
  // multiplied.
  reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biClrUsed = 0x40000000;
  return mt;
}

class CameraCheckMediaType : public CameraSource, public testing::WithParamInterface<CheckCase> {};

// Checking a type sets it on the driver.
TEST_P(CameraCheckMediaType, AsksTheDriver) {
  const CheckCase& c = GetParam();
  cd::Driver d;
  d.accepted = {{320, 240, 24}, {160, 120, 8}, {160, 120, 4}};
  cd::SetDriver(kCamera, d);
  const CMediaType mt = c.type();
  EXPECT_HR(c.hr, source->CheckMediaType(&mt));
  EXPECT_EQ(c.sends, journal().setFormats);
  if (c.sends) {
    EXPECT_EQ(c.formatSize, journal().lastSetFormatSize);
  }
  const std::vector<BYTE> now = cd::DriverFormat(kCamera);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  // An accepted type must have arrived byte for byte, table included; the size is asserted first
  // because it bounds the comparison. After a refusal the driver must still hold the 320 x 240
  // format it began with.
  if (c.hr == S_OK) {
    ASSERT_EQ(c.formatSize, now.size());
    EXPECT_EQ(0, memcmp(&vih->bmiHeader, now.data(), now.size()));
  } else {
    EXPECT_EQ(cd::Format(320, 240, 24), now);
  }
}

// Rgb24Large is well formed, so it is sent once and the driver turns it down. The last two cases
// must be refused before any message goes out, because the driver would read the full size it is
// told, beyond the end of the block.
INSTANTIATE_TEST_SUITE_P(
    Types, CameraCheckMediaType,
    testing::Values(CheckCase{"rgb24", Rgb24, S_OK, 1, 40},
                    CheckCase{"rgb8", Rgb8, S_OK, 1, 40 + 1024},
                    CheckCase{"rgb8_16_colours", Rgb8Sixteen, S_OK, 1, 40 + 64},
                    CheckCase{"rgb4", Rgb4, S_OK, 1, 40 + 64},
                    CheckCase{"refused_by_driver", Rgb24Large, VFW_E_INVALIDMEDIATYPE, 1, 40},
                    CheckCase{"table_beyond_block", Rgb8Short, VFW_E_INVALIDMEDIATYPE, 0, 0},
                    CheckCase{"huge_table", Rgb24HugeTable, VFW_E_INVALIDMEDIATYPE, 0, 0}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

struct DialogCase {
  int kind;
  LRESULT answer;
  HRESULT hr;
  UINT msg;  // 0: none sent
};

class CameraDialog : public CameraSource, public testing::WithParamInterface<DialogCase> {};

TEST_P(CameraDialog, SendsTheDriversDialogMessage) {
  const DialogCase& c = GetParam();
  cd::Driver d;
  d.dialogAnswer = c.answer;
  cd::SetDriver(kCamera, d);
  EXPECT_HR(c.hr, source->ShowDialog(c.kind, reinterpret_cast<HWND>(0x1234)));
  if (c.msg) {
    ASSERT_EQ(1u, journal().dialogs.size());
    EXPECT_EQ(c.msg, journal().dialogs[0]);
  } else {
    EXPECT_TRUE(journal().dialogs.empty());
  }
  // Made for the question even when the kind is unknown, and kept.
  EXPECT_EQ(1, journal().alive);
}

// Only an answer of 1 counts as success among these cases: 0 and 2 both give E_FAIL. Kind 3 is
// rejected without sending a dialog message.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CameraDialog,
    testing::Values(DialogCase{kDialogSource, 1, S_OK, WM_CAP_DLG_VIDEOSOURCE},
                    DialogCase{kDialogFormat, 1, S_OK, WM_CAP_DLG_VIDEOFORMAT},
                    DialogCase{kDialogDisplay, 1, S_OK, WM_CAP_DLG_VIDEODISPLAY},
                    DialogCase{kDialogSource, 0, E_FAIL, WM_CAP_DLG_VIDEOSOURCE},
                    DialogCase{kDialogFormat, 2, E_FAIL, WM_CAP_DLG_VIDEOFORMAT},
                    DialogCase{3, 1, E_INVALIDARG, 0}));

// A camera lists what its driver reports: its current format, at the rates the pin asks for.
TEST_F(CameraSource, ListsTheDriversFormat) {
  cd::Driver d;
  // The negative height marks a top-down picture. The capabilities must report it as 480, while
  // the listed media type has to equal the current one exactly.
  d.format = cd::Format(640, -480, 16, 0, 614400);
  cd::SetDriver(kCamera, d);
  ASSERT_EQ(1, source->CapabilityCount());
  CMediaType listed, current;
  VIDEO_STREAM_CONFIG_CAPS caps;
  ASSERT_HR(S_OK, source->GetCapability(0, &listed, &caps));
  ASSERT_HR(S_OK, source->GetMediaType(&current));
  EXPECT_TRUE(listed == current);
  EXPECT_EQ(640, caps.MaxOutputSize.cx);
  EXPECT_EQ(480, caps.MaxOutputSize.cy);
  EXPECT_EQ(640, caps.MinOutputSize.cx);
  EXPECT_EQ(kMinFrameInterval, caps.MinFrameInterval);
  // Intervals are in units of 100 ns, so 10000000 is one second. At that slowest rate one frame of
  // 614400 bytes passes each second, which gives the minimum of 614400 * 8 bits.
  EXPECT_EQ(10000000, caps.MaxFrameInterval);
  EXPECT_EQ(614400 * 8, caps.MinBitsPerSecond);
  EXPECT_HR(E_INVALIDARG, source->GetCapability(1, &listed, &caps));

  Inside(pin()).m_nSource = 7;  // no driver
  CCameraImp missing(pin());
  // A missing driver shows up as an empty list and not as an error code.
  EXPECT_EQ(0, missing.CapabilityCount());
}

// Each of the four calls tries to connect and is refused. None may leave its window behind, or a
// later call would take it for a connected one.
TEST_F(CameraSource, QuestionsOfAMissingDriverFail) {
  Inside(pin()).m_nSource = 7;
  CMediaType mt = Rgb24();
  EXPECT_HR(E_FAIL, source->GetMediaType(&mt));
  EXPECT_HR(E_FAIL, source->CheckMediaType(&mt));
  EXPECT_HR(E_FAIL, source->ShowDialog(kDialogSource, nullptr));
  EXPECT_HR(E_FAIL, source->Open());
  EXPECT_EQ(nullptr, source->CaptureWindow());
  EXPECT_EQ(0, journal().alive);
}

// The double's starting parameters differ from each value the source is expected to set, so a
// field that Open forgot to write would be caught here. The buffer count of 7 follows the pin's
// allocator properties, and 66667 microseconds is 15 frames a second.
TEST_F(CameraSource, OpenConnectsAWindowWithTheCaptureParameters) {
  Inside(pin()).m_ActualProps.cBuffers = 7;
  ASSERT_HR(S_OK, source->Open());
  ASSERT_NE(nullptr, source->CaptureWindow());
  EXPECT_EQ(kCamera, journal().lastConnectIndex);
  EXPECT_EQ(0u, journal().createStyle);
  EXPECT_EQ(150, journal().createWidth);
  EXPECT_EQ(150, journal().createHeight);
  EXPECT_EQ(nullptr, journal().createParent);
  EXPECT_FALSE(IsWindowVisible(source->CaptureWindow()));
  // The window's user data leads the stream callback, which is handed only the window and the
  // frame, back to the source's port. The double keeps its own state in the window's extra bytes,
  // so the two do not collide.
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(source->Port()),
            GetWindowLongPtrA(source->CaptureWindow(), GWLP_USERDATA));

  ASSERT_TRUE(journal().setupWritten);
  const CAPTUREPARMS& p = journal().lastSetup;
  const CAPTUREPARMS driver = cd::DriverDefaultParms();
  EXPECT_EQ(66667u, p.dwRequestMicroSecPerFrame);
  EXPECT_FALSE(p.fMakeUserHitOKToCapture);
  EXPECT_TRUE(p.fYield);
  EXPECT_EQ(7u, p.wNumVideoRequested);
  EXPECT_FALSE(p.fCaptureAudio);
  EXPECT_EQ(0u, p.vKeyAbort);
  EXPECT_FALSE(p.fAbortLeftMouse);
  EXPECT_FALSE(p.fAbortRightMouse);
  EXPECT_FALSE(p.fLimitEnabled);
  EXPECT_FALSE(p.fMCIControl);
  // What the source does not set keeps the driver's values.
  EXPECT_EQ(driver.dwIndexSize, p.dwIndexSize);
  EXPECT_EQ(driver.wPercentDropForError, p.wPercentDropForError);
  EXPECT_EQ(driver.wTimeLimit, p.wTimeLimit);
  EXPECT_EQ(driver.dwAudioBufferSize, p.dwAudioBufferSize);

  // The pin's format goes to the driver.
  EXPECT_EQ(1, journal().setFormats);
  EXPECT_EQ(40u, journal().lastSetFormatSize);
  EXPECT_EQ(0, journal().sequences);  // capture does not start yet

  EXPECT_HR(S_OK, source->Close());
  EXPECT_EQ(nullptr, source->CaptureWindow());
  EXPECT_EQ(0, journal().alive);
  EXPECT_EQ(1, journal().disconnects);
  EXPECT_HR(S_OK, source->Close());  // a second Close does nothing
  EXPECT_EQ(1, journal().disconnects);
}

// With no buffer count agreed yet, a request for 0 buffers would be useless, so 32 is expected
// instead.
TEST_F(CameraSource, OpenOfAnUnconnectedPinAsksFor32Buffers) {
  Inside(pin()).m_ActualProps.cBuffers = 0;
  ASSERT_HR(S_OK, source->Open());
  EXPECT_EQ(32u, journal().lastSetup.wNumVideoRequested);
  source->Close();
}

// GetMediaType's window is disconnected and a new one takes its place. One alive and one
// disconnect together show that Open neither reuses the old window nor leaks it.
TEST_F(CameraSource, OpenReplacesAWindowLeftByFormatQuestions) {
  CMediaType mt;
  ASSERT_HR(S_OK, source->GetMediaType(&mt));
  ASSERT_HR(S_OK, source->Open());
  EXPECT_EQ(1, journal().alive);
  EXPECT_EQ(1, journal().disconnects);
  source->Close();
}

TEST_F(CameraSource, FramesFlowAfterRunAndStopAfterPauseAndStop) {
  Inside(pin()).m_ActualProps.cBuffers = 32;
  ASSERT_HR(S_OK, source->Open());
  // The queue is made before Run so that the first frames have somewhere to go.
  MakeQueue(kDefaultVideoFormat.FrameBytes(), 32);
  source->Run();
  EXPECT_EQ(1, journal().sequences);

  std::vector<Frame> frames;
  const DWORD start = GetTickCount();
  Frame frame;
  while (GetTickCount() - start < 1000)
    if (NextFrame(&frame, 50)) frames.push_back(frame);
  const DWORD elapsed = GetTickCount() - start;
  source->Pause();
  EXPECT_EQ(1, journal().stops);

  // The double waits 66 ms between frames, so about 15 fit into the second. Requiring only 3 keeps
  // the test steady on a slow machine.
  ASSERT_GE(frames.size(), 3u);
  // The double numbers frames from 1 in their first four bytes and fills the rest with the
  // number's low byte. The last byte therefore shows that the copy reached the end of the frame.
  // Numbers must rise but may skip, since a full queue can lose frames.
  DWORD previous = 0;
  for (const Frame& f : frames) {
    ASSERT_EQ(kDefaultVideoFormat.FrameBytes(), f.bytes.size());
    EXPECT_TRUE(f.sync);
    DWORD sequence;
    memcpy(&sequence, f.bytes.data(), sizeof(sequence));
    EXPECT_GT(sequence, previous);
    EXPECT_EQ(static_cast<BYTE>(sequence), f.bytes.back());
    previous = sequence;
  }
  printf("camera source: %u frames in %lu ms (%.2f frames/s) at 66667 us requested\n",
         static_cast<unsigned>(frames.size()), static_cast<unsigned long>(elapsed),
         1000.0 * frames.size() / elapsed);

  // Nothing after the stop has returned.
  Drain();
  EXPECT_FALSE(NextFrame(&frame, 300));

  // Capture must start again on the same open window, after a Pause and without another Open.
  source->Run();
  EXPECT_EQ(2, journal().sequences);
  source->Stop();
  EXPECT_EQ(2, journal().stops);
  Drain();
  EXPECT_FALSE(NextFrame(&frame, 300));
  EXPECT_HR(S_OK, source->Close());
}

// A driver that kept a larger format than the pin negotiated: the queue copies no more than
// its buffers hold.
TEST_F(CameraSource, FramesLargerThanTheBuffersAreBounded) {
  cd::Driver d;
  // 921600 bytes a frame, set directly so that the double does not derive the size from its own
  // format.
  d.frameBytes = 640 * 480 * 3;
  d.accepted = {{640, 480, 24}};  // the pin's 320 x 240 is refused, and ignored by Open
  cd::SetDriver(kCamera, d);
  ASSERT_HR(S_OK, source->Open());
  MakeQueue(kDefaultVideoFormat.FrameBytes(), 4);
  source->Run();
  Frame frame;
  ASSERT_TRUE(NextFrame(&frame, 2000));
  EXPECT_EQ(kDefaultVideoFormat.FrameBytes(), frame.bytes.size());
  source->Stop();
  EXPECT_HR(S_OK, source->Close());
}

TEST_F(CameraSource, FramesWithoutAQueueAreDroppedAndNoneFollowClose) {
  ASSERT_HR(S_OK, source->Open());
  source->Run();
  // They reach the callback, which has no queue.
  EXPECT_TRUE(corva_test::WaitUntilPumping(20000, [&] { return journal().framesDelivered > 0; }));

  MakeQueue();
  Frame frame;
  EXPECT_TRUE(NextFrame(&frame, 2000));
  EXPECT_HR(S_OK, source->Close());  // while streaming
  // Read after Close has returned. The 300 ms that follow would hold about four more frames if the
  // stream were still running.
  const int delivered = journal().framesDelivered;
  PumpFor(300);
  EXPECT_EQ(delivered, journal().framesDelivered);
}

// Destroying a source that is still streaming must stop the sequence and disconnect, just as Close
// does.
TEST_F(CameraSource, DestructorClosesAWindowLeft) {
  ASSERT_HR(S_OK, source->Open());
  source->Run();
  source.reset();
  EXPECT_EQ(0, journal().alive);
  EXPECT_EQ(1, journal().disconnects);
}

// ---------------------------------------------------------------------------------------
// Through the pin's source switcher.

class CameraSwitch : public CameraSource {
 protected:
  // Starting from the file selector makes the switch to the camera a real change. The fixture's
  // own source stays idle here; the tests look at the one the pin creates.
  void SetUp() override {
    CameraSource::SetUp();
    Inside(pin()).m_nSource = corva::SOURCE_FILE;  // the loaded pin's selector
  }
};

TEST_F(CameraSwitch, SelectorsMakeTheirSources) {
  ASSERT_TRUE(pin()->SwitchSource(kCamera));
  auto* camera = dynamic_cast<CCameraImp*>(pin()->ShownSource());
  ASSERT_NE(nullptr, camera);
  EXPECT_EQ(kCamera, journal().lastConnectIndex);

  WCHAR description[80];
  int cb = sizeof(description);
  ASSERT_HR(S_OK,
            pin()->GetInfo(nullptr, nullptr, description, &cb, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(L"Test Camera 3", Wide(description));

  ASSERT_TRUE(pin()->SwitchSource(corva::SOURCE_SCREEN));
  EXPECT_NE(nullptr, dynamic_cast<CScreenImp*>(pin()->ShownSource()));
  // Replacing the camera source must have closed whatever window it held.
  EXPECT_EQ(0, journal().alive);
}

// A camera whose Init fails leaves the queue's timing as it was; one that works resets it.
TEST_F(CameraSwitch, OnlyAWorkingCameraResetsTheQueuesTiming) {
  MakeQueue(64, 8);
  // Puts one frame stamped with the given time straight into the pin's queue, with no capture
  // window involved.
  auto offer = [this](DWORD ms) {
    BYTE data[64] = {};
    VIDEOHDR hdr = {};
    hdr.lpData = data;
    hdr.dwBytesUsed = sizeof(data);
    hdr.dwTimeCaptured = ms;
    Inside(pin()).m_pQueue->AddFrame(&hdr);
  };
  PlatformSample sample(64);
  // Takes one frame out and tells whether it was marked as a discontinuity. Every offer is
  // followed by one such call, so the answer belongs to the frame just offered.
  auto discontinuity = [&]() {
    EXPECT_HR(S_OK, Inside(pin()).m_pQueue->GetFrame(sample.get()));
    return sample.get()->IsDiscontinuity() == S_OK;
  };

  offer(1000);
  EXPECT_TRUE(discontinuity());  // the first frame after a reset
  offer(2000);
  EXPECT_FALSE(discontinuity());

  // The switch itself succeeds although the camera's Init fails. The frame at 3000 ms must then
  // carry on from the one at 2000 ms, with no mark.
  ASSERT_TRUE(pin()->SwitchSource(5));  // no driver 5
  EXPECT_EQ(5, journal().lastConnectIndex);
  offer(3000);
  EXPECT_FALSE(discontinuity());

  ASSERT_TRUE(pin()->SwitchSource(kCamera));
  offer(4000);
  EXPECT_TRUE(discontinuity());
}

// ---------------------------------------------------------------------------------------
// The platform's capture window: Wine has none, so every question fails cleanly.

class PlatformCamera : public PinTest {};

TEST_F(PlatformCamera, WithoutADriverEverythingFailsCleanly) {
  // This test builds on PinTest and not on CameraSource, so no double is installed. Clearing the
  // factory makes sure of it whatever ran before.
  SetCaptureWindowFactory(nullptr);
  Inside(pin()).m_nSource = 0;
  CCameraImp camera(pin());
  EXPECT_HR(E_FAIL, camera.Init());
  CMediaType mt = Rgb24();
  EXPECT_HR(E_FAIL, camera.GetMediaType(&mt));
  EXPECT_HR(E_FAIL, camera.CheckMediaType(&mt));
  EXPECT_HR(E_FAIL, camera.ShowDialog(kDialogFormat, nullptr));
  EXPECT_HR(E_FAIL, camera.Open());
  // Open has failed, so there is no window for these to act on. They must still return, and Close
  // must report S_OK as it does for a source already closed.
  camera.Run();
  camera.Pause();
  camera.Stop();
  EXPECT_HR(S_OK, camera.Close());
  EXPECT_EQ(L"Corvane虚拟摄像头", Wide(camera.Description()));
}

}  // namespace
