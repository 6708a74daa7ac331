// CBaseStreamControl: which samples flow under StartAt/StopAt, the notifications, and the
// wait until a discarded sample's time.
#include "dshow/streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/support/hresult.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so 10000 of them make one millisecond.
const REFERENCE_TIME MS = 10000;
const auto FLOWING = CBaseStreamControl::STREAM_FLOWING;
const auto DISCARDING = CBaseStreamControl::STREAM_DISCARDING;

// Supplies the IUnknown methods that CBaseStreamControl leaves to the derived pin, so that the
// control can be tested without a pin or filter. The counts are constants: the object lives on the
// test's stack and Release never deletes it.
class CControlled : public CBaseStreamControl {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IAMStreamControl)) {
      *ppv = static_cast<IAMStreamControl*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

class CEventSink : public IMediaEventSink {
 public:
  // One notification: the event code and its second parameter, which carries the cookie given to
  // StartAt or StopAt. The first parameter is not kept.
  struct Event {
    LONG lCode;
    LONG_PTR p2;
  };
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Notify(LONG lCode, LONG_PTR, LONG_PTR p2) override {
    m_events.push_back({lCode, p2});
    return S_OK;
  }
  std::vector<Event> m_events;
};

// A clock whose advises fire when the test says so (or at once when m_bFireAtOnce).
class CManualClock : public IReferenceClock {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Really counted, unlike in the classes above, so a test can see whether the control gave back
  // its references. Reaching 0 deletes nothing, since the clock lives on the stack.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    *pTime = 0;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwCookie) override {
    m_rtBase = baseTime;
    m_rtStream = streamTime;
    m_hEvent = reinterpret_cast<HANDLE>(hEvent);
    // Raised after the times and the event are stored: the waiting test polls this atomic counter
    // and then reads those plain fields from another thread.
    m_cAdvise++;
    *pdwCookie = 1;
    // Firing inside the call means the control's wait ends at once, which lets the table test
    // check discarded samples on its own thread.
    if (m_bFireAtOnce) SetEvent(m_hEvent);
    return S_OK;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Unadvise(DWORD_PTR) override {
    m_cUnadvise++;
    return S_OK;
  }
  bool m_bFireAtOnce = true;
  std::atomic<int> m_cRef{1};
  std::atomic<int> m_cAdvise{0};
  std::atomic<int> m_cUnadvise{0};
  REFERENCE_TIME m_rtBase = 0;
  REFERENCE_TIME m_rtStream = 0;
  // The control's event, borrowed from the last AdviseTime call; the clock does not close it.
  HANDLE m_hEvent = nullptr;
};

// A sample that carries only its times.
class CTimedSample {
 public:
  // Each sample lasts 10 ms, so one that starts at 20 ms ends at 30 ms.
  explicit CTimedSample(REFERENCE_TIME rtStart) : m_sample(L"Test", nullptr, &m_hr) {
    REFERENCE_TIME rtEnd = rtStart + 10 * MS;
    m_sample.SetTime(&rtStart, &rtEnd);
  }
  IMediaSample* get() { return &m_sample; }

