// The frame queue: numbering, the fates of offered frames, bounds and the output samples.

#include "filter/frame_queue.h"
#include "sources/pin_format.h"
#include "tests/filter/test_util.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// One frame interval of 1 ms makes a raw frame number equal to its capture time in ms.
constexpr LONG kOneMs = 1000;

// The stream the queue feeds, without a filter: running or not, letting frames through or
// not, with a clock or without one.
class FakeStream : public IStreamClock {
 public:
  BOOL Streaming() const override { return streaming; }
  // With a clock, every look at it is a little later than the one before.
  HRESULT StreamTime(CRefTime& rtStream) override {
    if (!clock) return VFW_E_NO_CLOCK;
    rtStream = now += 10;
    return S_OK;
  }
  BOOL Flowing(IMediaSample*) override { return flowing; }

  BOOL streaming = TRUE;
  BOOL flowing = TRUE;
  bool clock = false;
  REFERENCE_TIME now = 1000;
};

class FrameQueueTest : public testing::Test {
 protected:
  void UseClock() { stream.clock = true; }

  static HRESULT Offer(CFrameQueue& q, DWORD ms, DWORD bytes = 16, DWORD flags = 0,
                       BYTE fill = 0xAB) {
    std::vector<BYTE> data(bytes ? bytes : 1, fill);
    VIDEOHDR hdr = {};
    hdr.lpData = data.data();
    hdr.dwBytesUsed = bytes;
    hdr.dwTimeCaptured = ms;
    hdr.dwFlags = flags;
    return q.AddFrame(&hdr);
  }
  // Takes every ready frame and counts it delivered, as the pin does after a delivery;
  // answers their media start times (the frame numbers).
  static std::vector<LONGLONG> Drain(CFrameQueue& q) {
    std::vector<LONGLONG> numbers;
    PlatformSample s(64);
    while (q.GetFrame(s.get()) == S_OK) {
      q.CountDelivered(s.get()->GetActualDataLength());
      LONGLONG start = 0, end = 0;
      s.get()->GetMediaTime(&start, &end);
      numbers.push_back(start);
    }
    return numbers;
  }

  FakeStream stream;
};

// A frame offered at a capture time, or an action between frames.
struct Step {
  enum Kind { kFrame, kArmRebase, kDrain, kReset, kNew } kind;
  DWORD ms;
};
struct NumberingCase {
  const char* name;
  LONG pool;
  std::vector<Step> steps;
  std::vector<LONGLONG> numbers;  // frame numbers delivered, in order
  LONG dropped;
};

std::ostream& operator<<(std::ostream& os, const NumberingCase& c) { return os << c.name; }

Step F(DWORD ms) { return {Step::kFrame, ms}; }
const Step kArm = {Step::kArmRebase, 0};
const Step kDrainAll = {Step::kDrain, 0};
const Step kResetTiming = {Step::kReset, 0};
const Step kNewSource = {Step::kNew, 0};

class FrameNumbering : public FrameQueueTest, public testing::WithParamInterface<NumberingCase> {};

