#pragma once
// When the capture pin sends its next sample and with which times. While the stream runs
// the pin sends one sample every frame interval on the graph's clock, stamped back to back:
// a new frame when the source has one, otherwise (with repeating on) the last frame again.
// Times are 100-ns units of the filter's stream time.

#include <cstdint>

class CFramePacer {
 public:
  enum class Action {
    kWait,    // nothing to send yet; WaitFor tells how long at most (-1: until a frame)
    kFresh,   // send the oldest queued frame
    kRepeat,  // send the last frame again
  };
  struct Decision {
    Action action = Action::kWait;
    int64_t start = 0;           // the sample's start time; its end is start + interval
    bool discontinuity = false;  // the sample does not follow on from the one before
    int64_t waitFor = -1;        // kWait: 100-ns units until the decision may change
  };

  // Every slot goes out when it begins, within a small leeway: a new frame from Leeway()
  // before its slot, a repeat Leeway() after the slot began without one. So samples reach
  // downstream one interval apart (two leeways at most on top), whatever the source's own
  // rate: a slow source (a picture, the screen) is filled in by repeats on time, and a frame
  // that misses its slot goes in the next one, never in a burst. Stamps further than kResync
  // from the clock (the clock jumped, or the machine stalled for seconds) start again from
  // the clock.
  static constexpr int64_t kResync = 100000000;  // 10 s
  static constexpr int64_t kMaxLeeway = 40000;   // 4 ms

  // interval: the frame interval in 100-ns units.
  explicit CFramePacer(int64_t interval) { SetInterval(interval); }

  void SetInterval(int64_t interval) { m_interval = interval > 0 ? interval : 1; }
  int64_t Interval() const { return m_interval; }
  int64_t Leeway() const { return m_interval / 16 < kMaxLeeway ? m_interval / 16 : kMaxLeeway; }
  // The next sample starts a new run of stamps, aligned to the clock.
  void Reset() { m_next = -1; }
  int64_t Next() const { return m_next; }

  // now: the stream time; fresh: a new frame is queued; canRepeat: repeating is on and a
  // frame has been sent before.
  Decision Decide(int64_t now, bool fresh, bool canRepeat) const {
    Decision d;
    const int64_t leeway = Leeway();
    if (m_next < 0 || now - m_next > kResync || m_next - now > kResync) {
      if (!fresh && !(canRepeat && m_next >= 0)) return d;
      d.action = fresh ? Action::kFresh : Action::kRepeat;
      d.start = Align(now);
      d.discontinuity = true;
      return d;
    }
    if (fresh) {
      if (now < m_next - leeway) {
        d.waitFor = m_next - leeway - now;
        return d;
      }
      d.action = Action::kFresh;
      // Without repeats a gap in the source is a gap in the times.
      d.start = canRepeat ? m_next : Max(m_next, Align(now));
      d.discontinuity = d.start != m_next;
      return d;
    }
    if (!canRepeat) return d;
    const int64_t due = m_next + leeway;
    if (now < due) {
      d.waitFor = due - now;
      return d;
    }
    d.action = Action::kRepeat;
    d.start = m_next;
    return d;
  }

  // The sample of a decision went out (or was given up): the next one follows it.
  void Sent(const Decision& d) { m_next = d.start + m_interval; }

 private:
  static int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
  int64_t Align(int64_t now) const { return now <= 0 ? 0 : now / m_interval * m_interval; }

  int64_t m_interval;
  int64_t m_next = -1;
};
