// The camera's media source as applications meet it: through the platform's source reader,
// and directly where the reader hides what the source does (its events, stop and start).
// Producers live in this process: the feed's library on a thread of its own, and sections
// made by hand the way a broken or hostile producer might leave them.

#include <windows.h>

#include <aclapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control/codec/feed_ring.h"
#include "feed/corva_feed.h"
#include "feed/feed_section.h"
#include "mf/media_source.h"
#include "mf/mf_names.h"
#include "tests/support/com_ptr.h"
#include "tests/support/hresult.h"
#include "tests/support/process_counters.h"
#include "tests/support/wait_until.h"
#include "test_process.h"

namespace {

using corva::mf::CFeedMediaSource;
using corva_test::WaitUntil;

// The upper limit for each wait on another thread or process. A wait ends as soon as its condition
// holds, so a large value costs time only in a failing run.
constexpr DWORD kWaitMs = 20000;

// A source that reads the named feed.
ComPtr<IMFMediaSource> NewSource(const wchar_t* feed) {
  ComPtr<IMFMediaSource> source;
  EXPECT_HR(S_OK, CFeedMediaSource::Create(IID_IMFMediaSource, source.out()));
  // With a null feed the name attribute stays unset, which is how a test gets a source that must
  // find its feed's name elsewhere.
  if (!source || !feed) return source;
  ComPtr<IMFMediaSourceEx> ex;
  ComPtr<IMFAttributes> attributes;
  EXPECT_HR(S_OK, source.QueryTo(IID_IMFMediaSourceEx, &ex));
  EXPECT_HR(S_OK, ex->GetSourceAttributes(&attributes));
  EXPECT_HR(S_OK, attributes->SetString(corva::mf::kFeedNameAttribute, feed));
  return source;
}

// The producer's picture: NV12, its left half Y 60, its right half Y 180, U 90 and V 160
// everywhere, and in its top left corner a block whose Y carries the frame's number.
constexpr BYTE kLeftY = 60, kRightY = 180, kU = 90, kV = 160;
constexpr int kBlock = 64;
BYTE NumberY(unsigned n) { return static_cast<BYTE>(16 + (n < 200 ? n : 200)); }

std::vector<BYTE> ProducerFrame(int w, int h, unsigned n) {
  std::vector<BYTE> f(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f[static_cast<size_t>(y) * w + x] = x < kBlock && y < kBlock ? NumberY(n)
                                          : x < w / 2              ? kLeftY
                                                                   : kRightY;
  // The chroma plane follows the Y plane directly, as U and V pairs at half the height. At 640 x
  // 480 that is 307200 bytes of Y and then 153600 of pairs.
  for (size_t i = static_cast<size_t>(w) * h; i + 1 < f.size(); i += 2) {
    f[i] = kU;
    f[i + 1] = kV;
  }
  return f;
}

// Sends numbered frames at its rate from a thread of its own until it goes.
class Producer {
 public:
  // The feed is opened on the calling thread, so what opening creates can be checked as soon as
  // the constructor returns. The sending thread starts last, when the members it uses are
  // initialised.
  Producer(const char* name, int w, int h, double fps = 30) {
    const int rc = corva_feed_open(name, w, h, CORVA_FEED_NV12, fps, &m_feed);
    EXPECT_EQ(CORVA_FEED_OK, rc) << corva_feed_error_text(rc);
    m_thread = std::thread([this, w, h, fps] {
      for (unsigned n = 1; !m_stop; ++n) {
        const std::vector<BYTE> frame = ProducerFrame(w, h, n);
        // After a failed open the thread runs on without sending, so the destructor can join it in
        // the same way.
        if (m_feed) corva_feed_send(m_feed, frame.data(), frame.size(), -1);
        // 33 ms at 30 frames a second. Building and sending the frame come on top, so the true
        // rate lies a little below the nominal one.
        Sleep(static_cast<DWORD>(1000 / fps));
      }
    });
  }
  // The thread must be joined before the feed is closed, because it may be inside corva_feed_send
  // with the same handle.
  ~Producer() {
    m_stop = true;
    m_thread.join();
    corva_feed_close(m_feed);
  }

 private:
  corva_feed* m_feed = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A frame the reader delivered, in the chosen format.
struct Frame {
  GUID subtype = GUID_NULL;
  UINT32 width = 0, height = 0;
  std::vector<BYTE> bytes;
  LONGLONG time = 0;
  LONGLONG duration = 0;

  // YUY2 stores two bytes a pixel with Y first, NV12 one byte a pixel in a plane without row
  // padding. The index is not checked against bytes, so the frame must hold a picture of width x
  // height.
  BYTE Y(UINT32 x, UINT32 y) const {
    if (subtype == MFVideoFormat_YUY2) return bytes[(size_t{y} * width + x) * 2];
    return bytes[size_t{y} * width + x];
  }
  // Two neighbouring pixels share a chroma pair, so x is rounded down to even. For x = 5 in YUY2
  // the pair starts at pixel 4, byte 8 of the row, with U at 9. In NV12 two rows share chroma as
  // well: (5, 3) reads byte 4 of chroma row 1.
  BYTE U(UINT32 x, UINT32 y) const {
    if (subtype == MFVideoFormat_YUY2) return bytes[(size_t{y} * width + x / 2 * 2) * 2 + 1];
    return bytes[size_t{width} * height + size_t{y / 2} * width + x / 2 * 2];
  }
  // V lies two bytes after U in YUY2 (Y U Y V) and one byte after it in NV12.
  BYTE V(UINT32 x, UINT32 y) const {
    if (subtype == MFVideoFormat_YUY2) return bytes[(size_t{y} * width + x / 2 * 2) * 2 + 3];
    return bytes[size_t{width} * height + size_t{y / 2} * width + x / 2 * 2 + 1];
  }
  bool IsStandIn() const {
    return Y(width / 2, height / 2) == 16 && U(width / 2, height / 2) == 128 && Y(8, 8) == 16;
  }
};

// Copies the picture out of the sample, so the frame stays usable after the reader's sample is
// released. When the buffer cannot be had or locked, bytes stays empty and the other fields are
// still set.
Frame FrameOf(IMFSample* sample, const GUID& subtype, UINT32 w, UINT32 h) {
  Frame f;
  f.subtype = subtype;
  f.width = w;
  f.height = h;
  sample->GetSampleTime(&f.time);
  sample->GetSampleDuration(&f.duration);
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) return f;
  BYTE* p = nullptr;
  DWORD cb = 0;
  if (SUCCEEDED(buffer->Lock(&p, nullptr, &cb))) {
    f.bytes.assign(p, p + cb);
    buffer->Unlock();
  }
  return f;
}

class MediaSource : public testing::Test {
 protected:
  void SetUp() override {
    // Counted before MFStartup, so that TearDown has the number to which the process must return
    // once the platform's own threads are gone.
    m_threads = corva_test::ProcessThreadCount();
    ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
  }
  void TearDown() override {
    MFShutdown();
    // The platform's work queue threads end on their own after its last shutdown. A process
    // that exits while one of them is still ending dies in Wine (SIGSEGV in the thread's own
    // end): each case waits for the threads it started to be gone, so that the program's exit
    // after its last case finds none on its way out.
    WaitUntil(kWaitMs, [&] { return corva_test::ProcessThreadCount() <= m_threads; });
  }

 private:
  DWORD m_threads = 0;
};

// ---------------------------------------------------------------------------------------
// The object itself.

TEST_F(MediaSource, InterfacesAndWhatItDoesNotOffer) {
  const DWORD threads = corva_test::ModuleThreadCount();
  ComPtr<IMFMediaSource> source = NewSource(nullptr);
  ASSERT_TRUE(source);
  // Creating it starts nothing: the platform creates it only to read its description.
  EXPECT_EQ(threads, corva_test::ModuleThreadCount());

  const IID supported[] = {IID_IUnknown,         IID_IMFMediaEventGenerator, IID_IMFMediaSource,
                           IID_IMFMediaSourceEx, IID_IMFGetService,          IID_IKsControl};
  for (const IID& iid : supported) {
    ComPtr<IUnknown> unk;
    EXPECT_HR(S_OK, source.QueryTo(iid, &unk));
  }
  // A refused query must also leave the output pointer null, which the second check in the loop
  // covers.
  const IID unsupported[] = {IID_IMFMediaStream, IID_CorvaMFMediaStream2, IID_IMFAttributes};
  for (const IID& iid : unsupported) {
    ComPtr<IUnknown> unk;
    EXPECT_HR(E_NOINTERFACE, source.QueryTo(iid, &unk));
    EXPECT_FALSE(unk);
  }

  DWORD characteristics = 0;
  EXPECT_HR(S_OK, source->GetCharacteristics(&characteristics));
  EXPECT_EQ(static_cast<DWORD>(MFMEDIASOURCE_IS_LIVE), characteristics);
  EXPECT_HR(E_POINTER, source->GetCharacteristics(nullptr));
  EXPECT_HR(E_POINTER, source->CreatePresentationDescriptor(nullptr));

  const GUID kSomeService = {
      0x1092a86c, 0xab1a, 0x459a, {0xa3, 0x36, 0x83, 0x1f, 0xbc, 0x4d, 0x11, 0xff}};
  ComPtr<IMFGetService> service;
  ASSERT_HR(S_OK, source.QueryTo(IID_IMFGetService, &service));
  ComPtr<IUnknown> unk;
  EXPECT_HR(MF_E_UNSUPPORTED_SERVICE, service->GetService(kSomeService, IID_IUnknown, unk.out()));
  // The service is the same unknown one, yet the answer differs: the output pointer has to be
  // checked before the service is looked up.
  EXPECT_HR(E_POINTER, service->GetService(kSomeService, IID_IUnknown, nullptr));

  ComPtr<IKsControl> ks;
  ASSERT_HR(S_OK, source.QueryTo(IID_IKsControl, &ks));
  KSPROPERTY property = {};
  property.Set = GUID_NULL;
  property.Flags = KSPROPERTY_TYPE_GET;
  BYTE data[64];
  // Starts at 99 so that the 0 expected below can only come from the call itself.
  ULONG returned = 99;
  const HRESULT setNotFound = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
  EXPECT_HR(setNotFound, ks->KsProperty(&property, sizeof property, data, sizeof data, &returned));
  EXPECT_EQ(0u, returned);
  KSMETHOD method = {};
  EXPECT_HR(setNotFound, ks->KsMethod(&method, sizeof method, data, sizeof data, &returned));
  EXPECT_HR(setNotFound, ks->KsEvent(nullptr, 0, nullptr, 0, &returned));

  EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, source->Pause());

  ComPtr<IMFMediaSourceEx> ex;
  ASSERT_HR(S_OK, source.QueryTo(IID_IMFMediaSourceEx, &ex));
  ComPtr<IMFAttributes> stream;
  // The source has a single stream with index 0, so 1 is the first index to be refused.
  EXPECT_HR(MF_E_INVALIDSTREAMNUMBER, ex->GetStreamAttributes(1, &stream));
  ASSERT_HR(S_OK, ex->GetStreamAttributes(0, &stream));
  GUID category = GUID_NULL;
  EXPECT_HR(S_OK, stream->GetGUID(CorvaMF_DEVICESTREAM_STREAM_CATEGORY, &category));
  EXPECT_EQ(CorvaPINNAME_VIDEO_CAPTURE, category);
  EXPECT_EQ(1u, MFGetAttributeUINT32(stream.get(), CorvaMF_DEVICESTREAM_FRAMESERVER_SHARED, 0));
  // The fallback of 7 differs from the expected 0, so a missing attribute fails here instead of
  // passing as a zero. The checks around it use 0 as fallback for the same reason.
  EXPECT_EQ(0u, MFGetAttributeUINT32(stream.get(), CorvaMF_DEVICESTREAM_STREAM_ID, 7));
  EXPECT_EQ(
      kCorvaMFFrameSourceTypes_Color,
      MFGetAttributeUINT32(stream.get(), CorvaMF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0));
  // The interface pointers are dropped one after another, because each holds a reference that
  // would spoil the count checked at the end.
  stream.Reset();
  EXPECT_HR(S_OK, ex->SetD3DManager(nullptr));
  ex.Reset();
  ks.Reset();
  service.Reset();

  EXPECT_HR(S_OK, source->Shutdown());
  ComPtr<IMFPresentationDescriptor> pd;
  // Shutdown is final: a second call reports it too, and so does every call below, GetEvent
  // included.
  EXPECT_HR(MF_E_SHUTDOWN, source->Shutdown());
  EXPECT_HR(MF_E_SHUTDOWN, source->CreatePresentationDescriptor(&pd));
  EXPECT_HR(MF_E_SHUTDOWN, source->GetCharacteristics(&characteristics));
  EXPECT_HR(MF_E_SHUTDOWN, source->Pause());
  ComPtr<IMFMediaEvent> event;
  EXPECT_HR(MF_E_SHUTDOWN, source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event));
  // Reset answers the count that is left. Zero means that the source keeps no reference to itself
  // through its stream or event queue after Shutdown.
  EXPECT_EQ(0u, source.Reset());
}

