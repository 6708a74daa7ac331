/*
 * Negotiates and holds the connection between two pins, and enumerates the media types a pin
 * offers. Connect hands over to AgreeMediaType, which tries one complete type or walks the
 * enumerators of both pins through TryMediaTypes; a candidate then goes to AttemptConnection,
 * which calls the peer's ReceiveConnection. Derived classes take part through CheckConnect,
 * CheckMediaType, SetMediaType and CompleteConnect, called in that order, and through
 * BreakConnect, which undoes them. A non-NULL m_Connected marks the pin as connected and owns a
 * reference to the peer.
 */
#include "dshow/pin.h"

#include <cwchar>
#include <new>

namespace {

// The caller owns the array and frees it with delete[]. NULL means either no name or no memory;
// the constructor tells them apart by looking at pName.
WCHAR* CopyName(LPCWSTR pName) {
  if (pName == NULL) {
    return NULL;
  }
  size_t cch = wcslen(pName) + 1;
  WCHAR* p = new (std::nothrow) WCHAR[cch];
  if (p != NULL) {
    CopyMemory(p, pName, cch * sizeof(WCHAR));
  }
  return p;
}

// Codes with which a pin refuses a type; any other failure of an attempt is worth
// reporting instead of "no acceptable types".
bool IsTypeRefusal(HRESULT hr) {
  // Success codes are included so that a remembered failure is never replaced by a code that would
  // read as success.
  return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_INVALIDMEDIATYPE || hr == E_INVALIDARG ||
         hr == E_FAIL || hr == VFW_E_NO_ACCEPTABLE_TYPES || hr == E_UNEXPECTED || SUCCEEDED(hr);
}

}  // namespace

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, NULL),
      m_pName(CopyName(pName)),
      m_Connected(NULL),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(NULL),
      m_TypeVersion(1),
      m_tStart(),
      m_tStop(MAX_TIME),
      m_dRate(1.0) {
  // An error already in *phr is kept, since it came first.
  if (pName != NULL && m_pName == NULL && phr != NULL && SUCCEEDED(*phr)) {
    *phr = E_OUTOFMEMORY;
  }
}

CBasePin::~CBasePin() {
  if (m_Connected != NULL) {
    m_Connected->Release();
    m_Connected = NULL;
  }
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IPin)) {
    return GetInterface(static_cast<IPin*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IQualityControl)) {
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to the pin are counted on its filter, so holding a pin keeps the whole filter alive
// and the pin is not deleted by a count of its own.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pReceivePin, E_POINTER);
  // Held through the whole negotiation, including the calls into the peer.
  CAutoLock lock(m_pLock);
  if (m_Connected != NULL) {
    return VFW_E_ALREADY_CONNECTED;
  }
  if (!IsStopped() && !m_bCanReconnectWhenActive) {
    return VFW_E_NOT_STOPPED;
  }
  PIN_DIRECTION pd;
  HRESULT hr = pReceivePin->QueryDirection(&pd);
  if (FAILED(hr)) {
    return hr;
  }
  if (pd == m_dir) {
    return VFW_E_INVALID_DIRECTION;
  }
  if (pmt == NULL) {
    return AgreeMediaType(pReceivePin, NULL);
  }
  // hr holds a success code here and the constructor writes it only on failure, so the next test
  // sees the result of the copy alone.
  CMediaType mt(*pmt, &hr);
  if (FAILED(hr)) {
    return hr;
  }
  return AgreeMediaType(pReceivePin, &mt);
}