 private:
  // Declared before m_sample because members are initialised in this order. The other way round,
  // S_OK would overwrite the result that the sample's constructor stored.
  HRESULT m_hr = S_OK;
  CMediaSample m_sample;
};

struct Step {
  REFERENCE_TIME rt;
  CBaseStreamControl::StreamControlState expected;
};

// One row of the table: setup makes the schedule, steps are checked in order against the same
// control, and events lists the exact notifications expected over the whole run.
struct Case {
  const char* name;
  void (*setup)(CControlled&);
  std::vector<Step> steps;
  std::vector<CEventSink::Event> events;
};

class DshowStreamControlTable : public ::testing::TestWithParam<Case> {};

TEST_P(DshowStreamControlTable, SamplesFlowAsScheduled) {
  const Case& c = GetParam();
  CControlled control;
  CEventSink sink;
  CManualClock clock;
  control.SetFilterGraph(&sink);
  control.SetSyncSource(&clock);
  // Has to come before the steps, since a stopped filter discards everything. The start time of 0
  // makes stream time equal to the clock's time.
  control.NotifyFilterState(State_Running, 0);
  c.setup(control);
  for (const Step& s : c.steps) {
    CTimedSample sample(s.rt);
    EXPECT_EQ(s.expected, control.CheckStreamState(sample.get()))
        << c.name << " at " << s.rt / MS << " ms";
  }
  // An ASSERT, because the loop below indexes both vectors by the same count.
  ASSERT_EQ(c.events.size(), sink.m_events.size()) << c.name;
  for (size_t i = 0; i < c.events.size(); i++) {
    EXPECT_EQ(c.events[i].lCode, sink.m_events[i].lCode) << c.name;
    EXPECT_EQ(c.events[i].p2, sink.m_events[i].p2) << c.name;
  }
  // The clock is declared after the control and so destroyed before it; the control must let go
  // here. A count of 1 shows that it did.
  control.SetSyncSource(nullptr);
  EXPECT_EQ(1, clock.m_cRef.load());
}

// StartAt and StopAt take pointers, and the setup lambdas must capture nothing to convert to
// function pointers, so the times live at namespace scope. MAX_TIME cancels a request made
// earlier.
const REFERENCE_TIME t20 = 20 * MS, t30 = 30 * MS, t40 = 40 * MS, tMax = MAX_TIME;

// The rows fix the edges. With a start at 30, the sample from 20 to 30 ms is dropped and the one
// starting at 30 flows. With a stop at 30, the sample starting at 30 still flows and the one at 40
// is dropped; asking for one more lets 40 through and drops 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, DshowStreamControlTable,
    ::testing::Values(
        Case{"none", [](CControlled&) {}, {{0, FLOWING}, {10 * MS, FLOWING}}, {}},
        Case{"stop now",
             [](CControlled& c) { c.StopAt(nullptr); },
             {{0, DISCARDING}, {t40, DISCARDING}},
             {}},
        Case{"stop then start now",
             [](CControlled& c) {
               c.StopAt(nullptr);
               // An immediate start overrides the immediate stop before it, and neither sends a
               // notification.
               c.StartAt(nullptr);
             },
             {{0, FLOWING}},
             {}},
        Case{"start at 30",
             [](CControlled& c) { c.StartAt(&t30, 1); },
             {{10 * MS, DISCARDING}, {t20, DISCARDING}, {t30, FLOWING}, {t40, FLOWING}},
             {{EC_STREAM_CONTROL_STARTED, 1}}},
        Case{"stop at 30",
             [](CControlled& c) { c.StopAt(&t30, FALSE, 2); },
             {{t20, FLOWING}, {t30, FLOWING}, {t40, DISCARDING}, {50 * MS, DISCARDING}},
             {{EC_STREAM_CONTROL_STOPPED, 2}}},
        Case{"stop at 30 sending one more",
             [](CControlled& c) { c.StopAt(&t30, TRUE, 3); },
             {{t30, FLOWING}, {t40, FLOWING}, {50 * MS, DISCARDING}},
             {{EC_STREAM_CONTROL_STOPPED, 3}}},
        Case{"start 20 stop 40",
             [](CControlled& c) {
               c.StartAt(&t20, 4);
               // The later stop does not replace the start: samples are dropped until 20, flow
               // from 20 to 40 and are dropped at 50.
               c.StopAt(&t40, FALSE, 5);
             },
             {{10 * MS, DISCARDING}, {t20, FLOWING}, {t40, FLOWING}, {50 * MS, DISCARDING}},
             {{EC_STREAM_CONTROL_STARTED, 4}, {EC_STREAM_CONTROL_STOPPED, 5}}},
        Case{"stop 20 start 40",
             [](CControlled& c) {
               // With the stop due first, the stream flows from the beginning, rather than waiting
               // for the start at 40.
               c.StopAt(&t20, FALSE, 6);
               c.StartAt(&t40, 7);
             },
             {{10 * MS, FLOWING}, {t20, FLOWING}, {t30, DISCARDING}, {t40, FLOWING}},
             {{EC_STREAM_CONTROL_STOPPED, 6}, {EC_STREAM_CONTROL_STARTED, 7}}},
        Case{"both crossed by one sample",
             [](CControlled& c) {
               c.StartAt(&t20, 8);
               // The sample at 40 is past both times, so one check must go through both changes:
               // two notifications in order of time, and the state left by the stop.
               c.StopAt(&t30, FALSE, 9);
             },
             {{t40, DISCARDING}},
             {{EC_STREAM_CONTROL_STARTED, 8}, {EC_STREAM_CONTROL_STOPPED, 9}}},
        Case{"start cancelled",
             [](CControlled& c) {
               c.StartAt(&t30);
               // Cancelling removes the pending start but does not bring the flow back: the stream
               // stays discarding, as the first StartAt left it, and nothing is notified.
               c.StartAt(&tMax);
             },
             {{10 * MS, DISCARDING}, {t40, DISCARDING}},
             {}},
        Case{"stop cancelled",
             [](CControlled& c) {
               c.StopAt(&t30);
               // Here the stream was still flowing when the stop was cancelled, so it simply goes
               // on.
               c.StopAt(&tMax);
             },
             {{t40, FLOWING}},
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Test names may hold only letters, digits and underscores, so "stop at 30" becomes
      // "stop_at_30". Row names must still differ after this change.
      std::string s;
      for (const char* p = info.param.name; *p; p++)
        s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return s;
    });

TEST(DshowStreamControl, StoppedOrFlushingDiscardsAndInfoReportsTheSchedule) {
  CControlled control;
  CTimedSample sample(0);
  EXPECT_EQ(DISCARDING, control.CheckStreamState(sample.get()));  // the filter is stopped
  control.NotifyFilterState(State_Paused);
  EXPECT_EQ(FLOWING, control.CheckStreamState(sample.get()));
  control.Flushing(TRUE);
  EXPECT_EQ(DISCARDING, control.CheckStreamState(sample.get()));
  // The end of the flush restores the earlier state; no new StartAt is needed.
  control.Flushing(FALSE);
  EXPECT_EQ(FLOWING, control.CheckStreamState(sample.get()));
  EXPECT_EQ(DISCARDING, control.CheckStreamState(nullptr));
  // An untimed sample follows the current state.
  HRESULT hr = S_OK;
  CMediaSample untimed(L"Test", nullptr, &hr);
  EXPECT_EQ(FLOWING, control.CheckStreamState(&untimed));
  control.StopAt(nullptr);
  EXPECT_EQ(DISCARDING, control.CheckStreamState(&untimed));

  AM_STREAM_INFO info;
  EXPECT_HR(E_POINTER, control.GetInfo(nullptr));
  ASSERT_HR(S_OK, control.GetInfo(&info));
  // An immediate stop changes the state and leaves nothing scheduled, so neither DEFINED flag is
  // set and both times read MAX_TIME.
  EXPECT_EQ(static_cast<DWORD>(AM_STREAM_INFO_DISCARDING), info.dwFlags);
  EXPECT_EQ(MAX_TIME, info.tStart);
  EXPECT_EQ(MAX_TIME, info.tStop);
  control.StartAt(&t20, 11);
  control.StopAt(&t40, TRUE, 12);
  ASSERT_HR(S_OK, control.GetInfo(&info));
  // Scheduling alone does not change the state: it still reads as discarding from the
  // StopAt(nullptr) above, because no sample has reached 20 ms yet.
  EXPECT_EQ(static_cast<DWORD>(AM_STREAM_INFO_START_DEFINED | AM_STREAM_INFO_STOP_DEFINED |
                               AM_STREAM_INFO_DISCARDING | AM_STREAM_INFO_STOP_SEND_EXTRA),
            info.dwFlags);
  EXPECT_EQ(t20, info.tStart);
  EXPECT_EQ(t40, info.tStop);
  EXPECT_EQ(11u, info.dwStartCookie);
  EXPECT_EQ(12u, info.dwStopCookie);
}

// Runs one CheckStreamState call on a thread of its own, since the call may block. The thread
// works on this object through a pointer, so the object must stay in place until Join.
struct CheckerThread {
  CControlled* pControl;
  REFERENCE_TIME rt;
  std::atomic<int> result{0};
  std::atomic<bool> bDone{false};
  HANDLE hThread = nullptr;