// ---------------------------------------------------------------------------------------
// Under the platform's source reader.

class UnderTheReader : public MediaSource {
 protected:
  // The assertions return from this helper only, so a test goes on after a failed Open.
  void Open(const wchar_t* feed) {
    source = NewSource(feed);
    ASSERT_TRUE(source);
    ASSERT_HR(S_OK, MFCreateSourceReaderFromMediaSource(source.get(), nullptr, &reader));
  }
  void TearDown() override {
    // The reader goes before the source it reads, and both before MFShutdown in the base class.
    // The result of Shutdown is not checked, because a source reader may already have shut its
    // source down when it was released.
    reader.Reset();
    if (source) source->Shutdown();
    source.Reset();
    MediaSource::TearDown();
  }
  // Chooses the native type of that subtype, size and rate.
  void Choose(const GUID& subtype, UINT32 w, UINT32 h, UINT32 fps) {
    // Walks the native types until the reader has no more. A rate matches only when written with
    // denominator 1, so 30/1 is found and 30000/1001 is not.
    for (DWORD i = 0;; ++i) {
      ComPtr<IMFMediaType> type;
      if (FAILED(reader->GetNativeMediaType(0, i, &type))) break;
      GUID s = GUID_NULL;
      UINT32 tw = 0, th = 0, num = 0, den = 0;
      type->GetGUID(MF_MT_SUBTYPE, &s);
      MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &tw, &th);
      MFGetAttributeRatio(type.get(), MF_MT_FRAME_RATE, &num, &den);
      if (s == subtype && tw == w && th == h && num == fps && den == 1) {
        ASSERT_HR(S_OK, reader->SetCurrentMediaType(0, nullptr, type.get()));
        // Remembered for Read, which needs the layout to interpret the bytes. The assertion above
        // leaves early on failure, so these fields keep describing the type really in force.
        m_subtype = subtype;
        m_width = w;
        m_height = h;
        return;
      }
    }
    FAIL() << "no native type " << w << "x" << h << "@" << fps;
  }
  // Asks the reader until a sample arrives. ReadSample may succeed without one, for instance for a
  // gap in the stream, so up to 100 such answers are skipped. An error or the end of the stream,
  // which a live camera must not report, fails the test and gives an empty frame.
  Frame Read() {
    for (int i = 0; i < 100; ++i) {
      DWORD index = 0, flags = 0;
      LONGLONG time = 0;
      ComPtr<IMFSample> sample;
      const HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index, &flags,
                                            &time, &sample);
      EXPECT_HR(S_OK, hr);
      EXPECT_FALSE(flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) << flags;
      if (FAILED(hr) || (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)))
        return Frame();
      if (sample) return FrameOf(sample.get(), m_subtype, m_width, m_height);
    }
    ADD_FAILURE() << "no sample";
    return Frame();
  }

  ComPtr<IMFMediaSource> source;
  ComPtr<IMFSourceReader> reader;
  // These match the first type the source lists, so Read works in tests that choose no type.
  GUID m_subtype = MFVideoFormat_NV12;
  UINT32 m_width = 640, m_height = 480;
};

