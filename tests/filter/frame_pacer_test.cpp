// When the capture pin sends a sample and with which times, for a clock, a queue and the
// repeat setting. T is one frame interval.

#include "filter/frame_pacer.h"
#include "sources/pin_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int64_t T = kDefaultVideoFormat.interval;
constexpr int64_t L = 40000;  // the leeway at this interval
using Action = CFramePacer::Action;

struct PaceCase {
  const char* name;
  int64_t next;  // -1: nothing sent yet
  int64_t now;
  bool fresh, canRepeat;
  Action action;
  int64_t start;  // of the sample, or for kWait the wait (-1: until a frame comes)
  bool discontinuity;
};

std::ostream& operator<<(std::ostream& os, const PaceCase& c) { return os << c.name; }

class Pacing : public testing::TestWithParam<PaceCase> {};

TEST_P(Pacing, Decides) {
  const PaceCase& c = GetParam();
  CFramePacer pacer(T);
  if (c.next >= 0) {
    CFramePacer::Decision before;
    before.start = c.next - T;
    pacer.Sent(before);
  }
  ASSERT_EQ(c.next, pacer.Next());
  const CFramePacer::Decision d = pacer.Decide(c.now, c.fresh, c.canRepeat);
  EXPECT_EQ(static_cast<int>(c.action), static_cast<int>(d.action));
  if (c.action == Action::kWait) {
    EXPECT_EQ(c.start, d.waitFor);
  } else {
    EXPECT_EQ(c.start, d.start);
    EXPECT_EQ(c.discontinuity, d.discontinuity);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pacing,
    testing::Values(
        PaceCase{"NothingYet", -1, 5 * T, false, false, Action::kWait, -1, false},
        PaceCase{"FirstFrameAlignedToTheClock", -1, 5 * T + 10, true, false, Action::kFresh, 5 * T,
                 true},
        PaceCase{"FirstFrameBeforeTheRunStart", -1, -300, true, false, Action::kFresh, 0, true},
        PaceCase{"FreshInItsSlot", 10 * T, 10 * T + 5, true, true, Action::kFresh, 10 * T, false},
        PaceCase{"FreshJustBeforeItsSlot", 10 * T, 10 * T - L, true, true, Action::kFresh, 10 * T,
                 false},
        PaceCase{"FreshEarlierWaitsForItsSlot", 10 * T, 9 * T, true, true, Action::kWait, T - L,
                 false},
        PaceCase{"LateFreshStillTakesItsSlot", 10 * T, 12 * T, true, true, Action::kFresh, 10 * T,
                 false},
        PaceCase{"RepeatWaitsForItsLeeway", 10 * T, 10 * T + L / 4, false, true, Action::kWait,
                 L - L / 4, false},
        PaceCase{"RepeatOnceItsLeewayHasPassed", 10 * T, 10 * T + L, false, true, Action::kRepeat,
                 10 * T, false},
        PaceCase{"RepeatsCatchUpBackToBack", 10 * T, 30 * T, false, true, Action::kRepeat, 10 * T,
                 false},
        PaceCase{"NoRepeatWithoutALastFrame", 10 * T, 20 * T, false, false, Action::kWait, -1,
                 false},
        PaceCase{"WithoutRepeatsAGapIsAGapInTime", 10 * T, 20 * T + 7, true, false, Action::kFresh,
                 20 * T, true},
        PaceCase{"AStalledClockStartsAgain", 10 * T, 10 * T + CFramePacer::kResync + T, false, true,
                 Action::kRepeat, (10 * T + CFramePacer::kResync + T) / T* T, true},
        PaceCase{"AClockThatJumpedBackStartsAgain", 1000 * T, 3 * T + 1, true, true, Action::kFresh,
                 3 * T, true}),
    [](const testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

// Repeats alone, decided and sent as the worker does, give one sample per interval with
// back-to-back times, however irregularly the worker gets to run.
TEST(Pacing, RepeatsFillEverySlotOnce) {
  CFramePacer pacer(T);
  CFramePacer::Decision first = pacer.Decide(0, true, false);
  ASSERT_EQ(static_cast<int>(Action::kFresh), static_cast<int>(first.action));
  pacer.Sent(first);
  int64_t end = first.start + T;
  int samples = 1;
  const int64_t turns[] = {T / 3, 2 * T, 2 * T + 1, 7 * T, 7 * T, 15 * T - 1, 45 * T};
  for (int64_t now : turns) {
    for (;;) {
      const CFramePacer::Decision d = pacer.Decide(now, false, true);
      if (d.action == Action::kWait) break;
      ASSERT_EQ(end, d.start);
      pacer.Sent(d);
      end = d.start + T;
      ++samples;
    }
  }
  EXPECT_EQ(45, samples);
}

// A source's frames as the worker meets them: a queue that keeps at most two frames when a
// new one goes out (the oldest go), and a worker that wakes when a frame comes or when the
// decision's wait (rounded up to the millisecond, as it waits) is over.
struct SourceCase {
  const char* name;
  int64_t period;  // between the source's frames
  int64_t phase;   // of its first frame
  int64_t jitter;  // each frame comes up to this much early or late
};

std::ostream& operator<<(std::ostream& os, const SourceCase& c) { return os << c.name; }

struct Outcome {
  std::vector<int64_t> sentAt, starts;
  int fresh = 0, made = 0;
};

Outcome Pace(const SourceCase& c, int64_t until) {
  std::vector<int64_t> arrivals;
  uint32_t seed = 12345;
  for (int64_t k = 0; c.phase + k * c.period < until; ++k) {
    seed = seed * 1103515245u + 12345u;
    const int64_t j =
        c.jitter ? static_cast<int64_t>(seed >> 8) % (2 * c.jitter + 1) - c.jitter : 0;
    arrivals.push_back(c.phase + k * c.period + j);
  }
  std::sort(arrivals.begin(), arrivals.end());
  Outcome out;
  out.made = static_cast<int>(arrivals.size());
  CFramePacer pacer(T);
  size_t came = 0;
  std::vector<int64_t> queue;
  bool last = false;
  int64_t now = 0;
  while (now < until) {
    while (came < arrivals.size() && arrivals[came] <= now) queue.push_back(arrivals[came++]);
    const CFramePacer::Decision d = pacer.Decide(now, !queue.empty(), last);
    if (d.action != Action::kWait) {
      if (d.action == Action::kFresh) {
        if (queue.size() > 2) queue.erase(queue.begin(), queue.end() - 2);
        queue.erase(queue.begin());
        ++out.fresh;
        last = true;
      }
      out.sentAt.push_back(now);
      out.starts.push_back(d.start);
      pacer.Sent(d);
      continue;
    }
    int64_t wake = came < arrivals.size() ? arrivals[came] : until;
    if (d.waitFor >= 0) wake = std::min(wake, now + (d.waitFor + 9999) / 10000 * 10000);
    now = std::max(wake, now + 1);
  }
  return out;
}

class SourcePacing : public testing::TestWithParam<SourceCase> {};

// Whatever the source's rate, phase and jitter, every slot goes out once with back-to-back
// times, no two samples further apart than an interval and two leeways (and the worker's
// millisecond), and never more than two at once.
TEST_P(SourcePacing, EverySlotGoesOutOnTime) {
  const SourceCase& c = GetParam();
  const Outcome out = Pace(c, 300 * T);
  ASSERT_GT(out.sentAt.size(), 250u);
  int together = 1;
  for (size_t i = 1; i < out.sentAt.size(); ++i) {
    ASSERT_EQ(out.starts[i - 1] + T, out.starts[i]) << "sample " << i;
    ASSERT_LE(out.sentAt[i] - out.sentAt[i - 1], T + 2 * L + 10000) << "sample " << i;
    together = out.sentAt[i] - out.sentAt[i - 1] < T / 2 ? together + 1 : 1;
    ASSERT_LE(together, 2) << "sample " << i;
  }
  // Each sample goes out within a leeway (and the worker's millisecond) of its slot; the first
  // one takes the slot it comes in.
  for (size_t i = 1; i < out.sentAt.size(); ++i) {
    ASSERT_GE(out.sentAt[i], out.starts[i] - L) << "sample " << i;
    ASSERT_LE(out.sentAt[i], out.starts[i] + L + 10000) << "sample " << i;
  }
  // A source at the output rate loses no frame to repeats; a slower one has each of its
  // frames shown.
  if (c.period >= T) {
    EXPECT_GE(out.fresh, out.made - 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourcePacing,
    testing::Values(SourceCase{"AtTheRateOnTheSlot", T, 0, 0},
                    SourceCase{"AtTheRateHalfASlotLate", T, T / 2, 0},
                    SourceCase{"AtTheRateJustAfterTheLeeway", T, L + 1, 0},
                    SourceCase{"AtTheRateWithJitter", T, T / 3, T / 4},
                    SourceCase{"AtTheRateJitteringAcrossTheLeeway", T, L, 3 * L},
                    SourceCase{"APictureEveryThreeSlots", 3 * T, T / 5, 0},
                    SourceCase{"TheScreenFiveTimesASecond", 2100000, 12345, 100000},
                    SourceCase{"FasterThanTheOutput", T * 2 / 3, 0, T / 10},
                    SourceCase{"OneFrameOnly", 1000 * T, T / 2, 0}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

}  // namespace
