// REFERENCE_TIME (100-ns units) with conversions.
#pragma once

#include <windows.h>
#include <strmif.h>

const LONGLONG MILLISECONDS = 1000 * 10;         // 100-ns units in a millisecond
const LONGLONG UNITS = 1000 * 1000 * 10;         // 100-ns units in a second
const LONGLONG MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;  // no time

inline LONGLONG MILLISECONDS_TO_100NS_UNITS(LONGLONG lMs) { return lMs * MILLISECONDS; }

// The constructor's argument type picks the unit. A LONG is milliseconds, so CRefTime(5L) holds
// 50,000, while a REFERENCE_TIME is taken as 100-ns units, so CRefTime(5LL) holds 5. Assigning a
// LONGLONG stores units without scaling.
class CRefTime {
 public:
  REFERENCE_TIME m_time;

  CRefTime() : m_time(0) {}
  CRefTime(LONG msecs) : m_time(MILLISECONDS_TO_100NS_UNITS(msecs)) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}

  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(const CRefTime& rt) = default;
  CRefTime& operator=(const LONGLONG ll) {
    m_time = ll;
    return *this;
  }
  CRefTime& operator+=(const CRefTime& rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& rt) {
    m_time -= rt.m_time;
    return *this;
  }
  // Division drops the fraction toward zero, so 19,999 units give 1 ms.
  LONG Millisecs() const { return static_cast<LONG>(m_time / MILLISECONDS); }
  LONGLONG GetUnits() const { return m_time; }
};