// Runs with a clock, so that stream times always increase and only the numbering
// decides a frame's fate.
TEST_P(FrameNumbering, NumbersAndDrops) {
  const NumberingCase& c = GetParam();
  UseClock();
  CFrameQueue q(64, kOneMs, &stream, c.pool);
  std::vector<LONGLONG> numbers;
  for (const Step& s : c.steps) {
    switch (s.kind) {
      case Step::kFrame:
        EXPECT_HR(S_OK, Offer(q, s.ms));
        break;
      case Step::kArmRebase:
        q.ArmRebase();
        break;
      case Step::kReset:
        q.ResetTiming();
        break;
      case Step::kNew:
        q.NewSource();
        break;
      case Step::kDrain:
        for (LONGLONG n : Drain(q)) numbers.push_back(n);
        break;
    }
  }
  for (LONGLONG n : Drain(q)) numbers.push_back(n);
  EXPECT_EQ(c.numbers, numbers);
  EXPECT_EQ(c.dropped, q.Counts().nDropped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameNumbering,
    testing::Values(
        NumberingCase{"first raw 1 becomes 0", 8, {F(1)}, {0}, 0},
        NumberingCase{"first raw 5 becomes 0", 8, {F(5)}, {0}, 0},
        NumberingCase{"consecutive", 8, {F(0), F(1), F(2)}, {0, 1, 2}, 0},
        NumberingCase{"repeated number dropped silently", 8, {F(0), F(0), F(1)}, {0, 1}, 0},
        NumberingCase{"jump of two closed up", 8, {F(0), F(2)}, {0, 1}, 0},
        // Skipped numbers are a source slower than the output, not lost frames.
        NumberingCase{"jump of three counts nothing", 8, {F(0), F(3)}, {0, 3}, 0},
        NumberingCase{"older number dropped silently", 8, {F(0), F(4), F(2)}, {0, 4}, 0},
        NumberingCase{"re-base after a capture restart",
                      8,
                      {F(0), F(1), F(2), kArm, F(0), F(1), F(2)},
                      {0, 1, 2, 3, 4},
                      0},
        NumberingCase{"without re-base a restart is dropped",
                      8,
                      {F(0), F(1), F(2), F(0), F(1)},
                      {0, 1, 2},
                      0},
        NumberingCase{"re-base stays armed until needed",
                      8,
                      {F(0), kArm, F(1), F(2), F(0), F(1)},
                      {0, 1, 2, 3},
                      0},
        NumberingCase{"reset starts numbering again",
                      8,
                      {F(0), F(1), kDrainAll, kResetTiming, F(0), F(1)},
                      {0, 1, 0, 1},
                      0},
        NumberingCase{"pool exhausted", 2, {F(0), F(1), F(2), F(3)}, {0, 1}, 2},
        NumberingCase{
            "exhaustion counted once", 2, {F(0), F(1), F(2), kDrainAll, F(4)}, {0, 1, 4}, 1},
        NumberingCase{"a new source continues the numbering",
                      8,
                      {F(0), F(1), kNewSource, F(500000), F(500001), kNewSource, F(3)},
                      {0, 1, 2, 3, 4},
                      0},
        NumberingCase{"empty pool drops every frame", 0, {F(0), F(1), F(2)}, {}, 3}),
    [](const testing::TestParamInfo<NumberingCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(FrameQueueTest, EarlierTimeDroppedSilently) {
  // Without a clock a frame's time is its capture time.
  CFrameQueue q(64, kOneMs, &stream, 8);
  Offer(q, 10);
  Offer(q, 5);  // earlier: dropped without counting
  EXPECT_EQ(std::vector<LONGLONG>({0}), Drain(q));
  EXPECT_EQ(0, q.Counts().nDropped);
}

TEST_F(FrameQueueTest, RefusedByStreamControlAdvancesNumbering) {
  UseClock();
  CFrameQueue q(64, kOneMs, &stream, 8);
  stream.flowing = FALSE;
  Offer(q, 0);
  Offer(q, 1);
  stream.flowing = TRUE;
  Offer(q, 2);

  PlatformSample s(64);
  ASSERT_HR(S_OK, q.GetFrame(s.get()));
  LONGLONG start = 0, end = 0;
  s.get()->GetMediaTime(&start, &end);
  EXPECT_EQ(2, start);
  EXPECT_EQ(0, q.Counts().nDropped);
  EXPECT_HR(S_OK, s.get()->IsDiscontinuity());
}

// While the filter does not run, frames are refused like frames outside a stream-control
// window: they advance the numbering and mark the next frame as a discontinuity.
TEST_F(FrameQueueTest, RefusedWhileNotStreaming) {
  CFrameQueue q(64, kOneMs, &stream, 8);
  stream.streaming = FALSE;
  Offer(q, 0);
  Offer(q, 1);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(q.ReadyEvent(), 0));
  stream.streaming = TRUE;
  Offer(q, 2);
  EXPECT_EQ(std::vector<LONGLONG>({2}), Drain(q));
  EXPECT_EQ(0, q.Counts().nDropped);
}

// The graph starts its clock a while after it runs the filter: frames of a source (a camera's,
// a renderer's) that come in between go into the first slot instead of being lost, so that
// the application's Run is answered at once. Later frames follow in order; while the filter
// does not run, a frame before the start is refused as any other.
TEST_F(FrameQueueTest, FramesBeforeTheClockStartsTakeTheFirstSlot) {
  UseClock();
  stream.now = -2000000;  // 200 ms before the start
  CFrameQueue q(64, kOneMs, &stream, 8);
  stream.streaming = FALSE;
  Offer(q, 0);
  EXPECT_EQ(0, q.ReadyCount());
  stream.streaming = TRUE;
  Offer(q, 1);
  PlatformSample renderer(64);
  BYTE bits[64] = {};
  q.AddSample(renderer.get(), bits, sizeof bits);
  EXPECT_EQ(2, q.ReadyCount());
  stream.now = 5000;
  Offer(q, 3);
  EXPECT_EQ(std::vector<LONGLONG>({1, 2, 3}), Drain(q));
  EXPECT_EQ(0, q.Counts().nDropped);
}

TEST_F(FrameQueueTest, DiscardCountsReadyFramesAsDropped) {
  CFrameQueue q(64, kOneMs, &stream, 8);
  Offer(q, 0);
  Offer(q, 1);
  q.Discard();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(q.ReadyEvent(), 0));
  EXPECT_EQ(2, q.Counts().nDropped);
  Offer(q, 2);
  EXPECT_EQ(std::vector<LONGLONG>({2}), Drain(q));
}

// The ready event wakes an armed wait once; frames queued while nobody waits signal nothing,
// and a signal that comes after the wait ended for something else is taken back.
TEST_F(FrameQueueTest, ReadyEventWakesAnArmedWaitOnce) {
  CFrameQueue q(64, kOneMs, &stream, 8);
  const HANDLE ready = q.ReadyEvent();
  Offer(q, 0);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ready, 0));
  EXPECT_FALSE(q.ArmWait()) << "a frame is ready: no wait needed";
  EXPECT_EQ(std::vector<LONGLONG>({0}), Drain(q));

  EXPECT_TRUE(q.ArmWait());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ready, 0));
  Offer(q, 1);
  Offer(q, 2);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ready, 0)) << "signalled once for two frames";
  q.DisarmWait(TRUE);
  EXPECT_EQ(std::vector<LONGLONG>({1, 2}), Drain(q));

  EXPECT_TRUE(q.ArmWait());
  Offer(q, 3);
  q.DisarmWait(FALSE);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ready, 0));
  EXPECT_FALSE(q.ArmWait()) << "the frame itself stays ready";
  q.DisarmWait(FALSE);
  EXPECT_EQ(std::vector<LONGLONG>({3}), Drain(q));
  EXPECT_EQ(4, q.Counts().nDelivered);
  EXPECT_EQ(4 * 16, q.Counts().llBytesDelivered);
}

