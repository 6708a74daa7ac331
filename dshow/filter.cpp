/*
 * Implements the filter side of streaming: state changes, clock, graph membership, pin lookup and
 * self-registration. Pause, Run and Stop walk the pins through GetPinCount and GetPin, which a
 * derived class supplies, and pass the change on to the connected ones before m_State is updated.
 * Most methods that touch shared state hold m_pLock, which the filter borrows from its creator.
 * Pin enumerators remember the filter's pin version and refuse to go on once it has moved, so code
 * that changes the set of pins must call IncrementPinVersion.
 */
#include "dshow/filter.h"

#include <cwchar>
#include <new>

#include "dshow/pin.h"

// pLock is stored but never deleted here, so it must outlive the filter.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_pClock(NULL),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(NULL),
      m_pGraph(NULL),
      m_pSink(NULL),
      m_PinVersion(1) {}

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
                         HRESULT* phr)
    : CBaseFilter(pName, pUnk, pLock, clsid) {
  (void)phr;
}

// m_pGraph and m_pSink are left alone because the filter holds no reference on either.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock != NULL) {
    m_pClock->Release();
    m_pClock = NULL;
  }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IBaseFilter)) {
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IMediaFilter)) {
    return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IPersist)) {
    return GetInterface(static_cast<IPersist*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IAMovieSetup)) {
    return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  CheckPointer(pClsID, E_POINTER);
  *pClsID = m_clsid;
  return S_OK;
}

// The wait time is unused: state changes finish inside Stop, Pause and Run, so there is no pending
// state to wait for.
STDMETHODIMP CBaseFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  (void)dwMSecs;
  CheckPointer(State, E_POINTER);
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released. If both are the same object and
  // this filter holds its last reference, the other order would destroy it.
  if (pClock != NULL) {
    pClock->AddRef();
  }
  if (m_pClock != NULL) {
    m_pClock->Release();
  }
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  CheckPointer(pClock, E_POINTER);
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  if (m_pClock != NULL) {
    m_pClock->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hrAll = S_OK;
  if (m_State != State_Stopped) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      // A NULL pin ends the walk early, even if GetPinCount promised more.
      if (pPin == NULL) {
        break;
      }
      // Every pin is deactivated even when one fails; the first failure is reported.
      if (pPin->IsConnected()) {
        HRESULT hr = pPin->Inactive();
        if (FAILED(hr) && SUCCEEDED(hrAll)) {
          hrAll = hr;
        }
      }
    }
  }
  // The filter counts as stopped even when a pin failed, so a second Stop does not call the pins
  // again.
  m_State = State_Stopped;
  return hrAll;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Coming from the running state only m_State changes; the pins are already active and get no
  // call.
  if (m_State == State_Stopped) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      if (pPin == NULL) {
        break;
      }
      if (pPin->IsConnected()) {
        HRESULT hr = pPin->Active();
        // The first failure ends the walk and leaves m_State at State_Stopped.
        if (FAILED(hr)) {
          return hr;
        }
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    // Pause takes m_pLock again while it is held here, so the lock must allow re-entry by the same
    // thread.
    HRESULT hr = Pause();
    if (FAILED(hr)) {
      return hr;
    }
  }
  // Stored before the pins run, so that StreamTime already measures from the new start. A Run
  // while already running updates only this time and does not call the pins.
  m_tStart = tStart;
  if (m_State == State_Paused) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      if (pPin == NULL) {
        break;
      }
      if (pPin->IsConnected()) {
        HRESULT hr = pPin->Run(tStart);
        if (FAILED(hr)) {
          return hr;
        }
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
  if (m_pClock == NULL) {
    return VFW_E_NO_CLOCK;
  }
  REFERENCE_TIME rtNow;
  HRESULT hr = m_pClock->GetTime(&rtNow);
  if (FAILED(hr)) {
    return hr;
  }
  // Both times are in 100 ns units. With a start of 10,000,000 and a clock at 15,000,000 the
  // stream time is 5,000,000, half a second. It is negative while the start still lies ahead.
  rtStream = rtNow - m_tStart.m_time;
  return S_OK;
}

