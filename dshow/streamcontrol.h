// CBaseStreamControl: IAMStreamControl for a pin, deciding per sample whether it flows.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "dshow/reftime.h"
#include "dshow/sync.h"

// The derived pin supplies IUnknown; the filter reports its state, clock and event sink.
class CBaseStreamControl : public IAMStreamControl {
 public:
  enum StreamControlState { STREAM_FLOWING = 0x1000, STREAM_DISCARDING };

  explicit CBaseStreamControl(HRESULT* phr = NULL);
  virtual ~CBaseStreamControl();

  // Stream times. NULL stops (starts) at once without notification; MAX_TIME cancels the
  // pending stop (start).
  STDMETHODIMP StopAt(const REFERENCE_TIME* ptStop = NULL, BOOL bSendExtra = FALSE,
                      DWORD dwCookie = 0) override;
  STDMETHODIMP StartAt(const REFERENCE_TIME* ptStart = NULL, DWORD dwCookie = 0) override;
  STDMETHODIMP GetInfo(AM_STREAM_INFO* pInfo) override;

  // STREAM_FLOWING when the sample may be delivered. Discards while the filter is stopped
  // or flushing. When a pending start or stop makes the sample discarded, waits until the
  // reference clock reaches the sample's start time (while paused: until the filter runs,
  // stops or flushes), so that a source does not race through discarded samples.
  enum StreamControlState CheckStreamState(IMediaSample* pSample);

  void NotifyFilterState(FILTER_STATE new_state, REFERENCE_TIME tStart = 0);
  void Flushing(BOOL bInProgress);
  // The clock is referenced until replaced.
  void SetSyncSource(IReferenceClock* pRefClock);
  // The sink (the graph) is not referenced.
  void SetFilterGraph(IMediaEventSink* pSink);

 protected:
  enum StreamControlState m_StreamState;
  REFERENCE_TIME m_tStartTime;  // MAX_TIME: none
  REFERENCE_TIME m_tStopTime;   // MAX_TIME: none
  DWORD m_dwStartCookie;
  DWORD m_dwStopCookie;
  BOOL m_bStopSendExtra;
  BOOL m_bStopExtraSent;
  BOOL m_bIsFlushing;
  FILTER_STATE m_FilterState;
  REFERENCE_TIME m_tRunStart;
  IReferenceClock* m_pRefClock;
  IMediaEventSink* m_pSink;
  CCritSec m_CritSec;
  // Set on every state change and flush, to end a wait in CheckStreamState.
  CAMEvent m_StateChanged;
  CAMEvent m_ClockEvent;

 private:
  // Waits (without our lock) until the clock reaches tRunStart + tSample, or until the
  // filter's state changes; without a clock, only for the state change.
  void WaitForSampleTime(IReferenceClock* pClock, REFERENCE_TIME tRunStart, REFERENCE_TIME tSample);
};