TEST_F(FrameQueueTest, OutputSampleCarriesTimesAndFlags) {
  CFrameQueue q(64, kDefaultVideoFormat.IntervalMicroseconds(), &stream, 8);
  Offer(q, 0, 16, VHDR_KEYFRAME, 0x11);
  Offer(q, 67, 12, 0, 0x22);

  PlatformSample s(64);
  ASSERT_HR(S_OK, q.GetFrame(s.get()));
  REFERENCE_TIME start = -1, end = -1;
  EXPECT_HR(S_OK, s.get()->GetTime(&start, &end));
  EXPECT_EQ(0, start);
  EXPECT_EQ(kDefaultVideoFormat.interval, end);
  LONGLONG mstart = -1, mend = -1;
  EXPECT_HR(S_OK, s.get()->GetMediaTime(&mstart, &mend));
  EXPECT_EQ(0, mstart);
  EXPECT_EQ(1, mend);
  EXPECT_HR(S_OK, s.get()->IsSyncPoint());
  EXPECT_HR(S_OK, s.get()->IsDiscontinuity());  // first frame after a reset
  EXPECT_HR(S_FALSE, s.get()->IsPreroll());
  EXPECT_EQ(16, s.get()->GetActualDataLength());

  ASSERT_HR(S_OK, q.GetFrame(s.get()));
  s.get()->GetTime(&start, &end);
  EXPECT_EQ(670000, start);
  EXPECT_EQ(670000 + kDefaultVideoFormat.interval, end);
  s.get()->GetMediaTime(&mstart, &mend);
  EXPECT_EQ(1, mstart);
  EXPECT_HR(S_FALSE, s.get()->IsSyncPoint());
  EXPECT_HR(S_FALSE, s.get()->IsDiscontinuity());
  EXPECT_EQ(12, s.get()->GetActualDataLength());
  BYTE* data = nullptr;
  s.get()->GetPointer(&data);
  EXPECT_EQ(0x22, data[0]);
  EXPECT_EQ(0x22, data[11]);
}

TEST_F(FrameQueueTest, FrameLargerThanBufferIsCut) {
  CFrameQueue q(64, kOneMs, &stream, 2);
  Offer(q, 0, 1000, 0, 0x5A);
  PlatformSample s(2000);
  ASSERT_HR(S_OK, q.GetFrame(s.get()));
  EXPECT_EQ(64, s.get()->GetActualDataLength());
}

TEST_F(FrameQueueTest, SampleSmallerThanFrameIsNotOverrun) {
  CFrameQueue q(64, kOneMs, &stream, 2);
  Offer(q, 0, 64, 0, 0x5A);
  PlatformSample s(40);
  ASSERT_HR(S_OK, q.GetFrame(s.get()));
  EXPECT_EQ(40, s.get()->GetActualDataLength());
}

// A renderer frame shorter than the negotiated buffers: no byte after its end is read (the
// frame ends at a page that faults), and the rest of the frame goes out as zeros, a whole
// frame of the negotiated size. A longer one is cut at the buffer.
TEST_F(FrameQueueTest, RendererFrameReadNoFurtherThanItsEnd) {
  const SIZE_T page = 4096;
  const SIZE_T span = (kRendererFrameBytes + page - 1) / page * page;
  BYTE* base = static_cast<BYTE*>(
      VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, base);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(base + span, page, PAGE_NOACCESS, &old));
  BYTE* bits = base + span - kRendererFrameBytes;
  memset(bits, 0x77, kRendererFrameBytes);

  CFrameQueue q(640 * 480 * 3, kOneMs, &stream, 2);
  PlatformSample in(16);
  REFERENCE_TIME t0 = 0, t1 = kDefaultVideoFormat.interval;
  in.get()->SetTime(&t0, &t1);
  in.get()->SetSyncPoint(TRUE);
  EXPECT_HR(S_OK, q.AddSample(in.get(), bits, kRendererFrameBytes));

  PlatformSample out(640 * 480 * 3);
  ASSERT_HR(S_OK, q.GetFrame(out.get()));
  ASSERT_EQ(640 * 480 * 3, out.get()->GetActualDataLength());
  EXPECT_HR(S_OK, out.get()->IsSyncPoint());
  BYTE* data = nullptr;
  out.get()->GetPointer(&data);
  EXPECT_EQ(0x77, data[0]);
  EXPECT_EQ(0x77, data[kRendererFrameBytes - 1]);
  EXPECT_EQ(0, data[kRendererFrameBytes]);
  EXPECT_EQ(0, data[640 * 480 * 3 - 1]);

  CFrameQueue small(1000, kOneMs, &stream, 2);
  t0 += kDefaultVideoFormat.interval;
  t1 += kDefaultVideoFormat.interval;
  in.get()->SetTime(&t0, &t1);
  EXPECT_HR(S_OK, small.AddSample(in.get(), bits, kRendererFrameBytes));
  PlatformSample out2(640 * 480 * 3);
  ASSERT_HR(S_OK, small.GetFrame(out2.get()));
  EXPECT_EQ(1000, out2.get()->GetActualDataLength());
  VirtualFree(base, 0, MEM_RELEASE);
}