TEST_F(UnderTheReader, ListsTheCameraFormatsNv12First) {
  Open(L"formats");
  std::vector<std::tuple<GUID, UINT32, UINT32, UINT32>> listed;
  for (DWORD i = 0;; ++i) {
    ComPtr<IMFMediaType> type;
    const HRESULT hr = reader->GetNativeMediaType(0, i, &type);
    // The one regular way out of the loop; any other failure stops the test, so a list cut short
    // by an error is not mistaken for its end.
    if (hr == MF_E_NO_MORE_TYPES) break;
    ASSERT_HR(S_OK, hr);
    GUID major = GUID_NULL, subtype = GUID_NULL;
    UINT32 w = 0, h = 0, num = 0, den = 0;
    EXPECT_HR(S_OK, type->GetGUID(MF_MT_MAJOR_TYPE, &major));
    EXPECT_EQ(MFMediaType_Video, major);
    EXPECT_HR(S_OK, type->GetGUID(MF_MT_SUBTYPE, &subtype));
    EXPECT_HR(S_OK, MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &w, &h));
    EXPECT_HR(S_OK, MFGetAttributeRatio(type.get(), MF_MT_FRAME_RATE, &num, &den));
    EXPECT_EQ(1u, den);
    // For 640 x 480 the sizes are 460800 for NV12, 614400 for YUY2 and 1228800 for RGB32.
    const UINT32 bytes = subtype == MFVideoFormat_NV12   ? w * h * 3 / 2
                         : subtype == MFVideoFormat_YUY2 ? w * h * 2
                                                         : w * h * 4;
    EXPECT_EQ(bytes, MFGetAttributeUINT32(type.get(), MF_MT_SAMPLE_SIZE, 0));
    // NV12 needs its own case, since its size includes the chroma plane: 460800 / 480 would give
    // 960, while a row is 640 bytes. For the packed formats the division is right, for example
    // 614400 / 480 = 1280.
    const UINT32 stride = subtype == MFVideoFormat_NV12 ? w : bytes / h;
    EXPECT_EQ(stride, MFGetAttributeUINT32(type.get(), MF_MT_DEFAULT_STRIDE, 0));
    EXPECT_EQ(static_cast<UINT32>(MFVideoInterlace_Progressive),
              MFGetAttributeUINT32(type.get(), MF_MT_INTERLACE_MODE, 0));
    listed.emplace_back(subtype, w, h, num);
  }
  std::vector<std::tuple<GUID, UINT32, UINT32, UINT32>> expected;
  // The order counts, because whole vectors are compared: subtype outermost, then size, then 30
  // before 15. That makes 3 x 3 x 2 = 18 types.
  for (const GUID& s : {MFVideoFormat_NV12, MFVideoFormat_YUY2, MFVideoFormat_RGB32})
    for (auto [w, h] : {std::pair<UINT32, UINT32>{640, 480}, {1280, 720}, {1920, 1080}})
      for (UINT32 fps : {30u, 15u}) expected.emplace_back(s, w, h, fps);
  EXPECT_EQ(expected, listed);

  // Until a client chooses, the first is in force.
  ComPtr<IMFMediaType> current;
  ASSERT_HR(S_OK, reader->GetCurrentMediaType(0, &current));
  GUID subtype = GUID_NULL;
  current->GetGUID(MF_MT_SUBTYPE, &subtype);
  EXPECT_EQ(MFVideoFormat_NV12, subtype);
  const Frame f = Read();
  EXPECT_EQ(640u * 480 * 3 / 2, f.bytes.size());
}

struct Chosen {
  const char* name;
  const GUID* subtype;
  UINT32 width, height, fps;
};

class Delivery : public UnderTheReader, public testing::WithParamInterface<Chosen> {};

// Frames of a producer at 640 x 480 reach the client in the chosen format and size, at the
// rate, stamped with increasing times, showing what the producer sent in its order.
TEST_P(Delivery, FramesOfTheProducerInTheChosenTypeAtTheRate) {
  const Chosen& c = GetParam();
  const std::string feedName = std::string("deliver-") + c.name;
  const std::wstring wide(feedName.begin(), feedName.end());
  Producer producer(feedName.c_str(), 640, 480, c.fps);
  Open(wide.c_str());
  Choose(*c.subtype, c.width, c.height, c.fps);
  // In units of 100 ns: 333333 at 30 frames a second, 666666 at 15.
  const LONGLONG interval = 10000000LL / c.fps;
  const size_t frameBytes = *c.subtype == MFVideoFormat_NV12 ? size_t{c.width} * c.height * 3 / 2
                                                             : size_t{c.width} * c.height * 2;

  // The stand-in may go out while the source first looks for the feed.
  Frame f;
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
    f = Read();
    return !f.bytes.empty() && !f.IsStandIn();
  }));
  std::vector<Frame> frames;
  frames.push_back(f);
  for (int i = 0; i < 14; ++i) frames.push_back(Read());

  BYTE lastNumber = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& g = frames[i];
    ASSERT_EQ(frameBytes, g.bytes.size()) << i;
    EXPECT_EQ(interval, g.duration) << i;
    if (i > 0) {
      EXPECT_GT(g.time, frames[i - 1].time) << i;
    }
    // Stretched from 640 x 480: the halves and the number block where they belong.
    EXPECT_EQ(kLeftY, g.Y(c.width / 4, c.height * 3 / 4)) << i;
    // The points lie at a quarter and three quarters of the width, far from the edge between the
    // halves, where stretching could mix the two values. Three quarters down is also well below
    // the number block.
    EXPECT_EQ(kRightY, g.Y(c.width * 3 / 4, c.height * 3 / 4)) << i;
    EXPECT_EQ(kU, g.U(c.width * 3 / 4, c.height * 3 / 4)) << i;
    EXPECT_EQ(kV, g.V(c.width / 4, c.height * 3 / 4)) << i;
    const BYTE number = g.Y(8, 8);
    EXPECT_GE(number, 17) << i;
    // Equal numbers are allowed, because a frame may be repeated when the producer is a little
    // late. Going back is the error.
    EXPECT_GE(number, lastNumber) << "frame " << i << " is older than the one before it";
    lastNumber = number;
  }
  EXPECT_GT(frames.back().Y(8, 8), frames.front().Y(8, 8)) << "the producer's frames did not flow";
  // Never faster than the rate: each delivery waits for its place on the frame grid.
  const LONGLONG span = frames.back().time - frames.front().time;
  // Fifteen frames have 14 gaps, and 13 intervals are asked for, which leaves one interval of
  // slack for where the first frame fell on the grid. At 30 frames a second that is 4333329 units,
  // about 0.43 s.
  EXPECT_GE(span, static_cast<LONGLONG>(frames.size() - 2) * interval)
      << "mean spacing " << span / static_cast<LONGLONG>(frames.size() - 1);
}