// A complete type gets a single attempt, whose result is final. A partial type acts as a filter on
// the enumerated types, and NULL lets all of them through.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt != NULL && !pmt->IsPartiallySpecified()) {
    return AttemptConnection(pReceivePin, pmt);
  }
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0; i < 2; i++) {
    // With m_bTryMyTypesFirst false, pass 0 gives true != false, the peer's types, and pass 1
    // gives false != false, our own. With the flag true the order is reversed.
    bool bPeers = (i == 0) != m_bTryMyTypesFirst;
    IEnumMediaTypes* pEnum = NULL;
    HRESULT hr = bPeers ? pReceivePin->EnumMediaTypes(&pEnum) : EnumMediaTypes(&pEnum);
    if (FAILED(hr) || pEnum == NULL) {
      continue;
    }
    hr = TryMediaTypes(pReceivePin, pmt, pEnum);
    pEnum->Release();
    if (SUCCEEDED(hr)) {
      return S_OK;
    }
    // Keeps the first failure that is more than a refusal, so that running out of memory, for
    // example, is not hidden by a later "not accepted".
    if (!IsTypeRefusal(hr) && hrFailure == VFW_E_NO_ACCEPTABLE_TYPES) {
      hrFailure = hr;
    }
  }
  return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) {
    return hr;
  }
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* pAmt = NULL;
    ULONG cFetched = 0;
    hr = pEnum->Next(1, &pAmt, &cFetched);
    // Anything but one fetched type ends the walk, errors from Next included. The answer is then
    // the remembered failure and not the code from Next.
    if (hr != S_OK || cFetched != 1 || pAmt == NULL) {
      if (pAmt != NULL) {
        DeleteMediaType(pAmt);
      }
      return hrFailure;
    }
    HRESULT hrCopy = S_OK;
    // Working on a copy lets the enumerator's structure be freed at once, whichever way the loop
    // goes on.
    CMediaType mt(*pAmt, &hrCopy);
    DeleteMediaType(pAmt);
    if (FAILED(hrCopy)) {
      return hrCopy;
    }
    if (pmt == NULL || mt.MatchesPartial(pmt)) {
      hr = AttemptConnection(pReceivePin, &mt);
      if (SUCCEEDED(hr)) {
        return S_OK;
      }
      if (!IsTypeRefusal(hr) && hrFailure == VFW_E_NO_ACCEPTABLE_TYPES) {
        hrFailure = hr;
      }
    }
  }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    // CheckConnect may have acquired something before it failed, as an override that queries the
    // peer for interfaces can, so BreakConnect runs even this early.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // Only S_OK accepts the type. S_FALSE is a success code but means a refusal, so SUCCEEDED would
  // let it pass.
  if (hr == S_OK) {
    // Set before the steps that follow, so that overrides of SetMediaType and CompleteConnect can
    // already use m_Connected. The failure path below takes it back.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) {
          return hr;
        }
        // The peer took the connection: undo its side too.
        pReceivePin->Disconnect();
      }
    }
  } else {
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (m_Connected != NULL) {
    m_Connected->Release();
    m_Connected = NULL;
  }
  // m_Connected is already NULL at this point, unlike in DisconnectInternal, so an override of
  // BreakConnect must not depend on it.
  BreakConnect();
  return hr;
}

// The peer's half of AttemptConnection, with the same checks made from this side. CompleteConnect
// runs here before the connecting pin runs its own, which is why that pin calls Disconnect if its
// own then fails.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected != NULL) {
    return VFW_E_ALREADY_CONNECTED;
  }
  if (!IsStopped() && !m_bCanReconnectWhenActive) {
    return VFW_E_NOT_STOPPED;
  }
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType mt(*pmt, &hr);
  if (SUCCEEDED(hr)) {
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
      hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // From here on a failure must release this reference as well as call BreakConnect; the earlier
  // exits need only the latter.
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) {
      return S_OK;
    }
  }
  m_Connected->Release();
  m_Connected = NULL;
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) {
    return VFW_E_NOT_STOPPED;
  }
  return DisconnectInternal();
}