TEST_F(FrameQueueTest, RendererFramesNumberedConsecutively) {
  CFrameQueue q(kRendererFrameBytes, kDefaultVideoFormat.IntervalMicroseconds(), &stream, 2);
  std::vector<BYTE> bits(kRendererFrameBytes, 1);
  PlatformSample in(16);
  for (int i = 0; i < 3; ++i) {
    REFERENCE_TIME t0 = i * kDefaultVideoFormat.interval, t1 = t0 + kDefaultVideoFormat.interval;
    in.get()->SetTime(&t0, &t1);
    q.AddSample(in.get(), bits.data(), kRendererFrameBytes);  // the third finds the pool full
  }
  EXPECT_EQ(1, q.Counts().nDropped);
  EXPECT_EQ(std::vector<LONGLONG>({0, 1}), Drain(q));
  REFERENCE_TIME t0 = 4 * kDefaultVideoFormat.interval, t1 = t0 + kDefaultVideoFormat.interval;
  in.get()->SetTime(&t0, &t1);
  q.AddSample(in.get(), bits.data(), kRendererFrameBytes);
  EXPECT_EQ(std::vector<LONGLONG>({2}), Drain(q));
  EXPECT_EQ(1, q.Counts().nDropped);
}

// The counts are read together while the worker takes frames: the bytes always belong to
// the frames counted with them. A reader of two separate fields (or of a 64-bit field as two
// halves on a 32-bit build) sees pairs that never existed.
TEST_F(FrameQueueTest, CountsReadTogetherWhileFramesFlow) {
  constexpr DWORD kBytes = 0x10000;  // crosses the low word of the byte count often
  constexpr int kFrames = 20000;
  UseClock();
  CFrameQueue q(kBytes, kOneMs, &stream, 4);
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  std::thread reader([&] {
    while (!done) {
      const FrameCounts c = q.Counts();
      if (c.llBytesDelivered != static_cast<LONGLONG>(c.nDelivered) * kBytes) ++inconsistent;
    }
  });
  std::vector<BYTE> data(kBytes, 0x42);
  PlatformSample s(kBytes);
  for (int i = 0; i < kFrames; ++i) {
    VIDEOHDR hdr = {};
    hdr.lpData = data.data();
    hdr.dwBytesUsed = kBytes;
    hdr.dwTimeCaptured = static_cast<DWORD>(i);
    q.AddFrame(&hdr);
    if (q.GetFrame(s.get()) == S_OK) q.CountDelivered(s.get()->GetActualDataLength());
  }
  done = true;
  reader.join();
  EXPECT_EQ(0, inconsistent.load());
  const FrameCounts c = q.Counts();
  EXPECT_EQ(kFrames, c.nDelivered);
  EXPECT_EQ(static_cast<LONGLONG>(kFrames) * kBytes, c.llBytesDelivered);
  EXPECT_EQ(0, c.nDropped);
}

// Without a stream to feed nothing flows, and every offered frame only moves the numbering.
TEST(FrameQueueAlone, NoStreamNoFrames) {
  CFrameQueue q(64, kOneMs, nullptr, 4);
  VIDEOHDR hdr = {};
  BYTE data[16] = {};
  hdr.lpData = data;
  hdr.dwBytesUsed = sizeof(data);
  EXPECT_HR(S_OK, q.AddFrame(&hdr));
  PlatformSample s(64);
  EXPECT_HR(E_UNEXPECTED, q.GetFrame(s.get()));
  EXPECT_EQ(0, q.Counts().nDropped);
}

}  // namespace

namespace {

BYTE FirstByte(IMediaSample* s) {
  BYTE* p = nullptr;
  return SUCCEEDED(s->GetPointer(&p)) && p ? p[0] : 0;
}

// The last delivered frame stays for repeats in a buffer of its own: every pool buffer
// still takes new frames, and a repeat is the last frame's bytes. Only what the pin counts
// after a delivery is delivered: a sample filled but refused downstream is not.
TEST_F(FrameQueueTest, RepeatsTheLastDeliveredFrame) {
  CFrameQueue q(64, kOneMs, &stream, 1);
  PlatformSample s(64);
  EXPECT_FALSE(q.HasLast());
  EXPECT_HR(E_UNEXPECTED, q.RepeatLast(s.get()));

  Offer(q, 0, 48, 0, 0x11);
  ASSERT_HR(S_OK, q.GetFrame(s.get()));
  EXPECT_TRUE(q.HasLast());
  Offer(q, 1, 40, 0, 0x22);  // the one pool buffer is free again
  EXPECT_EQ(1, q.ReadyCount());
  ASSERT_HR(S_OK, q.RepeatLast(s.get()));
  EXPECT_EQ(0x11, FirstByte(s.get()));
  EXPECT_EQ(48, s.get()->GetActualDataLength());
  EXPECT_EQ(S_OK, s.get()->IsSyncPoint());

  EXPECT_EQ(0, q.Counts().nDelivered) << "nothing was counted as delivered";
  q.CountDelivered(48);
  q.CountDelivered(48);

  ASSERT_HR(S_OK, q.GetFrame(s.get()));
  q.CountDelivered(s.get()->GetActualDataLength());
  ASSERT_HR(S_OK, q.RepeatLast(s.get()));
  EXPECT_EQ(0x22, FirstByte(s.get()));
  EXPECT_EQ(40, s.get()->GetActualDataLength());
  q.CountDelivered(s.get()->GetActualDataLength());
  EXPECT_EQ(4, q.Counts().nDelivered);
  EXPECT_EQ(48 + 48 + 40 + 40, q.Counts().llBytesDelivered);
  EXPECT_EQ(0, q.Counts().nDropped);
}

TEST_F(FrameQueueTest, TrimmingTheBacklogDropsTheOldest) {
  UseClock();
  CFrameQueue q(64, kOneMs, &stream, 8);
  for (DWORD ms = 0; ms < 5; ++ms) Offer(q, ms);
  q.TrimBacklog(2);
  EXPECT_EQ(3, q.Counts().nDropped);
  EXPECT_EQ(std::vector<LONGLONG>({3, 4}), Drain(q));
}

}  // namespace