// No size here equals the producer's 640 x 480, so each case goes through the stretching. The last
// one runs at 15 frames a second to cover the other interval.
INSTANTIATE_TEST_SUITE_P(Types, Delivery,
                         testing::Values(Chosen{"nv12_720", &MFVideoFormat_NV12, 1280, 720, 30},
                                         Chosen{"nv12_1080", &MFVideoFormat_NV12, 1920, 1080, 30},
                                         Chosen{"yuy2_720", &MFVideoFormat_YUY2, 1280, 720, 30},
                                         Chosen{"yuy2_1080", &MFVideoFormat_YUY2, 1920, 1080, 15}),
                         [](const testing::TestParamInfo<Chosen>& info) {
                           // Becomes part of the test's name, where Google Test wants letters,
                           // digits and underscores; the names in the table keep to that.
                           return std::string(info.param.name);
                         });

TEST_F(UnderTheReader, RgbIsTopDownAndOfTheProducersColours) {
  Producer producer("deliver-rgb", 640, 480);
  Open(L"deliver-rgb");
  Choose(MFVideoFormat_RGB32, 640, 480, 30);
  Frame f;
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
    f = Read();
    return f.bytes.size() == 640u * 480 * 4 && f.bytes[(300 * 640 + 100) * 4 + 1] > 0x10;
  }));
  // Y 60 with U 90 and V 160 is a dark red; the number block is at the top of the picture.
  const BYTE* left = &f.bytes[(300 * 640 + 100) * 4];
  EXPECT_GT(left[2], left[1]) << "red above green";
  EXPECT_GT(left[2], left[0]) << "red above blue";
  // In a picture stored bottom up the number block would cover the last 64 rows, and (8, 470)
  // would show it. Stored top down, the point has the plain colour of the left half.
  const BYTE* bottomCorner = &f.bytes[(470 * 640 + 8) * 4];
  EXPECT_NEAR(left[1], bottomCorner[1], 2) << "the block is not at the bottom";
}

TEST_F(UnderTheReader, TheStandInGoesOutAtTheRateUntilAProducerSendsAndAfterItEnds) {
  Open(L"nobody");
  Choose(MFVideoFormat_NV12, 1280, 720, 30);
  std::vector<Frame> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(Read());
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(1280u * 720 * 3 / 2, frames[i].bytes.size());
    EXPECT_TRUE(frames[i].IsStandIn()) << i;
    if (i > 0) {
      EXPECT_GT(frames[i].time, frames[i - 1].time);
    }
  }
  // Eight frames have 7 gaps; 6 intervals, about 0.2 s, are required, with the same slack of one
  // as for a producer's frames.
  EXPECT_GE(frames.back().time - frames.front().time, 6 * 333333);

  {
    // The producer lives only in this block. Its destructor closes the feed, which is the event
    // the wait after the block is about.
    Producer producer("nobody", 640, 480);
    Frame f;
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
      f = Read();
      return !f.IsStandIn();
    })) << "the feed did not show once a producer sent";
    // Seen at 1280 x 720, (100, 600) is (50, 400) in the producer's picture: left half, below the
    // block.
    EXPECT_EQ(kLeftY, f.Y(100, 600));
  }
  Frame f;
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
    f = Read();
    return f.IsStandIn();
  })) << "the stand-in did not come back when the producer closed the feed";
}

// Without the attribute, the value that ZOZctl mfcamera install --feed writes names the feed:
// in the 64-bit view, where the platform's 64-bit camera service reads it.
TEST_F(UnderTheReader, WithoutAnAttributeTheRegistryNamesTheFeed) {
  // The value lies under HKEY_LOCAL_MACHINE, so the test needs the right to write there and stops
  // here without it.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Camera", 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr));
  const char name[] = "from-registry";
  // REG_SZ data counts its closing zero, and sizeof includes it: 14 bytes for 13 characters.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "MFFeed", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(name), sizeof name));
  {
    Producer producer(name, 640, 480);
    // Null leaves the attribute unset, so the registry is the only place that can give the name.
    Open(nullptr);
    Frame f;
    EXPECT_TRUE(WaitUntil(kWaitMs, [&] {
      f = Read();
      return !f.IsStandIn();
    }));
    EXPECT_EQ(kRightY, f.Y(500, 400));
  }
  // Removed so that later sources without an attribute do not pick up this feed. The key itself
  // stays.
  RegDeleteValueA(key, "MFFeed");
  RegCloseKey(key);
}

// CorvaTwin in another process plays a film into a feed, as it would in the desktop session:
// the twin shows the film's picture, and the stand-in again once that process has ended.
TEST_F(UnderTheReader, ShowsWhatCorvaTwinPlaysInAnotherProcess) {
  corva_test::ChildProcess twin;
  const std::string film = std::string(CORVA_ASSETS_DIR) + "\\silent.avi";
  ASSERT_TRUE(twin.Start("CorvaTwin.exe",
                         "--feed twin-film --size 640x480 --seconds 120 file \"" + film + "\""));
  Open(L"twin-film");
  // The quadrants: red, green; blue, white (BT.601; the decoder's YUV may be of full or of
  // limited range, and the tolerance takes both).
  struct Spot {
    // One point in the middle of each quadrant of the 640 x 480 picture.
    UINT32 x, y;
    BYTE y0, u, v;
  } spots[] = {{160, 120, 81, 90, 240},
               {480, 120, 145, 54, 34},
               {160, 360, 41, 240, 110},
               {480, 360, 235, 128, 128}};
  // The difference may be 20 either way, the limit included. White is the tightest case: 255 in
  // full range against the listed 235.
  auto within = [](int a, int b) { return a - b <= 20 && b - a <= 20; };
  Frame f;
  // Three times the usual limit, because a new process has to start and decode before its first
  // frame can show.
  EXPECT_TRUE(WaitUntil(60000,
                        [&] {
                          f = Read();
                          for (const Spot& s : spots)
                            if (!within(f.Y(s.x, s.y), s.y0) || !within(f.U(s.x, s.y), s.u) ||
                                !within(f.V(s.x, s.y), s.v))
                              return false;
                          return true;
                        }))
      << "Y " << int(f.Y(160, 120)) << " " << int(f.Y(480, 120)) << " " << int(f.Y(160, 360)) << " "
      << int(f.Y(480, 360));
  twin.Terminate();
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return Read().IsStandIn(); }))
      << "the stand-in did not come back when the producer's process ended";
}