  void Start() { hThread = CreateThread(nullptr, 0, &CheckerThread::Proc, this, 0, nullptr); }
  static DWORD WINAPI Proc(LPVOID pv) {
    CheckerThread* p = static_cast<CheckerThread*>(pv);
    CTimedSample sample(p->rt);
    p->result = p->pControl->CheckStreamState(sample.get());
    p->bDone = true;
    return 0;
  }
  void Join() {
    // Gives up after 10 seconds, so the tests look at bDone after Join to tell a finished check
    // from a stuck one.
    WaitForSingleObject(hThread, 10000);
    CloseHandle(hThread);
  }
};

TEST(DshowStreamControl, DiscardedSampleWaitsForItsTime) {
  CControlled control;
  CManualClock clock;
  clock.m_bFireAtOnce = false;
  control.SetSyncSource(&clock);
  control.NotifyFilterState(State_Running, 5 * MS);
  control.StartAt(&t40);

  // Running: the sample before the start is held until the clock reaches its time.
  CheckerThread checker{&control, t20};
  checker.Start();
  // Waits up to 500 * 10 ms = 5 seconds for the checker thread to reach the clock.
  for (int i = 0; i < 500 && clock.m_cAdvise == 0; i++) Sleep(10);
  ASSERT_EQ(1, clock.m_cAdvise.load());
  EXPECT_EQ(5 * MS, clock.m_rtBase);
  // The wait is for the sample's own start at 20 ms, not for the scheduled start at 40. The run's
  // start of 5 ms is passed separately as the base time.
  EXPECT_EQ(t20, clock.m_rtStream);
  // Gives a check that wrongly returns without waiting the time to show itself.
  Sleep(50);
  EXPECT_FALSE(checker.bDone);
  // Plays the part of the clock reaching the time.
  SetEvent(clock.m_hEvent);
  checker.Join();
  EXPECT_TRUE(checker.bDone);
  EXPECT_EQ(DISCARDING, checker.result.load());
  EXPECT_EQ(1, clock.m_cUnadvise.load());

  // Paused: held until the filter runs (or stops, or flushes).
  control.NotifyFilterState(State_Paused);
  CheckerThread paused{&control, t20};
  paused.Start();
  Sleep(50);
  EXPECT_FALSE(paused.bDone);
  // Stopping ends the wait, and the held sample is still answered as discarded.
  control.NotifyFilterState(State_Stopped);
  paused.Join();
  EXPECT_TRUE(paused.bDone);
  EXPECT_EQ(DISCARDING, paused.result.load());

  // Nothing pending: discarding returns at once.
  control.NotifyFilterState(State_Running, 0);
  // Drops the start at 40, so that the stop below leaves no start to wait for.
  control.StartAt(&tMax);
  control.StopAt(nullptr);
  CTimedSample sample(t20);
  int cAdvise = clock.m_cAdvise;
  // Called on the test's own thread: the clock does not fire by itself here, so a wait would show
  // up as a new advise.
  EXPECT_EQ(DISCARDING, control.CheckStreamState(sample.get()));
  EXPECT_EQ(cAdvise, clock.m_cAdvise.load());
  // As in the table test, the clock is destroyed before the control.
  control.SetSyncSource(nullptr);
}

}  // namespace