namespace {

ULONG References(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

BYTE* Bits(IMediaSample* s) {
  BYTE* p = nullptr;
  return SUCCEEDED(s->GetPointer(&p)) ? p : nullptr;
}

bool Uniform(IMediaSample* s, LONG cb, BYTE value) {
  BYTE* p = nullptr;
  if (FAILED(s->GetPointer(&p)) || !p || s->GetActualDataLength() != cb) return false;
  for (LONG i = 0; i < cb; ++i)
    if (p[i] != value) return false;
  return true;
}

// A wait armed with the worker's sample: the frame that wakes it is in that sample before
// GetFrame, which then only stamps it. The sample delivered keeps the frame for repeats (the
// queue holds it until a newer frame is delivered or the sample is to be written); a frame
// dropped, or taken into another sample, lets it go.
TEST_F(FrameQueueTest, FrameWakingAnArmedWaitGoesStraightIntoItsSample) {
  PlatformSample held(64), other(64);
  CFrameQueue q(64, kOneMs, &stream, 4);
  const ULONG refs = References(held.get());

  ASSERT_TRUE(q.ArmWait(held.get()));
  Offer(q, 0, 48, VHDR_KEYFRAME, 0x31);
  Offer(q, 1, 40, 0, 0x32);  // a second frame before the worker woke goes to the pool only
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(q.ReadyEvent(), 0));
  q.DisarmWait(TRUE);
  EXPECT_TRUE(Uniform(held.get(), 48, 0x31)) << "copied when it was queued";
  EXPECT_EQ(refs + 1, References(held.get()));

  ASSERT_HR(S_OK, q.GetFrame(held.get()));
  EXPECT_TRUE(Uniform(held.get(), 48, 0x31));
  EXPECT_HR(S_OK, held.get()->IsSyncPoint());
  LONGLONG mstart = -1, mend = -1;
  held.get()->GetMediaTime(&mstart, &mend);
  EXPECT_EQ(0, mstart);
  EXPECT_EQ(refs + 1, References(held.get())) << "kept for repeats";

  ASSERT_HR(S_OK, q.RepeatLast(other.get()));
  EXPECT_TRUE(Uniform(other.get(), 48, 0x31)) << "the repeat is the delivered frame";
  // Written with the next frame, the sample first leaves the last frame a copy of its own.
  ASSERT_HR(S_OK, q.GetFrame(held.get()));
  EXPECT_TRUE(Uniform(held.get(), 40, 0x32));
  EXPECT_EQ(refs, References(held.get())) << "the pool's frame is its own copy";

  // Handed over, then taken into another sample: the frame's own bytes go.
  ASSERT_TRUE(q.ArmWait(held.get()));
  Offer(q, 2, 56, 0, 0x33);
  q.DisarmWait(TRUE);
  ASSERT_HR(S_OK, q.GetFrame(other.get()));
  EXPECT_TRUE(Uniform(other.get(), 56, 0x33));
  EXPECT_EQ(refs, References(held.get()));

  // A wait that ends without a frame gives the sample back.
  ASSERT_TRUE(q.ArmWait(held.get()));
  q.DisarmWait(FALSE);
  EXPECT_EQ(refs, References(held.get()));
  EXPECT_EQ(0, q.Counts().nDropped);

  // The frame taken into other is kept there; letting the samples go keeps its bytes.
  EXPECT_EQ(refs + 1, References(other.get()));
  q.LetSamplesGo();
  EXPECT_EQ(refs, References(other.get()));
  ASSERT_HR(S_OK, q.RepeatLast(held.get()));
  EXPECT_TRUE(Uniform(held.get(), 56, 0x33));
}

// A handed frame that is dropped (discarded, trimmed) lets its sample go, and the sample's
// bytes never pass for a later frame's.
TEST_F(FrameQueueTest, HandedFrameDroppedLetsItsSampleGo) {
  UseClock();
  CFrameQueue q(64, kOneMs, &stream, 4);
  PlatformSample held(64);
  const ULONG refs = References(held.get());
  for (int trim : {0, 1}) {
    const DWORD ms = trim * 10;
    ASSERT_TRUE(q.ArmWait(held.get()));
    Offer(q, ms, 32, 0, 0x41);
    Offer(q, ms + 1, 24, 0, 0x42);
    q.DisarmWait(TRUE);
    if (trim)
      q.TrimBacklog(1);
    else
      q.Discard();
    EXPECT_EQ(refs, References(held.get()));
    if (trim) {
      ASSERT_HR(S_OK, q.GetFrame(held.get()));
      EXPECT_TRUE(Uniform(held.get(), 24, 0x42)) << "the frame after the dropped one";
    }
  }
  EXPECT_EQ(3, q.Counts().nDropped);
}

// A renderer's frame handed to the worker's sample: zeros after the renderer's bits up to
// the frame's size, and no more than the sample holds.
TEST_F(FrameQueueTest, HandedRendererFrameIsPaddedAndBounded) {
  PlatformSample big(128), small(48);
  CFrameQueue q(64, kOneMs, &stream, 2);
  std::vector<BYTE> bits(40, 0x51);
  PlatformSample in(16);
  REFERENCE_TIME t0 = 0;
  for (LONG room : {128, 48}) {
    PlatformSample& held = room == 128 ? big : small;
    ASSERT_TRUE(q.ArmWait(held.get()));
    t0 += 10000;
    REFERENCE_TIME t1 = t0 + 10000;
    in.get()->SetTime(&t0, &t1);
    ASSERT_HR(S_OK, q.AddSample(in.get(), bits.data(), static_cast<DWORD>(bits.size())));
    q.DisarmWait(TRUE);
    ASSERT_HR(S_OK, q.GetFrame(held.get()));
    const LONG want = room < 64 ? room : 64;
    ASSERT_EQ(want, held.get()->GetActualDataLength());
    BYTE* p = nullptr;
    held.get()->GetPointer(&p);
    for (LONG i = 0; i < want; ++i)
      ASSERT_EQ(i < 40 ? 0x51 : 0, p[i]) << "room " << room << " byte " << i;
  }
}

// A source thread hands frames to the worker's sample while the worker takes them (into
// that sample or another), repeats the last and lets the backlog go, as the pin's loop does:
// every sample holds the whole of one frame, newer than the one taken before it, and a repeat
// the whole of the frame taken last. Frame i is filled with the byte i + 1 throughout. (The
// frame numbers are not i: a frame dropped for want of a buffer renumbers the next one.)
// The source either copies its frames in (a camera's) or makes them in the buffer lent (a
// film's), which may be the worker's own sample; the worker claims its sample before it
// fills it, as the pin does.
class ConcurrentDelivery : public FrameQueueTest, public testing::WithParamInterface<bool> {};

TEST_P(ConcurrentDelivery, FramesAreWhole) {
  constexpr DWORD kBytes = 2 * 1024 * 1024;
  constexpr int kFrames = 200;
  const bool made = GetParam();
  UseClock();
  PlatformSample held(kBytes), other(kBytes), repeat(kBytes);
  CFrameQueue q(kBytes, kOneMs, &stream, 3);
  std::atomic<bool> done{false};
  std::thread source([&] {
    std::vector<BYTE> data(kBytes);
    PlatformSample in(16);
    for (int i = 0; i < kFrames; ++i) {
      const BYTE b = static_cast<BYTE>(i + 1);
      if (made) {
        REFERENCE_TIME t0 = i * 10000LL, t1 = t0 + 10000;
        in.get()->SetTime(&t0, &t1);
        BYTE* frame = nullptr;
        if (q.BeginSample(in.get(), kBytes, &frame) == S_OK) {
          memset(frame, b, kBytes / 2);
          Sleep(i % 4 == 0 ? 2 : 0);  // now and then slower than the worker's wait
          memset(frame + kBytes / 2, b, kBytes / 2);
          q.EndSample(frame, TRUE);
        }
      } else {
        memset(data.data(), b, kBytes);
        VIDEOHDR hdr = {};
        hdr.lpData = data.data();
        hdr.dwBytesUsed = kBytes;
        hdr.dwTimeCaptured = static_cast<DWORD>(i);
        q.AddFrame(&hdr);
      }
      // A film's frames come paced by their times; a camera's as they come.
      if (made || i % 7 == 0) Sleep(made ? 3 : 0);
    }
    done = true;
  });
  int wrong = 0, fresh = 0, repeats = 0;
  BYTE last = 0;
  for (int round = 0; !done || q.ReadyCount() > 0; ++round) {
    if (q.ArmWait(held.get())) {
      const DWORD woke = WaitForSingleObject(q.ReadyEvent(), round % 2 ? 5 : 1);
      q.DisarmWait(woke == WAIT_OBJECT_0);
    }
    if (round % 5 == 4) q.TrimBacklog(1);
    IMediaSample* into = round % 4 == 3 ? other.get() : held.get();
    if (!q.Claim(into)) {
      ++wrong;
      continue;
    }
    if (q.GetFrame(into) == S_OK) {
      ++fresh;
      BYTE* p = nullptr;
      const BYTE b = SUCCEEDED(into->GetPointer(&p)) && p ? p[0] : 0;
      if (b <= last || !Uniform(into, kBytes, b)) ++wrong;
      last = b;
    }
    if (round % 2 == 0 && q.RepeatLast(repeat.get()) == S_OK) {
      ++repeats;
      if (!Uniform(repeat.get(), kBytes, last)) ++wrong;
    }
    // Now and then the held sample is written by the worker itself (a repeat goes into it).
    if (round % 6 == 4 && q.Claim(held.get()) && q.RepeatLast(held.get()) == S_OK &&
        !Uniform(held.get(), kBytes, last))
      ++wrong;
  }
  source.join();
  q.LetSamplesGo();
  EXPECT_EQ(0, wrong) << fresh << " frames, " << repeats << " repeats";
  EXPECT_GT(fresh, 0);
  const CFrameQueue::Accounting a = q.Account();
  EXPECT_EQ(a.queued, a.taken + a.dropped - a.noBuffer);
}

INSTANTIATE_TEST_SUITE_P(FrameQueueTest, ConcurrentDelivery, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "MadeInPlace" : "CopiedIn");
                         });

}  // namespace