// ---------------------------------------------------------------------------------------
// The source directly: its events, stop and start again.

ComPtr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator* g, MediaEventType* pType) {
  ComPtr<IMFMediaEvent> event;
  // Polls instead of blocking in GetEvent, so an event that never comes ends in a timeout and not
  // in a hanging test. The caller then sees MEUnknown and a null event, and its check of the type
  // fails.
  WaitUntil(kWaitMs, [&] { return SUCCEEDED(g->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event)); });
  *pType = MEUnknown;
  if (event) event->GetType(pType);
  return event;
}

class Events : public MediaSource {
 protected:
  void SetUp() override {
    MediaSource::SetUp();
    source = NewSource(L"events");
    ASSERT_TRUE(source);
    // The same descriptor serves every Start in a test, so a type set on it before Start is the
    // one the source gets to see.
    ASSERT_HR(S_OK, source->CreatePresentationDescriptor(&pd));
  }
  void TearDown() override {
    // The test's own references to the stream and the descriptor go first; after Shutdown the
    // count of the source must then fall to zero.
    stream.Reset();
    pd.Reset();
    if (source) source->Shutdown();
    EXPECT_EQ(0u, source.Reset());
    MediaSource::TearDown();
  }
  // Starts and takes the source's and the stream's events; answers whether the stream was
  // announced as new.
  bool StartAndTakeEvents() {
    // An empty variant asks to start from the current position, which is the only start a live
    // source can offer.
    PROPVARIANT var;
    PropVariantInit(&var);
    EXPECT_HR(S_OK, source->Start(pd.get(), nullptr, &var));
    MediaEventType type;
    // The order on the source's queue is fixed: the stream's announcement, then MESourceStarted.
    // MEStreamStarted arrives on the stream's own queue, which can be read only after the
    // announcement has handed over the stream.
    ComPtr<IMFMediaEvent> event = NextEvent(source.get(), &type);
    const bool isNew = type == MENewStream;
    EXPECT_TRUE(type == MENewStream || type == MEUpdatedStream) << type;
    if (event) {
      PROPVARIANT v;
      PropVariantInit(&v);
      event->GetValue(&v);
      EXPECT_EQ(VT_UNKNOWN, v.vt);
      if (v.vt == VT_UNKNOWN) {
        // On a second start this still holds the reference from the first one, which is given back
        // before the pointer is filled again.
        stream.Reset();
        EXPECT_HR(S_OK, v.punkVal->QueryInterface(IID_IMFMediaStream, stream.out()));
      }
      // Releases the reference that the event's value holds on the stream. Left out, the counts
      // checked at the end would not reach zero.
      PropVariantClear(&v);
    }
    NextEvent(source.get(), &type);
    EXPECT_EQ(MESourceStarted, type);
    EXPECT_TRUE(stream);
    if (stream) {
      NextEvent(stream.get(), &type);
      EXPECT_EQ(MEStreamStarted, type);
    }
    return isNew;
  }
  // One request brings one MEMediaSample with the sample as its value. If anything on the way
  // fails the answer is -1, which no caller's comparison accepts.
  LONGLONG TakeSample() {
    EXPECT_HR(S_OK, stream->RequestSample(nullptr));
    MediaEventType type;
    ComPtr<IMFMediaEvent> event = NextEvent(stream.get(), &type);
    EXPECT_EQ(MEMediaSample, type);
    LONGLONG time = -1;
    PROPVARIANT v;
    PropVariantInit(&v);
    if (event && SUCCEEDED(event->GetValue(&v)) && v.vt == VT_UNKNOWN) {
      ComPtr<IMFSample> sample;
      if (SUCCEEDED(v.punkVal->QueryInterface(IID_IMFSample, sample.out())))
        sample->GetSampleTime(&time);
    }
    PropVariantClear(&v);
    return time;
  }

  ComPtr<IMFMediaSource> source;
  ComPtr<IMFPresentationDescriptor> pd;
  ComPtr<IMFMediaStream> stream;
};

TEST_F(Events, StopsAndStartsAgainButNeitherPausesNorSeeks) {
  ComPtr<IMFMediaStream> before;
  ASSERT_TRUE(StartAndTakeEvents());
  const LONGLONG first = TakeSample();
  const LONGLONG second = TakeSample();
  EXPECT_GT(second, first);

  EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, source->Pause());
  PROPVARIANT at;
  PropVariantInit(&at);
  // A position of 10000000 units is one second. Any explicit position counts as a seek, which a
  // live source refuses.
  at.vt = VT_I8;
  at.hVal.QuadPart = 10000000;
  EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, source->Start(pd.get(), nullptr, &at));
  // A made-up time format; the null pointer in the other calls stands for the default one, the
  // only one accepted.
  const GUID otherFormat = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  PROPVARIANT empty;
  PropVariantInit(&empty);
  EXPECT_HR(MF_E_UNSUPPORTED_TIME_FORMAT, source->Start(pd.get(), &otherFormat, &empty));

  ASSERT_HR(S_OK, source->Stop());
  MediaEventType type;
  // The stream and the source have separate queues, so these two waits check that both events
  // come, not which was sent first.
  NextEvent(stream.get(), &type);
  EXPECT_EQ(MEStreamStopped, type);
  NextEvent(source.get(), &type);
  EXPECT_EQ(MESourceStopped, type);
  EXPECT_HR(MF_E_MEDIA_SOURCE_WRONGSTATE, stream->RequestSample(nullptr));

  // Keeps the first stream alive, so that equal addresses below mean the same object and not a new
  // one in reused memory.
  before = stream;
  EXPECT_FALSE(StartAndTakeEvents()) << "a stream started again is announced as updated";
  EXPECT_EQ(before.get(), stream.get());
  // Time goes on across the stop and does not begin again at zero.
  EXPECT_GT(TakeSample(), second);

  // IMFMediaStream2: the platform stops one stream to change its type.
  ComPtr<IMFMediaStream2> stream2;
  ASSERT_HR(S_OK, stream.QueryTo(IID_CorvaMFMediaStream2, &stream2));
  MF_STREAM_STATE state = MF_STREAM_STATE_PAUSED;
  EXPECT_HR(S_OK, stream2->GetStreamState(&state));
  EXPECT_EQ(MF_STREAM_STATE_RUNNING, state);
  EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, stream2->SetStreamState(MF_STREAM_STATE_PAUSED));
  // Stops the stream alone while the source keeps running. The stream reports it on its own queue
  // and refuses requests, just as after a Stop of the whole source.
  EXPECT_HR(S_OK, stream2->SetStreamState(MF_STREAM_STATE_STOPPED));
  NextEvent(stream.get(), &type);
  EXPECT_EQ(MEStreamStopped, type);
  EXPECT_HR(MF_E_MEDIA_SOURCE_WRONGSTATE, stream->RequestSample(nullptr));
  EXPECT_HR(S_OK, stream2->SetStreamState(MF_STREAM_STATE_RUNNING));
  NextEvent(stream.get(), &type);
  EXPECT_EQ(MEStreamStarted, type);
  // A time of 0 or more shows that a sample arrived; TakeSample gives -1 otherwise.
  EXPECT_GE(TakeSample(), 0);

  // Shutdown ends the stream's events too, and lets go of everything.
  stream2.Reset();
  // These two also refer to the stream and must go before its count is checked.
  before.Reset();
  ASSERT_HR(S_OK, source->Shutdown());
  ComPtr<IMFMediaEvent> event;
  EXPECT_HR(MF_E_SHUTDOWN, stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event));
  EXPECT_HR(MF_E_SHUTDOWN, stream->RequestSample(nullptr));
  ComPtr<IMFMediaSource> parent;
  EXPECT_HR(MF_E_SHUTDOWN, stream->GetMediaSource(&parent));
  // The fixture still holds the source here, so zero shows that the source gave up its own
  // reference to the stream at Shutdown.
  EXPECT_EQ(0u, stream.Reset());
}