// Takes no lock and does not test for the stopped state; Disconnect does both before calling it.
// S_FALSE means there was no connection.
HRESULT CBasePin::DisconnectInternal() {
  if (m_Connected == NULL) {
    return S_FALSE;
  }
  // Goes first, while m_Connected is still valid. If it fails, the pin stays connected.
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) {
    return hr;
  }
  m_Connected->Release();
  m_Connected = NULL;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  CheckPointer(pPin, E_POINTER);
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (m_Connected == NULL) {
    return VFW_E_NOT_CONNECTED;
  }
  // The caller receives a reference of its own and must release it.
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected == NULL) {
    // Zeroing leaves the caller a structure on which FreeMediaType has nothing to do. On success
    // the caller owns a deep copy and frees it.
    ZeroMemory(pmt, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  // The filter is passed out with a reference that the caller has to release.
  pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
  if (m_pFilter != NULL) {
    m_pFilter->AddRef();
  }
  pInfo->achName[0] = L'\0';
  if (m_pName != NULL) {
    size_t cch = sizeof(pInfo->achName) / sizeof(pInfo->achName[0]);
    // wcsncpy writes no terminator when the name fills the given count, so the last element is set
    // by hand and a longer name is cut short.
    wcsncpy(pInfo->achName, m_pName, cch - 1);
    pInfo->achName[cch - 1] = L'\0';
  }
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  CheckPointer(pPinDir, E_POINTER);
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  return AMGetWideString(m_pName != NULL ? m_pName : L"", Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  HRESULT hr = S_OK;
  CMediaType mt(*pmt, &hr);
  if (FAILED(hr)) {
    return hr;
  }
  hr = CheckMediaType(&mt);
  // Turns every result other than S_OK, failures included, into S_FALSE.
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  CEnumMediaTypes* pEnum = new (std::nothrow) CEnumMediaTypes(this, NULL);
  *ppEnum = pEnum;
  if (pEnum == NULL) {
    return E_OUTOFMEMORY;
  }
  // A new enumerator starts with a count of 0; this is the caller's reference.
  pEnum->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
  (void)apPin;
  (void)nPin;
  return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSender, Quality q) {
  (void)pSender;
  (void)q;
  return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  // Stored without AddRef, so whoever sets the sink must keep it alive while the pin may use it.
  m_pQSink = piqc;
  return S_OK;
}

// Makes a deep copy, so pmt need not outlive the call.
HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION pd;
  HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) {
    return hr;
  }
  return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* pReceivePin) {
  (void)pReceivePin;
  return S_OK;
}

// The base class offers no types. VFW_S_NO_MORE_ITEMS is a success code, so callers compare the
// result with S_OK instead of using SUCCEEDED.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  (void)pMediaType;
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion; }

// To be called when the list of offered types changes: enumerators note this number when they are
// created or reset.
void CBasePin::IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME tStart) {
  (void)tStart;
  return S_OK;
}

// Holds a reference to the pin for its whole life. A clone takes over position and version from
// its source, so it continues at the same item and against the same version of the list.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_Position(0), m_pPin(pPin), m_Version(0), m_cRef(0) {
  m_pPin->AddRef();
  if (pEnumMediaTypes == NULL) {
    m_Version = m_pPin->GetMediaTypeVersion();
  } else {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IEnumMediaTypes) || IsEqualIID(riid, IID_IUnknown)) {
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  }
  *ppv = NULL;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  // The result is kept in a local because the members are gone after delete.
  LONG lRef = InterlockedDecrement(&m_cRef);
  if (lRef == 0) {
    delete this;
  }
  return static_cast<ULONG>(lRef);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
  CheckPointer(ppMediaTypes, E_POINTER);
  // Without pcFetched a short count could not be reported, so NULL is accepted for at most one
  // item, where the return code says enough.
  if (pcFetched != NULL) {
    *pcFetched = 0;
  } else if (cMediaTypes > 1) {
    return E_INVALIDARG;
  }
  if (AreWeOutOfSync()) {
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  ULONG cFetched = 0;
  while (cFetched < cMediaTypes) {
    // Constructed anew in each pass, so GetMediaType starts from an empty type and not from the
    // previous item.
    CMediaType mt;
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) {
      break;
    }
    AM_MEDIA_TYPE* pmt = CreateMediaType(&mt);
    if (pmt == NULL) {
      // The types already made are freed and their slots cleared, so after this error the caller
      // has nothing to free.
      while (cFetched > 0) {
        DeleteMediaType(ppMediaTypes[--cFetched]);
        ppMediaTypes[cFetched] = NULL;
      }
      return E_OUTOFMEMORY;
    }
    m_Position++;
    ppMediaTypes[cFetched++] = pmt;
  }
  if (pcFetched != NULL) {
    *pcFetched = cFetched;
  }
  // Asking for 3 with 2 left delivers 2, sets *pcFetched to 2 and answers S_FALSE.
  return cFetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (AreWeOutOfSync()) {
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  while (cMediaTypes > 0) {
    CMediaType mt;
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) {
      // The items passed so far stay skipped: skipping 5 with 2 left moves the position by 2.
      return S_FALSE;
    }
    m_Position++;
    cMediaTypes--;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  // Takes the pin's present version, so an enumerator that had fallen out of step can be used
  // again from the start.
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = NULL;
  if (AreWeOutOfSync()) {
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  CEnumMediaTypes* pClone = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  if (pClone == NULL) {
    return E_OUTOFMEMORY;
  }
  pClone->AddRef();
  *ppEnum = pClone;
  return S_OK;
}