namespace {

// A renderer's frame made in place: lent only when AddSample would have queued it, counted
// as AddSample counts it otherwise; one lent at a time; queued with its times and zeros
// after the bytes made, or given back.
TEST_F(FrameQueueTest, LendsAFrameOnlyWhenItWouldBeQueued) {
  UseClock();
  CFrameQueue q(64, kDefaultVideoFormat.IntervalMicroseconds(), &stream, 1);
  PlatformSample in(16), out(64);
  REFERENCE_TIME t0 = 0, t1 = kDefaultVideoFormat.interval;
  in.get()->SetTime(&t0, &t1);
  in.get()->SetSyncPoint(TRUE);
  BYTE* frame = reinterpret_cast<BYTE*>(1);

  EXPECT_HR(E_INVALIDARG, q.BeginSample(in.get(), 65, &frame)) << "larger than a buffer";
  EXPECT_EQ(nullptr, frame);
  stream.streaming = FALSE;
  EXPECT_HR(S_FALSE, q.BeginSample(in.get(), 48, &frame));
  EXPECT_EQ(nullptr, frame);
  stream.streaming = TRUE;

  ASSERT_HR(S_OK, q.BeginSample(in.get(), 48, &frame));
  ASSERT_NE(nullptr, frame);
  BYTE* second = nullptr;
  EXPECT_HR(S_FALSE, q.BeginSample(in.get(), 48, &second)) << "one frame lent at a time";
  EXPECT_EQ(0, q.ReadyCount()) << "nothing is ready while it is made";
  memset(frame, 0x61, 64);
  memset(frame, 0x62, 48);
  q.EndSample(frame, TRUE);
  ASSERT_EQ(1, q.ReadyCount());
  ASSERT_HR(S_OK, q.GetFrame(out.get()));
  ASSERT_EQ(64, out.get()->GetActualDataLength());
  BYTE* data = nullptr;
  out.get()->GetPointer(&data);
  EXPECT_EQ(0x62, data[47]);
  EXPECT_EQ(0, data[48]) << "zeros after the bytes made";
  EXPECT_HR(S_OK, out.get()->IsSyncPoint());
  LONGLONG n = -1, end = -1;
  out.get()->GetMediaTime(&n, &end);
  EXPECT_EQ(1, n) << "the frame refused while not streaming took number 0";

  // Given back: the one buffer is free again, and nothing was queued.
  ASSERT_HR(S_OK, q.BeginSample(in.get(), 48, &frame));
  q.EndSample(frame, FALSE);
  EXPECT_EQ(0, q.ReadyCount());
  ASSERT_HR(S_OK, q.BeginSample(in.get(), 48, &frame));
  q.EndSample(frame, TRUE);
  // The pool's one buffer is ready now: the next frame finds none free.
  EXPECT_HR(S_FALSE, q.BeginSample(in.get(), 48, &second));
  EXPECT_EQ(1, q.Counts().nDropped);
}

// A frame made while the worker waits with a sample that holds a whole frame is made in that
// sample: nothing is copied afterwards, the worker's claim on the sample waits until it is
// made, and what follows (a repeat, a mirror, a stop, a frame given back, a frame of another
// thread) still sees whole frames of their own.
TEST_F(FrameQueueTest, FrameIsMadeInTheArmedSample) {
  UseClock();
  PlatformSample in(16), held(64), other(64), spare(64);
  CFrameQueue q(64, kOneMs, &stream, 3);
  const ULONG refs = References(held.get());
  REFERENCE_TIME t0 = 0, t1 = 10000;
  in.get()->SetTime(&t0, &t1);

  ASSERT_TRUE(q.ArmWait(held.get()));
  BYTE* frame = nullptr;
  ASSERT_HR(S_OK, q.BeginSample(in.get(), 48, &frame));
  EXPECT_EQ(Bits(held.get()), frame) << "made where it goes";
  memset(frame, 0x7E, 64);  // what the sample held before
  memset(frame, 0x81, 48);
  std::atomic<bool> claimed{false};
  std::thread worker([&] { claimed = q.Claim(held.get()) != FALSE; });
  Sleep(50);
  EXPECT_FALSE(claimed) << "the worker waits while the frame is made in its sample";
  EXPECT_TRUE(q.Claim(other.get())) << "another sample is free at once";
  q.EndSample(frame, TRUE);
  worker.join();
  EXPECT_TRUE(claimed);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(q.ReadyEvent(), 0));
  q.DisarmWait(TRUE);
  ASSERT_HR(S_OK, q.GetFrame(held.get()));
  ASSERT_EQ(64, held.get()->GetActualDataLength());
  EXPECT_EQ(0x81, Bits(held.get())[47]);
  EXPECT_EQ(0, Bits(held.get())[48]) << "zeros after the bytes made";