TEST_F(Events, ATypeThatIsNotTheCamerasIsRefusedAtStart) {
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> sd;
  ASSERT_HR(S_OK, pd->GetStreamDescriptorByIndex(0, &selected, &sd));
  EXPECT_TRUE(selected);
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_HR(S_OK, sd->GetMediaTypeHandler(&handler));
  ComPtr<IMFMediaType> type;
  ASSERT_HR(S_OK, MFCreateMediaType(&type));
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  // 800 x 600 is not among the listed sizes, while major type and subtype are valid, so the size
  // is what has to be refused.
  MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, 800, 600);
  // The handler belongs to the descriptor inside pd, so Start sees this type without its being
  // passed separately. The result is not checked, since the test is about the answer of Start.
  handler->SetCurrentMediaType(type.get());
  PROPVARIANT var;
  PropVariantInit(&var);
  EXPECT_HR(MF_E_INVALIDMEDIATYPE, source->Start(pd.get(), nullptr, &var));
}

// ---------------------------------------------------------------------------------------
// The camera service runs the source in a session of its own, which cannot open a section of
// the desktop session: the source makes the feed's section in the global namespace, and
// producers send into that one when it exists.

std::string GlobalSectionName(const char* feed) {
  // The global name is derived from the local one, so both are built with the feed library's own
  // functions and cannot drift from what producers and readers use.
  char local[96], global[104];
  EXPECT_TRUE(corva::FeedSectionName(feed, local, sizeof local));
  EXPECT_TRUE(corva::FeedGlobalName(local, global, sizeof global));
  return global;
}

bool LocalSectionExists(const char* feed) {
  char local[96];
  EXPECT_TRUE(corva::FeedSectionName(feed, local, sizeof local));
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, local);
  // The handle is closed at once: a named section lives as long as someone holds it, and the probe
  // must not prolong that.
  if (h) CloseHandle(h);
  return h != nullptr;
}

TEST_F(UnderTheReader, TheSourceMakesTheGlobalSectionThatProducersSendInto) {
  Open(L"mf-global");
  Choose(MFVideoFormat_NV12, 640, 480, 30);
  // Reading starts the source, and starting is what makes the section, so the check has to come
  // after a first frame.
  EXPECT_TRUE(Read().IsStandIn());
  HANDLE global = OpenFileMappingA(FILE_MAP_READ, FALSE, GlobalSectionName("mf-global").c_str());
  ASSERT_NE(nullptr, global) << "the started source made no global section";
  // Only a probe; from here on the section exists because the source holds it.
  CloseHandle(global);

  Producer producer("mf-global", 640, 480);
  EXPECT_FALSE(LocalSectionExists("mf-global")) << "the producer made a section of its own";
  Frame f;
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
    f = Read();
    return !f.bytes.empty() && !f.IsStandIn();
  }));
  EXPECT_EQ(kLeftY, f.Y(100, 300));
  EXPECT_EQ(kRightY, f.Y(500, 300));
}

TEST_F(UnderTheReader, AProducerOfTheSessionsOwnSectionIsShownBesideAnIdleGlobalOne) {
  // A producer that opened its feed before the source existed keeps its own section.
  Producer producer("mf-global-late", 640, 480);
  // Makes sure of the starting point. If the producer had found a global section, this would only
  // repeat the test above.
  ASSERT_TRUE(LocalSectionExists("mf-global-late"));
  Open(L"mf-global-late");
  Choose(MFVideoFormat_NV12, 640, 480, 30);
  Frame f;
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
    f = Read();
    return !f.bytes.empty() && !f.IsStandIn();
  }));
  EXPECT_EQ(kLeftY, f.Y(100, 300));
}

// Who may do what with the global section: only SYSTEM and the reader's own user anything,
// interactive users map it for reading and writing, nobody else is named.
TEST(GlobalFeedSection, LetsInteractiveUsersMapItAndNobodyElseIn) {
  HANDLE section = corva::CreateReaderFeedSection("mf-rights");
  ASSERT_NE(nullptr, section);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The function returns its error code directly. The list in dacl points into the descriptor sd,
  // so sd may be freed only after the last entry has been read.
  ASSERT_EQ(DWORD{ERROR_SUCCESS},
            GetSecurityInfo(section, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd));
  ASSERT_NE(nullptr, dacl);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // TokenUser returns the structure followed by the SID it points to, so the buffer must be larger
  // than TOKEN_USER. The union gives the room and the right alignment.
  union {
    TOKEN_USER user;
    BYTE bytes[256];
  } self;
  DWORD cb = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, &self, sizeof self, &cb));
  CloseHandle(token);
  BYTE systemSid[SECURITY_MAX_SID_SIZE], interactiveSid[SECURITY_MAX_SID_SIZE];
  DWORD cbSid = sizeof systemSid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &cbSid));
  // The size is read and written by the call: after the first SID it holds that SID's length and
  // must be set back to the full buffer.
  cbSid = sizeof interactiveSid;
  ASSERT_TRUE(CreateWellKnownSid(WinInteractiveSid, nullptr, interactiveSid, &cbSid));

  constexpr DWORD kMapReadWrite = SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE;
  bool sawSystem = false, sawSelf = false, sawInteractive = false;
  // Together with the three flags below this means one entry for each of the three: a duplicate
  // would leave another one unseen.
  EXPECT_EQ(3u, dacl->AceCount);
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType) << i;
    // SidStart is the first part of the SID, which is stored in place in the entry, so its address
    // serves as the SID.
    PSID sid = &allowed->SidStart;
    if (EqualSid(sid, systemSid)) {
      sawSystem = true;
    } else if (EqualSid(sid, self.user.User.Sid)) {
      sawSelf = true;
    } else if (EqualSid(sid, interactiveSid)) {
      sawInteractive = true;
      // Compared for equality, so any further right, such as changing the section's permissions,
      // would fail too.
      EXPECT_EQ(kMapReadWrite, allowed->Mask) << std::hex << allowed->Mask;
    } else {
      ADD_FAILURE() << "ACE " << i << " names someone else";
    }
  }
  EXPECT_TRUE(sawSystem && sawSelf && sawInteractive);
  LocalFree(sd);
  CloseHandle(section);
}

