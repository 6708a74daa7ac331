/*
 * Decides whether a sample flows or is discarded, from a start and a stop time in stream time,
 * where MAX_TIME means none is set. StartAt and StopAt store the request; CheckStreamState carries
 * it out when a sample reaches the time, sends the event and may block until a discarded sample is
 * due. The owner has to pass on state changes and flushes, which end such a wait, as well as the
 * clock and event sink. m_CritSec guards the shared fields and is released before events are sent
 * or a wait begins.
 */
#include "dshow/streamcontrol.h"

#include "dshow/combase.h"

namespace {

struct Notification {
  long lEvent;
  DWORD dwCookie;
};

}  // namespace

CBaseStreamControl::CBaseStreamControl(HRESULT* phr)
    : m_StreamState(STREAM_FLOWING),
      m_tStartTime(MAX_TIME),
      m_tStopTime(MAX_TIME),
      m_dwStartCookie(0),
      m_dwStopCookie(0),
      m_bStopSendExtra(FALSE),
      m_bStopExtraSent(FALSE),
      m_bIsFlushing(FALSE),
      m_FilterState(State_Stopped),
      m_tRunStart(0),
      m_pRefClock(NULL),
      m_pSink(NULL),
      m_StateChanged(TRUE, phr),
      m_ClockEvent(FALSE, phr) {}

CBaseStreamControl::~CBaseStreamControl() { SetSyncSource(NULL); }

STDMETHODIMP CBaseStreamControl::StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra,
                                        DWORD dwCookie) {
  CAutoLock lock(&m_CritSec);
  m_bStopSendExtra = FALSE;
  m_bStopExtraSent = FALSE;
  // NULL stops at once and sends no event; MAX_TIME below only cancels a pending stop and leaves
  // the state alone.
  if (ptStop == NULL) {
    m_tStopTime = MAX_TIME;
    m_StreamState = STREAM_DISCARDING;
    return S_OK;
  }
  m_tStopTime = *ptStop;
  if (*ptStop == MAX_TIME) {
    return S_OK;
  }
  m_dwStopCookie = dwCookie;
  m_bStopSendExtra = bSendExtra;
  return S_OK;
}

STDMETHODIMP CBaseStreamControl::StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) {
  CAutoLock lock(&m_CritSec);
  if (ptStart == NULL) {
    m_tStartTime = MAX_TIME;
    m_StreamState = STREAM_FLOWING;
    return S_OK;
  }
  m_tStartTime = *ptStart;
  if (*ptStart == MAX_TIME) {
    return S_OK;
  }
  m_dwStartCookie = dwCookie;
  // Samples before the start are discarded, unless a stop comes first (stop, then start
  // again): then the stream flows until that stop.
  if (m_tStopTime == MAX_TIME || m_tStopTime >= m_tStartTime) {
    // Start 200 with stop 500 discards until 200. Start 500 with stop 200 skips this line and
    // leaves the state as it was.
    m_StreamState = STREAM_DISCARDING;
  }
  return S_OK;
}

STDMETHODIMP CBaseStreamControl::GetInfo(AM_STREAM_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  CAutoLock lock(&m_CritSec);
  pInfo->tStart = m_tStartTime;
  pInfo->tStop = m_tStopTime;
  pInfo->dwStartCookie = m_dwStartCookie;
  pInfo->dwStopCookie = m_dwStopCookie;
  pInfo->dwFlags = 0;
  // A cookie outlives its request, so it means something only while the matching flag is set.
  if (m_tStartTime != MAX_TIME) {
    pInfo->dwFlags |= AM_STREAM_INFO_START_DEFINED;
  }
  if (m_tStopTime != MAX_TIME) {
    pInfo->dwFlags |= AM_STREAM_INFO_STOP_DEFINED;
  }
  if (m_StreamState == STREAM_DISCARDING) {
    pInfo->dwFlags |= AM_STREAM_INFO_DISCARDING;
  }
  if (m_bStopSendExtra) {
    pInfo->dwFlags |= AM_STREAM_INFO_STOP_SEND_EXTRA;
  }
  return S_OK;
}