  // A repeat is the frame made; a mirror of the delivered sample leaves repeats unturned.
  ASSERT_HR(S_OK, q.RepeatLast(other.get()));
  EXPECT_EQ(0x81, Bits(other.get())[0]);
  EXPECT_EQ(0, Bits(other.get())[48]);
  q.Detach(held.get());
  EXPECT_EQ(refs, References(held.get())) << "the last frame has a copy of its own";
  memset(Bits(held.get()), 0x99, 64);
  ASSERT_HR(S_OK, q.RepeatLast(other.get()));
  EXPECT_EQ(0x81, Bits(other.get())[0]);
  EXPECT_EQ(0, Bits(other.get())[63]);

  // Given back: the sample goes back to the worker untouched by the queue, nothing is ready.
  t0 += 10000;
  in.get()->SetTime(&t0, &t1);
  ASSERT_TRUE(q.ArmWait(held.get()));
  ASSERT_HR(S_OK, q.BeginSample(in.get(), 64, &frame));
  EXPECT_EQ(Bits(held.get()), frame);
  q.EndSample(frame, FALSE);
  q.DisarmWait(FALSE);
  EXPECT_EQ(0, q.ReadyCount());
  EXPECT_EQ(refs, References(held.get()));

  // Another thread's frame that comes while one is made in the sample goes to the pool (the
  // sample is the maker's), and, being newer, it is the one that stays.
  ASSERT_TRUE(q.ArmWait(held.get()));
  ASSERT_HR(S_OK, q.BeginSample(in.get(), 64, &frame));
  EXPECT_EQ(Bits(held.get()), frame);
  memset(frame, 0x82, 64);
  Offer(q, 5, 64, 0, 0x83);
  EXPECT_TRUE(Uniform(held.get(), 64, 0x82)) << "not written while made";
  q.EndSample(frame, TRUE);
  q.DisarmWait(TRUE);
  ASSERT_EQ(1, q.ReadyCount());
  ASSERT_HR(S_OK, q.GetFrame(held.get()));
  EXPECT_TRUE(Uniform(held.get(), 64, 0x83));

