// When the capture pin sends a sample and with which times, for a clock, a queue and the
// repeat setting. T is one frame interval.

#include "filter/frame_pacer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t T = 666670;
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
        PaceCase{"FreshUpToAnIntervalEarly", 10 * T, 9 * T, true, true, Action::kFresh, 10 * T,
                 false},
        PaceCase{"FreshTooEarlyWaits", 10 * T, 8 * T, true, true, Action::kWait, T, false},
        PaceCase{"LateFreshStillTakesItsSlot", 10 * T, 12 * T, true, true, Action::kFresh, 10 * T,
                 false},
        PaceCase{"RepeatWaitsForTheSlotToPass", 10 * T, 10 * T + T / 3, false, true, Action::kWait,
                 T - T / 3, false},
        PaceCase{"RepeatOnceTheSlotHasPassed", 10 * T, 11 * T, false, true, Action::kRepeat, 10 * T,
                 false},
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

}  // namespace