BOOL CBaseFilter::IsActive() {
  CAutoLock lock(m_pLock);
  return m_State == State_Paused || m_State == State_Running;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = new (std::nothrow) CEnumPins(this, NULL);
  if (*ppEnum == NULL) {
    return E_OUTOFMEMORY;
  }
  (*ppEnum)->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = NULL;
  CheckPointer(Id, E_POINTER);
  CAutoLock lock(m_pLock);
  int cPins = GetPinCount();
  for (int i = 0; i < cPins; i++) {
    CBasePin* pPin = GetPin(i);
    if (pPin == NULL) {
      break;
    }
    // Pins without a name are passed over, and the comparison is exact, including case. The caller
    // owns the reference taken on the match.
    if (pPin->Name() != NULL && wcscmp(pPin->Name(), Id) == 0) {
      *ppPin = pPin;
      pPin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  CAutoLock lock(m_pLock);
  pInfo->achName[0] = L'\0';
  if (m_pName != NULL) {
    // The size is counted in characters, not bytes. wcsncpy adds no terminator when the source
    // fills the space, so the last element is set by hand: with 128 elements at most 127
    // characters are copied and index 127 gets the zero.
    size_t cch = sizeof(pInfo->achName) / sizeof(pInfo->achName[0]);
    wcsncpy(pInfo->achName, m_pName, cch - 1);
    pInfo->achName[cch - 1] = L'\0';
  }
  pInfo->pGraph = m_pGraph;
  // The caller receives its own reference to the graph and must release it.
  if (m_pGraph != NULL) {
    m_pGraph->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  m_pGraph = pGraph;
  // Cleared first, so that leaving the graph (NULL) or joining one without an event sink leaves no
  // stale sink pointer.
  m_pSink = NULL;
  if (m_pGraph != NULL) {
    // The graph holds us; keep the sink, but give back the reference the query took.
    IMediaEventSink* pSink = NULL;
    if (SUCCEEDED(
            m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink)))) {
      m_pSink = pSink;
      pSink->Release();
    }
  }
  delete[] m_pName;
  m_pName = NULL;
  if (pName != NULL) {
    // The count includes the terminator: for "ab" cch is 3, and 3 * sizeof(WCHAR) bytes are
    // copied.
    size_t cch = wcslen(pName) + 1;
    m_pName = new (std::nothrow) WCHAR[cch];
    if (m_pName == NULL) {
      return E_OUTOFMEMORY;
    }
    CopyMemory(m_pName, pName, cch * sizeof(WCHAR));
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  (void)pVendorInfo;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* pSink = m_pSink;
  if (pSink == NULL) {
    return E_NOTIMPL;
  }
  // A nonzero second parameter from the caller is kept. The cast fixes which of the object's base
  // interface pointers the sink receives.
  if (EventCode == EC_COMPLETE && EventParam2 == 0) {
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  }
  return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
  CAutoLock lock(m_pLock);
  if (m_pGraph == NULL) {
    return E_NOINTERFACE;
  }
  IFilterGraph2* pGraph2 = NULL;
  // ReconnectEx is preferred because it can carry the media type; the plain Reconnect below has no
  // parameter for it, so pmt is then dropped.
  if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&pGraph2)))) {
    HRESULT hr = pGraph2->ReconnectEx(pPin, pmt);
    pGraph2->Release();
    return hr;
  }
  return m_pGraph->Reconnect(pPin);
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

// Registers (TRUE) or unregisters (FALSE) the filter's own setup data with the mapper.
static HRESULT RegisterSetupData(LPAMOVIESETUP_FILTER psetupdata, BOOL bRegister) {
  if (psetupdata == NULL) {
    return S_FALSE;
  }
  IFilterMapper2* pFM2 = NULL;
  // Creating the mapper needs COM to be initialised on the calling thread.
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&pFM2));
  if (FAILED(hr)) {
    return hr;
  }
  hr = AMovieSetupRegisterFilter2(psetupdata, pFM2, bRegister);
  pFM2->Release();
  return hr;
}

STDMETHODIMP CBaseFilter::Register() { return RegisterSetupData(GetSetupData(), TRUE); }

STDMETHODIMP CBaseFilter::Unregister() { return RegisterSetupData(GetSetupData(), FALSE); }

// The reference on the filter keeps it alive as long as the enumerator. A copy takes over the
// source's version as well as its position, so it goes out of sync at the same pin change. The
// count starts at 0 and the creator must AddRef.
CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : m_Position(0), m_PinCount(0), m_pFilter(pFilter), m_Version(0), m_cRef(0) {
  m_pFilter->AddRef();
  if (pEnumPins == NULL) {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
  } else {
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IEnumPins) || IsEqualIID(riid, IID_IUnknown)) {
    return GetInterface(static_cast<IEnumPins*>(this), ppv);
  }
  *ppv = NULL;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  LONG lRef = InterlockedDecrement(&m_cRef);
  if (lRef == 0) {
    delete this;
  }
  return static_cast<ULONG>(lRef);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  CheckPointer(ppPins, E_POINTER);
  if (pcFetched != NULL) {
    *pcFetched = 0;
  } else if (cPins > 1) {
    // Without pcFetched the caller could not learn how many pins arrived, so only requests for at
    // most one pin are allowed.
    return E_INVALIDARG;
  }
  if (AreWeOutOfSync()) {
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  ULONG cFetched = 0;
  // With 3 pins and m_Position 1, a request for 5 stores 2 pins, leaves m_Position at 3 and
  // returns S_FALSE. Each stored pin carries a reference that the caller must release.
  while (cFetched < cPins && m_Position < m_PinCount) {
    CBasePin* pPin = m_pFilter->GetPin(m_Position);
    if (pPin == NULL) {
      break;
    }
    m_Position++;
    ppPins[cFetched] = pPin;
    pPin->AddRef();
    cFetched++;
  }
  if (pcFetched != NULL) {
    *pcFetched = cFetched;
  }
  return cFetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) {
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  // m_Position does not pass m_PinCount, so the difference is not negative. With 5 pins and
  // position 3, cLeft is 2: Skip(2) succeeds, while Skip(4) moves to the end and returns S_FALSE.
  ULONG cLeft = static_cast<ULONG>(m_PinCount - m_Position);
  if (cPins > cLeft) {
    m_Position = m_PinCount;
    return S_FALSE;
  }
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  // Version and count are read again together, which brings an out-of-sync enumerator back into
  // use.
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = NULL;
  // A stale enumerator is not copied, since the clone would inherit the old version and fail as
  // well.
  if (AreWeOutOfSync()) {
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  CEnumPins* pClone = new (std::nothrow) CEnumPins(m_pFilter, this);
  if (pClone == NULL) {
    return E_OUTOFMEMORY;
  }
  pClone->AddRef();
  *ppEnum = pClone;
  return S_OK;
}