enum CBaseStreamControl::StreamControlState CBaseStreamControl::CheckStreamState(
    IMediaSample* pSample) {
  if (pSample == NULL) {
    return STREAM_DISCARDING;
  }
  REFERENCE_TIME tStart = 0;
  REFERENCE_TIME tEnd = 0;
  BOOL bTimed = SUCCEEDED(pSample->GetTime(&tStart, &tEnd));

  Notification aNotify[4];
  int cNotify = 0;
  IReferenceClock* pClock = NULL;
  REFERENCE_TIME tRunStart = 0;
  StreamControlState state;
  BOOL bWait = FALSE;
  IMediaEventSink* pSink = NULL;
  {
    CAutoLock lock(&m_CritSec);
    if (m_bIsFlushing || m_FilterState == State_Stopped) {
      return STREAM_DISCARDING;
    }
    if (!bTimed) {
      return m_StreamState;
    }
    // Read before the loop clears the times, so the sample that triggers the last stop can still
    // wait; later ones are discarded without waiting.
    BOOL bPending = m_tStartTime != MAX_TIME || m_tStopTime != MAX_TIME;
    BOOL bExtra = FALSE;
    // At most one start and one stop can happen, in time order.
    for (int i = 0; i < 2; i++) {
      // With start 500 and stop 800, a first sample at 900 starts on one pass and stops on the
      // next, giving two events. A sample exactly at the stop time still flows.
      if (m_StreamState == STREAM_DISCARDING && m_tStartTime != MAX_TIME &&
          tStart >= m_tStartTime) {
        m_StreamState = STREAM_FLOWING;
        m_tStartTime = MAX_TIME;
        aNotify[cNotify++] = {EC_STREAM_CONTROL_STARTED, m_dwStartCookie};
      } else if (m_StreamState == STREAM_FLOWING && m_tStopTime != MAX_TIME &&
                 tStart > m_tStopTime) {
        if (m_bStopSendExtra && !m_bStopExtraSent) {
          // One sample beyond the stop still flows.
          m_bStopExtraSent = TRUE;
          // The stop time stays set, so with stop 800 a sample at 900 flows and the next, at 1000,
          // performs the stop and sends the event.
          bExtra = TRUE;
          break;
        }
        m_StreamState = STREAM_DISCARDING;
        m_tStopTime = MAX_TIME;
        m_bStopSendExtra = FALSE;
        m_bStopExtraSent = FALSE;
        aNotify[cNotify++] = {EC_STREAM_CONTROL_STOPPED, m_dwStopCookie};
      }
    }
    state = bExtra ? STREAM_FLOWING : m_StreamState;
    pSink = m_pSink;
    if (state == STREAM_DISCARDING && bPending) {
      bWait = TRUE;
      // Reset under the lock that NotifyFilterState and Flushing hold when they set it, so a
      // change after this decision leaves the event set and the wait returns at once.
      m_StateChanged.Reset();
      tRunStart = m_tRunStart;
      if (m_FilterState == State_Running) {
        // A NULL clock tells WaitForSampleTime that the filter is paused, so running without a
        // clock turns the wait off instead. The extra reference keeps the clock alive if
        // SetSyncSource replaces it meanwhile.
        pClock = m_pRefClock;
        if (pClock == NULL) {
          bWait = FALSE;
        } else {
          pClock->AddRef();
        }
      }
    }
  }

  if (cNotify > 0 && pSink != NULL) {
    // The events name the pin that this object belongs to.
    IPin* pPin = NULL;
    if (FAILED(QueryInterface(IID_IPin, reinterpret_cast<void**>(&pPin)))) {
      pPin = NULL;
    }
    for (int i = 0; i < cNotify; i++) {
      pSink->Notify(aNotify[i].lEvent, reinterpret_cast<LONG_PTR>(pPin),
                    static_cast<LONG_PTR>(aNotify[i].dwCookie));
    }
    if (pPin != NULL) {
      pPin->Release();
    }
  }
  if (bWait) {
    WaitForSampleTime(pClock, tRunStart, tStart);
  }
  if (pClock != NULL) {
    pClock->Release();
  }
  return state;
}

void CBaseStreamControl::WaitForSampleTime(IReferenceClock* pClock, REFERENCE_TIME tRunStart,
                                           REFERENCE_TIME tSample) {
  if (pClock == NULL) {
    // Paused: until the filter runs, stops or flushes.
    WaitForSingleObject(m_StateChanged, INFINITE);
    return;
  }
  DWORD_PTR dwCookie = 0;
  // Clears a signal left by an earlier advise that ended through a state change. The clock then
  // signals at the sum of both times: run start 1000 and sample 300 give 1300.
  m_ClockEvent.Reset();
  HRESULT hr = pClock->AdviseTime(
      tRunStart, tSample, reinterpret_cast<HEVENT>(static_cast<HANDLE>(m_ClockEvent)), &dwCookie);
  if (FAILED(hr)) {
    return;
  }
  HANDLE ah[2] = {m_ClockEvent, m_StateChanged};
  WaitForMultipleObjects(2, ah, FALSE, INFINITE);
  pClock->Unadvise(dwCookie);
}

void CBaseStreamControl::NotifyFilterState(FILTER_STATE new_state, REFERENCE_TIME tStart) {
  CAutoLock lock(&m_CritSec);
  m_FilterState = new_state;
  if (new_state == State_Running) {
    m_tRunStart = tStart;
  }
  // A paused streaming thread waits without a timeout, so a missed call here would leave it
  // blocked.
  m_StateChanged.Set();
}

void CBaseStreamControl::Flushing(BOOL bInProgress) {
  CAutoLock lock(&m_CritSec);
  m_bIsFlushing = bInProgress;
  m_StateChanged.Set();
}

void CBaseStreamControl::SetSyncSource(IReferenceClock* pRefClock) {
  CAutoLock lock(&m_CritSec);
  // Referenced before the old clock is released, so that setting the same clock again cannot
  // destroy it.
  if (pRefClock != NULL) {
    pRefClock->AddRef();
  }
  if (m_pRefClock != NULL) {
    m_pRefClock->Release();
  }
  m_pRefClock = pRefClock;
}

void CBaseStreamControl::SetFilterGraph(IMediaEventSink* pSink) {
  CAutoLock lock(&m_CritSec);
  m_pSink = pSink;
}