// The section's size is the reader's: a producer's format either fits it or is refused, and a
// refusal leaves the section as it was.
struct Fit {
  const char* name;
  int width, height, subtype;
  int expected;
};

class GlobalFeedFit : public testing::TestWithParam<Fit> {};

TEST_P(GlobalFeedFit, AFormatFitsTheSectionOrIsRefused) {
  const Fit& c = GetParam();
  const std::string feed = std::string("mf-fit-") + c.name;
  HANDLE section = corva::CreateReaderFeedSection(feed.c_str());
  ASSERT_NE(nullptr, section);
  // A length of 0 maps the whole section. The header is read as 32-bit words, which is why the
  // byte offsets below are divided by 4.
  const auto* header = static_cast<const uint32_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, header);
  corva_feed* producer = nullptr;
  const int rc = corva_feed_open(feed.c_str(), c.width, c.height, c.subtype, 30, &producer);
  EXPECT_EQ(c.expected, rc) << corva_feed_error_text(rc);
  EXPECT_FALSE(LocalSectionExists(feed.c_str()));
  if (rc == CORVA_FEED_OK) {
    EXPECT_EQ(corva::kFeedMagic, header[corva::kFeedMagicOffset / 4]);
    EXPECT_EQ(uint32_t(c.width), header[corva::kFeedWidthOffset / 4]);
    const std::vector<BYTE> frame(corva_feed_frame_bytes(producer), 0x42);
    EXPECT_EQ(CORVA_FEED_OK, corva_feed_send(producer, frame.data(), frame.size(), 0));
  } else {
    EXPECT_EQ(nullptr, producer);
    // A fresh section is filled with zeros, so a zero magic shows that the refused open did not
    // begin a header.
    EXPECT_EQ(0u, header[corva::kFeedMagicOffset / 4]) << "a refused producer wrote a header";
  }
  corva_feed_close(producer);
  UnmapViewOfFile(header);
  CloseHandle(section);
}

// A frame of NV12 at 3840 x 2160 has 12441600 bytes and fits; the smallest refused one, NV12 at
// 4096 x 2160, has 13271040. RGB at 1920 x 1080 is smaller than both, so what counts is the space
// and not the format.
INSTANTIATE_TEST_SUITE_P(
    Formats, GlobalFeedFit,
    testing::Values(Fit{"nv12_2160", 3840, 2160, CORVA_FEED_NV12, CORVA_FEED_OK},
                    Fit{"i420_2160", 3840, 2160, CORVA_FEED_I420, CORVA_FEED_OK},
                    Fit{"rgb32_1080", 1920, 1080, CORVA_FEED_RGB32, CORVA_FEED_OK},
                    Fit{"rgb24_1080", 1920, 1080, CORVA_FEED_RGB24, CORVA_FEED_OK},
                    Fit{"nv12_wider", 4096, 2160, CORVA_FEED_NV12, CORVA_FEED_E_TOO_LARGE},
                    Fit{"yuy2_2160", 3840, 2160, CORVA_FEED_YUY2, CORVA_FEED_E_TOO_LARGE},
                    Fit{"rgb32_2160", 3840, 2160, CORVA_FEED_RGB32, CORVA_FEED_E_TOO_LARGE}),
    [](const testing::TestParamInfo<Fit>& info) { return std::string(info.param.name); });

// A producer that opened its feed before the camera made the global section (the control
// program starts its producer long before an application opens the camera) moves into it.
TEST(GlobalFeedSection, AProducerOfTheSessionsOwnSectionMovesIntoOneMadeLater) {
  corva_feed* producer = nullptr;
  ASSERT_EQ(CORVA_FEED_OK, corva_feed_open("mf-move", 64, 48, CORVA_FEED_NV12, 30, &producer));
  char local[96];
  ASSERT_TRUE(corva::FeedSectionName("mf-move", local, sizeof local));
  // The test's own handle and view keep the first section readable after the producer has left it;
  // the closed mark could not be read otherwise.
  HANDLE own = OpenFileMappingA(FILE_MAP_READ, FALSE, local);
  ASSERT_NE(nullptr, own);
  const auto* ownHeader = static_cast<const uint32_t*>(MapViewOfFile(own, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, ownHeader);
  HANDLE section = corva::CreateReaderFeedSection("mf-move");
  ASSERT_NE(nullptr, section);
  const auto* header = static_cast<const uint32_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, header);

  const std::vector<BYTE> frame(corva_feed_frame_bytes(producer), 0x42);
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] {
    // The move must not show to the caller: each send has to succeed, whichever section the frame
    // goes into.
    EXPECT_EQ(CORVA_FEED_OK, corva_feed_send(producer, frame.data(), frame.size(), -1));
    Sleep(20);
    return header[corva::kFeedPublishedOffset / 4] >= 2;
  }));
  EXPECT_EQ(corva::kFeedMagic, header[corva::kFeedMagicOffset / 4]);
  EXPECT_EQ(GetCurrentProcessId(), header[corva::kFeedPidOffset / 4]);
  EXPECT_EQ(1u, ownHeader[corva::kFeedClosedOffset / 4]) << "the section left behind is not closed";
  // The heartbeat goes on in the new section while nothing is sent.
  const uint32_t beat = header[corva::kFeedHeartbeatOffset / 4];
  // Nothing is sent while this waits, so a changed value can only come from the library's own
  // upkeep of the feed.
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return header[corva::kFeedHeartbeatOffset / 4] != beat; }));
  corva_feed_close(producer);
  // Still readable after the close, because the view belongs to the test.
  EXPECT_EQ(1u, header[corva::kFeedClosedOffset / 4]);
  UnmapViewOfFile(header);
  UnmapViewOfFile(ownHeader);
  CloseHandle(section);
  CloseHandle(own);
}

// A global section smaller than any sensible reader's (another program made it) takes no
// frame larger than itself.
TEST(GlobalFeedSection, ASectionTooSmallForTheFormatIsNeverWrittenPast) {
  const std::string name = GlobalSectionName("mf-small");
  // 65536 bytes cannot hold one NV12 frame of 640 x 480, which takes 460800, but have ample room
  // for one of 64 x 48, which takes 4608.
  HANDLE section =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, name.c_str());
  ASSERT_NE(nullptr, section);
  corva_feed* producer = nullptr;
  EXPECT_EQ(CORVA_FEED_E_TOO_LARGE,
            corva_feed_open("mf-small", 640, 480, CORVA_FEED_NV12, 30, &producer));
  EXPECT_EQ(nullptr, producer);
  // The refusal before must leave the section usable, since a smaller format is now accepted in
  // the same one.
  EXPECT_EQ(CORVA_FEED_OK, corva_feed_open("mf-small", 64, 48, CORVA_FEED_NV12, 30, &producer));
  corva_feed_close(producer);
  CloseHandle(section);
}

// A producer that is broken or hostile: whatever its section holds, the client gets frames
// (the stand-in where nothing whole can be read) and its process lives on.