  // A sample too small for a whole frame: the frame is made in the pool and cut into it.
  PlatformSample small(32);
  t0 += 100000;
  in.get()->SetTime(&t0, &t1);
  ASSERT_TRUE(q.ArmWait(small.get()));
  ASSERT_HR(S_OK, q.BeginSample(in.get(), 64, &frame));
  EXPECT_NE(Bits(small.get()), frame);
  memset(frame, 0x84, 64);
  q.EndSample(frame, TRUE);
  q.DisarmWait(TRUE);
  ASSERT_HR(S_OK, q.GetFrame(small.get()));
  EXPECT_TRUE(Uniform(small.get(), 32, 0x84));

  // The stream's end: every sample goes back, and the last frame stays for repeats.
  ASSERT_TRUE(q.ArmWait(spare.get()));
  t0 += 100000;
  in.get()->SetTime(&t0, &t1);
  ASSERT_HR(S_OK, q.BeginSample(in.get(), 64, &frame));
  memset(frame, 0x85, 64);
  q.EndSample(frame, TRUE);
  q.DisarmWait(TRUE);
  ASSERT_HR(S_OK, q.GetFrame(spare.get()));
  q.LetSamplesGo();
  for (IMediaSample* s : {held.get(), other.get(), spare.get(), small.get()})
    EXPECT_EQ(refs, References(s));
  ASSERT_HR(S_OK, q.RepeatLast(other.get()));
  EXPECT_TRUE(Uniform(other.get(), 64, 0x85));
  EXPECT_EQ(0, q.Counts().nDropped);
}

// A wait armed with the worker's sample gets a made frame in that sample too.
TEST_F(FrameQueueTest, MadeFrameGoesIntoTheArmedSample) {
  PlatformSample in(16), held(64);
  CFrameQueue q(64, kOneMs, &stream, 2);
  REFERENCE_TIME t0 = 0, t1 = 10000;
  in.get()->SetTime(&t0, &t1);
  ASSERT_TRUE(q.ArmWait(held.get()));
  BYTE* frame = nullptr;
  ASSERT_HR(S_OK, q.BeginSample(in.get(), 64, &frame));
  memset(frame, 0x71, 64);
  q.EndSample(frame, TRUE);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(q.ReadyEvent(), 0));
  q.DisarmWait(TRUE);
  EXPECT_TRUE(Uniform(held.get(), 64, 0x71));
  ASSERT_HR(S_OK, q.GetFrame(held.get()));
  EXPECT_TRUE(Uniform(held.get(), 64, 0x71));
}

}  // namespace