class HostileRing : public UnderTheReader {
 protected:
  // Makes the section under the name a local producer would use, but keeps the view in the test's
  // hands, so that its content can be bent at will.
  void Make(const char* name, DWORD cb) {
    char section[96];
    ASSERT_TRUE(corva::FeedSectionName(name, section, sizeof section));
    m_hSection = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, cb, section);
    ASSERT_NE(nullptr, m_hSection);
    m_pView = static_cast<BYTE*>(MapViewOfFile(m_hSection, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(nullptr, m_pView);
    m_cb = cb;
  }
  void TearDown() override {
    // The reader and source are torn down before the test's own view and handle go.
    UnderTheReader::TearDown();
    if (m_pView) UnmapViewOfFile(m_pView);
    if (m_hSection) CloseHandle(m_hSection);
  }
  // Writes one field past the library, without its checks and without telling the reader.
  void Put(uint32_t offset, uint32_t v) { memcpy(m_pView + offset, &v, 4); }
  // Writes a valid header through the library, so each test starts from a correct section and
  // spoils just the part it is about.
  corva::FeedLayout Write(uint32_t w, uint32_t h) {
    corva::FeedFormat f;
    f.width = w;
    f.height = h;
    f.subtype = corva::FEED_NV12;
    f.stride = w;
    f.interval = 333333;
    corva::FeedLayout l;
    EXPECT_EQ(
        corva::FeedStatus::kOk,
        corva::FeedWriterOpen(m_pView, m_cb, f, 3, GetCurrentProcessId(), GetTickCount(), &l));
    return l;
  }
  void Send(const corva::FeedLayout& l, BYTE y) {
    // Between FeedBeginFrame and FeedEndFrame the slot counts as unfinished, which other tests use
    // by leaving out the second call. Luma gets the one value y and chroma the neutral 128, so the
    // stretched picture has Y equal to y everywhere.
    BYTE* p = corva::FeedBeginFrame(m_pView, l);
    memset(p, y, l.format.width * l.format.height);
    memset(p + l.format.width * l.format.height, 128,
           l.frameBytes - l.format.width * l.format.height);
    corva::FeedEndFrame(m_pView, l, 0, GetTickCount());
  }

  HANDLE m_hSection = nullptr;
  BYTE* m_pView = nullptr;
  DWORD m_cb = 0;
};

TEST_F(HostileRing, AHeaderThatClaimsMoreThanTheSectionHoldsIsNeverRead) {
  Make("mf-liar", 65536);
  corva::FeedLayout l = Write(64, 64);
  Send(l, 0x80);
  // The sizes are changed after a correct frame was sent and before the source opens, so the
  // reader meets a plausible feed whose only fault is the claimed size.
  Put(corva::kFeedWidthOffset, corva::kFeedMaxSide);
  Put(corva::kFeedHeightOffset, corva::kFeedMaxSide);
  Put(corva::kFeedStrideOffset, corva::kFeedMaxSide);
  Open(L"mf-liar");
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Read().IsStandIn()) << i;
}

TEST_F(HostileRing, AFrameLeftHalfWrittenIsNotShown) {
  Make("mf-killed", 1 << 20);
  corva::FeedLayout l = Write(64, 48);
  Send(l, 100);
  Open(L"mf-killed");
  Frame f;
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
    f = Read();
    return f.Y(320, 240) == 100;
  }));
  // The producer dies in the middle of its next frame: its slot stays odd.
  memset(corva::FeedBeginFrame(m_pView, l), 200, l.frameBytes / 2);
  // The count claims a second frame although FeedEndFrame did not run for it. The reader has to go
  // by the state of the slot and repeat the last whole frame: 100, not the 200 of the torn one.
  Put(corva::kFeedPublishedOffset, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(100, Read().Y(320, 240)) << i;
}

// Before the producer's first whole frame there is no last frame to repeat: a first frame
// still being written (or left half written) shows the stand-in, never an empty buffer.
TEST_F(HostileRing, BeforeTheFirstWholeFrameTheStandInGoesOut) {
  Make("mf-first", 1 << 20);
  corva::FeedLayout l = Write(64, 48);
  // Begun and filled by half, then left without FeedEndFrame, so no frame was ever completed in
  // this section.
  memset(corva::FeedBeginFrame(m_pView, l), 200, l.frameBytes / 2);
  Open(L"mf-first");
  for (int i = 0; i < 4; ++i) {
    const Frame f = Read();
    // Stops before IsStandIn, which would index into an empty picture.
    ASSERT_FALSE(f.bytes.empty()) << i;
    EXPECT_TRUE(f.IsStandIn()) << "frame " << i << " Y " << int{f.Y(320, 240)} << " U "
                               << int{f.U(320, 240)};
  }
}

TEST_F(HostileRing, RandomHeadersNeverStopTheFrames) {
  Make("mf-noise", 1 << 20);
  corva::FeedLayout l = Write(64, 48);
  Send(l, 100);
  Open(L"mf-noise");
  // The fixed seed repeats the same sequence of values in each run; how they fall between the
  // reader's steps still varies.
  std::mt19937 random(29);
  const uint32_t fields[] = {corva::kFeedGenerationOffset,
                             corva::kFeedWidthOffset,
                             corva::kFeedHeightOffset,
                             corva::kFeedSubtypeOffset,
                             corva::kFeedStrideOffset,
                             corva::kFeedIntervalOffset,
                             corva::kFeedSlotCountOffset,
                             corva::kFeedSlotStrideOffset,
                             corva::kFeedPidOffset,
                             corva::kFeedPublishedOffset,
                             corva::kFeedSlotSequenceOffset + corva::kFeedHeaderSize};
  std::atomic<bool> stop{false};
  // Another thread keeps scribbling over the header (and the first slot's sequence) while
  // the reader reads: with small values, values near the limits and any value at all.
  std::thread scribbler([&] {
    while (!stop) {
      const uint32_t field = fields[random() % (sizeof fields / sizeof fields[0])];
      uint32_t v;
      switch (random() % 3) {
        case 0:
          // 0 to 15, where zero sizes, zero counts and small valid numbers lie.
          v = random() % 16;
          break;
        case 1:
          // From two below the largest side to two above it, so both sides of the limit are met.
          v = corva::kFeedMaxSide + (random() % 5) - 2;
          break;
        default:
          v = static_cast<uint32_t>(random());
          break;
      }
      Put(field, v);
      // Kept current so that the feed goes on looking alive, and the reader has reason to keep
      // looking at the spoiled header.
      Put(corva::kFeedHeartbeatOffset, GetTickCount());
      // About once in 50 rounds a whole valid header is written, with an even width from 64 to
      // 126, so the reader also moves from nonsense back to a good format.
      if (random() % 50 == 0) Write(64 + 2 * (random() % 32), 48);
      Sleep(0);
    }
  });
  for (int i = 0; i < 40; ++i) {
    const Frame f = Read();
    // The content may be anything here. What counts is that 40 frames arrive, each with the full
    // 460800 bytes of the chosen type.
    EXPECT_EQ(640u * 480 * 3 / 2, f.bytes.size()) << i;
  }
  stop = true;
  // The thread uses locals of this function and the mapped view, so it must have ended before the
  // function returns and TearDown unmaps the view.
  scribbler.join();
}

}  // namespace
