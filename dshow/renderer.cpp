/*
 * Takes one media sample at a time from the upstream thread, blocks that thread until the sample
 * is due on the clock, then draws it. The input pin forwards stream and connection calls to the
 * renderer, whose Receive stores the sample through PrepareReceive, waits on m_RenderEvent and
 * then renders with no lock held. State changes and flushes alter flags and the held sample under
 * m_RendererLock, then wake that wait. Where m_InterfaceLock and m_RendererLock are nested here,
 * m_InterfaceLock comes first. The video renderer adds the drop decision and its statistics,
 * guarded by m_StatsLock.
 */
#include "dshow/renderer.h"

#include <cwchar>
#include <new>

#include "dshow/reftime.h"

// IMediaSeeking of a renderer, answered by the pin upstream of its input pin. Aggregated
// into the renderer: its IUnknown is the renderer's.
class CRendererPosPassThru : public CUnknown, public IMediaSeeking {
 public:
  CRendererPosPassThru(LPUNKNOWN pOwner, CRendererInputPin* pPin)
      : CUnknown(TEXT("Renderer seeking"), pOwner), m_pPin(pPin) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IMediaSeeking)) {
      return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override {
    CheckPointer(pCapabilities, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->GetCapabilities(pCapabilities); });
  }
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override {
    CheckPointer(pCapabilities, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->CheckCapabilities(pCapabilities); });
  }
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->IsFormatSupported(pFormat); });
  }
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->QueryPreferredFormat(pFormat); });
  }
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->GetTimeFormat(pFormat); });
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->IsUsingTimeFormat(pFormat); });
  }
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->SetTimeFormat(pFormat); });
  }
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override {
    CheckPointer(pDuration, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->GetDuration(pDuration); });
  }
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override {
    CheckPointer(pStop, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->GetStopPosition(pStop); });
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override {
    CheckPointer(pCurrent, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->GetCurrentPosition(pCurrent); });
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override {
    // Only the result pointer is checked. The format pointers go upstream as given, because
    // IMediaSeeking lets a null format stand for the current one.
    CheckPointer(pTarget, E_POINTER);
    return Call([&](IMediaSeeking* p) {
      return p->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    });
  }
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override {
    // Null pointers are passed on as they are, here and in the next two methods, so the upstream
    // pin decides what they mean.
    return Call([&](IMediaSeeking* p) {
      return p->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    });
  }
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
    return Call([&](IMediaSeeking* p) { return p->GetPositions(pCurrent, pStop); });
  }
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
    return Call([&](IMediaSeeking* p) { return p->GetAvailable(pEarliest, pLatest); });
  }
  STDMETHODIMP SetRate(double dRate) override {
    return Call([&](IMediaSeeking* p) { return p->SetRate(dRate); });
  }
  STDMETHODIMP GetRate(double* pdRate) override {
    CheckPointer(pdRate, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->GetRate(pdRate); });
  }
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override {
    CheckPointer(pllPreroll, E_POINTER);
    return Call([&](IMediaSeeking* p) { return p->GetPreroll(pllPreroll); });
  }

 private:
  // Without a connected upstream pin that seeks, the renderer takes no part in seeking.
  template <typename F>
  HRESULT Call(F f) {
    // ConnectedTo returns a referenced pin. It is released right after the query, since the
    // seeking interface carries its own reference while f runs.
    IPin* pPeer = NULL;
    if (FAILED(m_pPin->ConnectedTo(&pPeer)) || pPeer == NULL) {
      return E_NOTIMPL;
    }
    IMediaSeeking* pSeeking = NULL;
    HRESULT hr = pPeer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking));
    pPeer->Release();
    if (FAILED(hr)) {
      return E_NOTIMPL;
    }
    hr = f(pSeeking);
    pSeeking->Release();
    return hr;
  }

  // Held without a reference. The renderer's destructor deletes this object before the pin.
  CRendererInputPin* m_pPin;
};

// ---------------------------------------------------------------------------------------
// CRendererInputPin

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name)
    : CBaseInputPin(TEXT("Renderer pin"), pRenderer, pRenderer->InterfaceLock(), phr, Name),
      m_pRenderer(pRenderer) {}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
  // The base pin's own Receive checks are not made here: PrepareReceive runs them later, under the
  // filter lock.
  CheckPointer(pSample, E_POINTER);
  return m_pRenderer->Receive(pSample);
}

STDMETHODIMP CRendererInputPin::EndOfStream() {
  {
    // The tests need the filter lock, but the renderer takes it again for itself, so this scope
    // ends first. An end of stream that arrives during a flush is swallowed with S_OK, as it
    // belongs to data being thrown away.
    CAutoLock lock(m_pLock);
    if (IsFlushing()) {
      return S_OK;
    }
    if (IsStopped()) {
      return VFW_E_WRONG_STATE;
    }
  }
  return m_pRenderer->EndOfStream();
}

STDMETHODIMP CRendererInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // The pin starts flushing before the renderer lets go of its sample, so that upstream cannot
  // slip another one in between. EndFlush goes the opposite way, and the pin stays in its flushing
  // state if the renderer fails.
  CBaseInputPin::BeginFlush();
  return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  HRESULT hr = m_pRenderer->EndFlush();
  if (SUCCEEDED(hr)) {
    hr = CBaseInputPin::EndFlush();
  }
  return hr;
}

STDMETHODIMP CRendererInputPin::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  // The string must stay equal to the one FindPin compares with, or a saved pin id no longer leads
  // back to the pin. The caller frees the copy.
  return AMGetWideString(L"In", Id);
}

HRESULT CRendererInputPin::BreakConnect() {
  // The renderer gives up its sample and end-of-stream flags before the pin drops the connection.
  // A failure here leaves the pin's part undone.
  HRESULT hr = m_pRenderer->BreakConnect();
  if (FAILED(hr)) {
    return hr;
  }
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
  if (FAILED(hr)) {
    return hr;
  }
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
  // The pin stores its copy first, so the renderer's handler can already read the new type from
  // the pin. PrepareReceive also comes through here when the type changes in-stream.
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) {
    return hr;
  }
  return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) {
  return m_pRenderer->CheckMediaType(pmt);
}

HRESULT CRendererInputPin::Active() { return m_pRenderer->Active(); }

HRESULT CRendererInputPin::Inactive() {
  // Both parts run even if the first fails, and the renderer's error takes precedence over the
  // pin's.
  HRESULT hr = m_pRenderer->Inactive();
  HRESULT hrPin = CBaseInputPin::Inactive();
  return FAILED(hr) ? hr : hrPin;
}

// ---------------------------------------------------------------------------------------
// CBaseRenderer

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass), m_evComplete(TRUE) {
  // An auto-reset event: each signal frees one wait and is kept if nobody is waiting yet, so a
  // wake sent just before Receive blocks is not lost. A leftover signal costs one extra turn of
  // the loop in Receive, which tests everything again.
  m_RenderEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
  if (m_RenderEvent == NULL && phr != NULL && SUCCEEDED(*phr)) {
    *phr = E_OUTOFMEMORY;
  }
  // A new renderer has no state change pending, so GetState can answer at once.
  Ready();
}

CBaseRenderer::~CBaseRenderer() {
  // The order matters: the seeking object points at the pin, so it goes before the pin does.
  ClearPendingSample();
  delete m_pPosition;
  m_pPosition = nullptr;
  delete m_pInputPin;
  m_pInputPin = nullptr;
  if (m_RenderEvent != NULL) {
    CloseHandle(m_RenderEvent);
  }
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMediaSeeking)) {
    return GetMediaPositionInterface(riid, ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseRenderer::GetMediaPositionInterface(REFIID riid, void** ppv) {
  CAutoLock lock(&m_InterfaceLock);
  *ppv = NULL;
  // Asking for the pin creates it if needed, so m_pInputPin is set before the seeking object
  // stores it.
  CBasePin* pPin = GetPin(0);
  if (pPin == NULL) {
    return E_OUTOFMEMORY;
  }
  if (m_pPosition == nullptr) {
    m_pPosition = new (std::nothrow) CRendererPosPassThru(GetOwner(), m_pInputPin);
    if (m_pPosition == nullptr) {
      return E_OUTOFMEMORY;
    }
  }
  // The non-delegating version is required. The delegating one would go to the owner, which sends
  // IID_IMediaSeeking back to this method without end.
  return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
}

int CBaseRenderer::GetPinCount() { return GetPin(0) != NULL ? 1 : 0; }

CBasePin* CBaseRenderer::GetPin(int n) {
  // The pin is built on first request, under a lock of its own, which also makes GetPinCount
  // create it. If construction reports an error the pin is deleted and the pointer cleared, so a
  // later call tries again. The returned pointer carries no extra reference.
  CAutoLock lock(&m_ObjectCreationLock);
  if (n != 0) {
    return NULL;
  }
  if (m_pInputPin == nullptr) {
    HRESULT hr = S_OK;
    m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, L"In");
    if (m_pInputPin != nullptr && FAILED(hr)) {
      delete m_pInputPin;
      m_pInputPin = nullptr;
    }
  }
  return m_pInputPin;
}

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = NULL;
  CheckPointer(Id, E_POINTER);
  if (wcscmp(Id, L"In") != 0) {
    return VFW_E_NOT_FOUND;
  }
  CBasePin* pPin = GetPin(0);
  if (pPin == NULL) {
    return VFW_E_NOT_FOUND;
  }
  *ppPin = pPin;
  // GetPin adds no reference, so the one owed to the caller is taken here; it counts on the
  // filter.
  pPin->AddRef();
  return S_OK;
}

BOOL CBaseRenderer::HaveCurrentSample() {
  CAutoLock lock(&m_RendererLock);
  return m_pMediaSample != nullptr;
}

IMediaSample* CBaseRenderer::GetCurrentSample() {
  CAutoLock lock(&m_RendererLock);
  // The reference is taken under the lock, so a flush on another thread cannot release the sample
  // before the caller owns it. The caller releases it; the result is null when nothing is held.
  if (m_pMediaSample != nullptr) {
    m_pMediaSample->AddRef();
  }
  return m_pMediaSample;
}

void CBaseRenderer::ClearPendingSample() {
  // Gives back the reference PrepareReceive took. Calling it with nothing held does nothing, which
  // lets stop, flush, disconnect and destruction all use it freely.
  CAutoLock lock(&m_RendererLock);
  if (m_pMediaSample != nullptr) {
    m_pMediaSample->Release();
    m_pMediaSample = nullptr;
  }
}

void CBaseRenderer::ResetEndOfStream() {
  CAutoLock lock(&m_RendererLock);
  // m_bEOS records that upstream has ended, m_bEOSDelivered that the completion has been handed
  // on. They are cleared together, or the next stream's end would be ignored.
  m_bEOS = FALSE;
  m_bEOSDelivered = FALSE;
}

void CBaseRenderer::CompleteStateChange() {
  CAutoLock lock(&m_RendererLock);
  // A pause is complete when there is nothing left to wait for: no connection, the stream has
  // ended, or a sample is already held. Otherwise it stays pending until PrepareReceive or
  // EndOfStream calls Ready.
  if (m_pInputPin == nullptr || !m_pInputPin->IsConnected() || m_bEOS ||
      m_pMediaSample != nullptr) {
    Ready();
  } else {
    NotReady();
  }
}

STDMETHODIMP CBaseRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped) {
    return S_OK;
  }
  {
    CAutoLock sampleLock(&m_RendererLock);
    // Set before the rest, so that a Receive that wakes at any point during the stop gives up
    // instead of drawing, and PrepareReceive refuses new samples.
    m_bAbort = TRUE;
    m_bStreaming = FALSE;
  }
  HRESULT hr = CBaseFilter::Stop();
  ClearPendingSample();
  ResetEndOfStream();
  OnStopStreaming();
  Ready();
  // The wake follows the changes to flags and sample, so the blocked Receive finds them in place
  // when it looks.
  WakeReceive();
  return hr;
}

STDMETHODIMP CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  const FILTER_STATE old = m_State;
  if (old == State_Paused) {
    // A repeated pause tells the caller whether the first one has completed; S_FALSE means a
    // sample is still awaited.
    return CheckReady() ? S_OK : S_FALSE;
  }
  // Only a start from stopped clears these flags. Coming from running, an end of stream already
  // seen must survive the pause.
  if (old == State_Stopped) {
    CAutoLock sampleLock(&m_RendererLock);
    m_bAbort = FALSE;
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
  }
  {
    CAutoLock sampleLock(&m_RendererLock);
    // With streaming off, Receive stops consulting the clock and keeps its sample until the next
    // Run.
    m_bStreaming = FALSE;
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) {
    return hr;
  }
  if (old == State_Running) {
    OnStopStreaming();
  }
  CompleteStateChange();
  // A sample waiting for its time goes back to waiting for the run.
  WakeReceive();
  return CheckReady() ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Running) {
    return S_OK;
  }
  HRESULT hr = CBaseFilter::Run(StartTime);
  if (FAILED(hr)) {
    return hr;
  }
  // With no input there will be no end of stream, so completion is reported at once; otherwise the
  // graph would wait for this renderer.
  if (m_pInputPin == nullptr || !m_pInputPin->IsConnected()) {
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    Ready();
    return S_OK;
  }
  {
    CAutoLock sampleLock(&m_RendererLock);
    // Set after the base class has accepted the start time, because from here on Receive may
    // compare samples with the stream time.
    m_bStreaming = TRUE;
  }
  OnStartStreaming();
  Ready();
  // An end of stream that came while paused was only recorded, so it is sent now unless a sample
  // is still held.
  SendEndOfStream();
  // A Receive that began while paused waits without a timeout and needs this wake to start timing
  // its sample.
  WakeReceive();
  return S_OK;
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  // No lock while waiting: the sample that completes the change takes the filter lock.
  if (!m_evComplete.Wait(dwMSecs)) {
    *State = m_State;
    // This is a success code, so callers must compare with S_OK to learn that the change has
    // finished. The state is written in both cases.
    return VFW_S_STATE_INTERMEDIATE;
  }
  *State = m_State;
  return S_OK;
}

HRESULT CBaseRenderer::Active() { return S_OK; }

HRESULT CBaseRenderer::Inactive() {
  // The sample goes first and the wake second, so the blocked Receive sees that its sample is gone
  // and returns.
  ClearPendingSample();
  WakeReceive();
  return S_OK;
}

HRESULT CBaseRenderer::BreakConnect() {
  // Nothing held or ended on this connection may carry over to the next one.
  ClearPendingSample();
  ResetEndOfStream();
  return S_OK;
}

HRESULT CBaseRenderer::CompleteConnect(IPin* pReceivePin) {
  (void)pReceivePin;
  return S_OK;
}

HRESULT CBaseRenderer::SetMediaType(const CMediaType* pmt) {
  (void)pmt;
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  {
    CAutoLock sampleLock(&m_RendererLock);
    // Until EndFlush clears it, this turns away new samples and further end-of-stream calls. The
    // pin calls in with the filter lock held, which keeps m_State steady below.
    m_bAbort = TRUE;
  }
  ClearPendingSample();
  // A paused renderer waits for the first sample after the flush.
  if (m_State == State_Paused) {
    NotReady();
  }
  WakeReceive();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  // An end of stream from before the flush belonged to the discarded data, so it is forgotten and
  // new samples are accepted again.
  CAutoLock sampleLock(&m_RendererLock);
  m_bAbort = FALSE;
  m_bEOS = FALSE;
  m_bEOSDelivered = FALSE;
  return S_OK;
}

HRESULT CBaseRenderer::EndOfStream() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped) {
    return S_OK;
  }
  {
    CAutoLock sampleLock(&m_RendererLock);
    // A second end of stream, or one during a flush, has no effect.
    if (m_bEOS || m_bAbort) {
      return S_OK;
    }
    m_bEOS = TRUE;
  }
  // No sample will come to complete a pending pause, so the end of stream completes it. If the
  // renderer is paused, the notification is left to Run.
  Ready();
  if (m_State == State_Running) {
    SendEndOfStream();
  }
  return S_OK;
}

HRESULT CBaseRenderer::SendEndOfStream() {
  {
    CAutoLock sampleLock(&m_RendererLock);
    if (!m_bEOS || m_bEOSDelivered || m_pMediaSample != nullptr || !m_bStreaming) {
      return S_OK;
    }
    // Marked under the lock before sending, so two callers cannot both report completion. The
    // event itself is sent after m_RendererLock is released.
    m_bEOSDelivered = TRUE;
  }
  return NotifyEndOfStream();
}

HRESULT CBaseRenderer::NotifyEndOfStream() {
  return NotifyEvent(EC_COMPLETE, S_OK,
                     reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                           REFERENCE_TIME* ptrEnd) {
  (void)pMediaSample;
  (void)ptrStart;
  (void)ptrEnd;
  // The answer steers DecideRenderTime: S_OK draws now, S_FALSE leaves the timing to the clock,
  // and a failure drops the sample.
  return S_FALSE;
}

HRESULT CBaseRenderer::PrepareReceive(IMediaSample* pSample) {
  CAutoLock lock(&m_InterfaceLock);
  // The qualified call bypasses the virtual Receive, which would lead straight back here. Any
  // result other than S_OK, including the success code S_FALSE, ends the delivery and goes
  // upstream.
  HRESULT hr = m_pInputPin->CBaseInputPin::Receive(pSample);
  if (hr != S_OK) {
    return hr;
  }
  // A sample may announce a new type in-stream; the pin has checked that we accept it.
  if (m_pInputPin->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    // GetMediaType allocates the type, so it is freed as soon as it has been copied, before any
    // early return. The change is applied before the sample is stored, so drawing sees the
    // matching format.
    AM_MEDIA_TYPE* pmt = NULL;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt != NULL) {
      HRESULT hrCopy = S_OK;
      CMediaType mt(*pmt, &hrCopy);
      DeleteMediaType(pmt);
      hr = SUCCEEDED(hrCopy) ? m_pInputPin->SetMediaType(&mt) : hrCopy;
      if (FAILED(hr)) {
        return hr;
      }
    }
  }
  // Testing the flags and storing the sample happen under one hold of the lock, so a flush falls
  // either wholly before or wholly after.
  CAutoLock sampleLock(&m_RendererLock);
  if (m_bAbort || m_State == State_Stopped) {
    return VFW_E_WRONG_STATE;
  }
  if (m_bEOS) {
    return VFW_E_SAMPLE_REJECTED_EOS;
  }
  // There is room for one sample. Receive blocks its caller while holding it, so a second one here
  // means overlapping deliveries.
  if (m_pMediaSample != nullptr) {
    return E_UNEXPECTED;
  }
  m_pMediaSample = pSample;
  // This reference is released by ClearPendingSample if the sample is taken away, or by Receive
  // once it has been drawn or dropped.
  pSample->AddRef();
  m_bInReceive = TRUE;
  // The first sample completes a pause and releases anyone waiting in GetState.
  if (m_State == State_Paused) {
    Ready();
  }
  return S_OK;
}

HRESULT CBaseRenderer::DecideRenderTime(IMediaSample* pSample, DWORD* pdwWait) {
  *pdwWait = INFINITE;
  // Returns S_OK to draw now, S_FALSE to wait the given number of milliseconds and ask again, or a
  // failure to drop the sample.
  REFERENCE_TIME rtStart = 0, rtEnd = 0;
  const HRESULT hrTime = pSample->GetTime(&rtStart, &rtEnd);
  if (FAILED(hrTime) || m_pClock == NULL) {
    return S_OK;  // no time stamp or no clock: as soon as we run
  }
  if (hrTime == VFW_S_NO_STOP_TIME) {
    // Without a stop time the sample is treated as one unit long, so it counts as past its end
    // almost as soon as it starts.
    rtEnd = rtStart + 1;
  }
  HRESULT hr = ShouldDrawSampleNow(pSample, &rtStart, &rtEnd);
  if (hr != S_FALSE) {
    return hr;
  }
  CRefTime now;
  if (FAILED(StreamTime(now))) {
    return S_OK;
  }
  const REFERENCE_TIME left = rtStart - now.m_time;
  // Under a millisecond counts as due, since the division below would give a wait of zero and make
  // the loop spin.
  if (left < MILLISECONDS) {
    return S_OK;
  }
  // With 255,000 units left the wait is 25 ms; the 5,000 then remaining count as due. Longer waits
  // are cut to 10 seconds and worked out afresh, so 15 seconds takes at least two rounds.
  const LONGLONG ms = left / MILLISECONDS;
  *pdwWait = ms > 10000 ? 10000 : static_cast<DWORD>(ms);
  return S_FALSE;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pSample) {
  HRESULT hr = PrepareReceive(pSample);
  if (hr != S_OK) {
    return hr;
  }
  {
    CAutoLock lock(&m_InterfaceLock);
    // The state is read again under the lock, as it may have changed since PrepareReceive let go.
    if (m_State == State_Paused) {
      OnReceiveFirstSample(pSample);
    }
  }
  // Wait until the sample's time on the clock has come while running, for as long as it is
  // held. A stop or flush takes the sample away and wakes us.
  for (;;) {
    DWORD dwWait = INFINITE;
    {
      CAutoLock sampleLock(&m_RendererLock);
      // Both tests are needed: a flush may have begun and ended before this thread woke, leaving
      // m_bAbort clear but the sample gone. The held reference is left to ClearPendingSample, and
      // upstream gets S_OK.
      if (m_pMediaSample != pSample || m_bAbort) {
        m_bInReceive = FALSE;
        return S_OK;
      }
      if (m_bStreaming) {
        hr = DecideRenderTime(pSample, &dwWait);
        if (hr == S_OK) {
          // From here a stop or flush no longer finds the sample, so it will be drawn, and its
          // reference is now this method's to release.
          m_pMediaSample = nullptr;  // the caller's reference keeps it for Render
          break;
        }
        // A dropped sample is no error for upstream, which should go on delivering, so S_OK is
        // returned.
        if (FAILED(hr)) {
          m_pMediaSample->Release();
          m_pMediaSample = nullptr;
          m_bInReceive = FALSE;
          return S_OK;
        }
      }
    }
    // No lock is held while waiting, or Stop and BeginFlush could not get in to end the wait.
    // While paused the timeout is infinite, so only a signal ends it.
    WaitForSingleObject(m_RenderEvent, dwWait);
  }
  OnRenderStart(pSample);
  Render(pSample);
  OnRenderEnd(pSample);
  pSample->Release();  // the reference taken when it was held
  {
    CAutoLock sampleLock(&m_RendererLock);
    m_bInReceive = FALSE;
  }
  return S_OK;
}

HRESULT CBaseRenderer::Render(IMediaSample* pMediaSample) {
  if (pMediaSample == NULL) {
    return S_OK;
  }
  return DoRenderSample(pMediaSample);
}

// ---------------------------------------------------------------------------------------
// CBaseVideoRenderer

namespace {
// One second of lateness: beyond it a sample is drawn rather than dropped.
const REFERENCE_TIME kLatenessLimit = UNITS;
}  // namespace

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk,
                                       HRESULT* phr)
    : CBaseRenderer(RenderClass, pName, pUnk, phr) {
  ResetStatistics();
}

CBaseVideoRenderer::~CBaseVideoRenderer() = default;

STDMETHODIMP CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IQualProp)) {
    return GetInterface(static_cast<IQualProp*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IQualityControl)) {
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  }
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

void CBaseVideoRenderer::ResetStatistics() {
  CAutoLock lock(&m_StatsLock);
  m_cFramesDropped = 0;
  m_cFramesDrawn = 0;
  m_bLastDropped = FALSE;
  m_bFirstFrame = TRUE;
  m_llSyncSum = 0;
  m_llSyncSquares = 0;
  // Minus one means no earlier frame, since zero is a valid stream time.
  m_rtLastDraw = -1;
  m_llIntervalSum = 0;
  m_llIntervalSquares = 0;
  m_dwStreamingStart = timeGetTime();
  m_rtLateness = 0;
}

HRESULT CBaseVideoRenderer::OnStartStreaming() {
  CAutoLock lock(&m_StatsLock);
  // The first frame after a start is exempt from dropping, so something appears even when it is
  // late. Counts carry on across a pause, and the frame-rate timer restarts only if nothing has
  // been counted yet.
  m_bFirstFrame = TRUE;
  m_bLastDropped = FALSE;
  if (m_cFramesDrawn == 0 && m_cFramesDropped == 0) {
    m_dwStreamingStart = timeGetTime();
  }
  return S_OK;
}

HRESULT CBaseVideoRenderer::EndFlush() {
  {
    // The scope ends before the base call, which takes m_RendererLock. ShouldDrawSampleNow takes
    // these two locks in the opposite order, so holding both here could deadlock.
    CAutoLock lock(&m_StatsLock);
    m_bFirstFrame = TRUE;
    m_bLastDropped = FALSE;
  }
  return CBaseRenderer::EndFlush();
}

HRESULT CBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample,
                                                REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) {
  (void)pMediaSample;
  CRefTime now;
  if (FAILED(StreamTime(now))) {
    return S_OK;
  }
  CAutoLock lock(&m_StatsLock);
  const REFERENCE_TIME lateness = now.m_time - *ptrStart;
  // The sample is early: S_FALSE makes DecideRenderTime work out the wait, and this method is
  // asked again afterwards.
  if (lateness < 0) {
    m_rtLateness = 0;
    return S_FALSE;
  }
  const bool pastEnd = now.m_time > *ptrEnd;
  // A sample from 1,000,000 to 1,400,000 seen at 1,500,000 is past its end and 50 ms late, so it
  // is dropped; at 1,200,000 it would be drawn. Two drops never follow each other, so a slow
  // renderer still shows every other frame.
  if (pastEnd && !m_bLastDropped && !m_bFirstFrame && lateness <= kLatenessLimit) {
    ++m_cFramesDropped;
    m_bLastDropped = TRUE;
    return VFW_E_SAMPLE_REJECTED;
  }
  // Kept for OnRenderStart, which adds it to the statistics once the frame is drawn.
  m_rtLateness = lateness;
  return S_OK;
}

void CBaseVideoRenderer::OnRenderStart(IMediaSample* pMediaSample) {
  (void)pMediaSample;
  CAutoLock lock(&m_StatsLock);
  CRefTime now;
  const bool haveTime = SUCCEEDED(StreamTime(now));
  ++m_cFramesDrawn;
  m_bLastDropped = FALSE;
  m_bFirstFrame = FALSE;
  // The sum stays in 100-ns units while the squares are in milliseconds, so readers must convert
  // the sum before combining the two.
  m_llSyncSum += m_rtLateness;
  const LONGLONG lateMs = m_rtLateness / MILLISECONDS;
  m_llSyncSquares += lateMs * lateMs;
  if (haveTime) {
    // The first frame has no predecessor and adds no interval.
    if (m_rtLastDraw >= 0) {
      const LONGLONG interval = (now.m_time - m_rtLastDraw) / MILLISECONDS;
      m_llIntervalSum += interval;
      m_llIntervalSquares += interval * interval;
    }
    m_rtLastDraw = now.m_time;
  }
  // Cleared so that a later frame drawn without a timing decision, for lack of a clock or time
  // stamp, counts as on time.
  m_rtLateness = 0;
}

void CBaseVideoRenderer::OnRenderEnd(IMediaSample* pMediaSample) { (void)pMediaSample; }

STDMETHODIMP CBaseVideoRenderer::get_FramesDroppedInRenderer(int* cFramesDropped) {
  CheckPointer(cFramesDropped, E_POINTER);
  CAutoLock lock(&m_StatsLock);
  *cFramesDropped = m_cFramesDropped;
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_FramesDrawn(int* pcFramesDrawn) {
  CheckPointer(pcFramesDrawn, E_POINTER);
  CAutoLock lock(&m_StatsLock);
  *pcFramesDrawn = m_cFramesDrawn;
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_AvgFrameRate(int* piAvgFrameRate) {
  CheckPointer(piAvgFrameRate, E_POINTER);
  CAutoLock lock(&m_StatsLock);
  // Unsigned subtraction stays correct when the millisecond timer wraps. The rate is in hundredths
  // of a frame per second: 300 frames in 10,000 ms give 3000.
  const DWORD elapsed = timeGetTime() - m_dwStreamingStart;
  *piAvgFrameRate =
      elapsed ? static_cast<int>(static_cast<LONGLONG>(m_cFramesDrawn) * 100000 / elapsed) : 0;
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_Jitter(int* piJitter) {
  CheckPointer(piJitter, E_POINTER);
  CAutoLock lock(&m_StatsLock);
  // Frames have one fewer interval between them, and fewer than two intervals have no spread to
  // report.
  const LONGLONG n = m_cFramesDrawn > 1 ? m_cFramesDrawn - 1 : 0;
  if (n < 2) {
    *piJitter = 0;
    return S_OK;
  }
  // The standard deviation in whole milliseconds. Intervals of 30, 40 and 50 give a mean of 40 and
  // a variance of 5000 / 3 - 1600 = 66, and the loop counts up to the root 8.
  const LONGLONG mean = m_llIntervalSum / n;
  LONGLONG var = m_llIntervalSquares / n - mean * mean;
  if (var < 0) {
    var = 0;
  }
  LONGLONG root = 0;
  while ((root + 1) * (root + 1) <= var) {
    ++root;
  }
  *piJitter = static_cast<int>(root);
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_AvgSyncOffset(int* piAvg) {
  CheckPointer(piAvg, E_POINTER);
  // Mean lateness in milliseconds: a sum of 900,000 units over 3 frames gives 30. Early samples
  // are recorded as zero, so they do not offset late ones.
  CAutoLock lock(&m_StatsLock);
  *piAvg = m_cFramesDrawn ? static_cast<int>(m_llSyncSum / MILLISECONDS / m_cFramesDrawn) : 0;
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_DevSyncOffset(int* piDev) {
  CheckPointer(piDev, E_POINTER);
  CAutoLock lock(&m_StatsLock);
  if (m_cFramesDrawn < 2) {
    *piDev = 0;
    return S_OK;
  }
  // Computed like the jitter, but per frame and on lateness. Frames 10 and 20 ms late give a mean
  // of 15 and a variance of 250 - 225 = 25, so 5.
  const LONGLONG mean = m_llSyncSum / MILLISECONDS / m_cFramesDrawn;
  LONGLONG var = m_llSyncSquares / m_cFramesDrawn - mean * mean;
  if (var < 0) {
    var = 0;
  }
  LONGLONG root = 0;
  while ((root + 1) * (root + 1) <= var) {
    ++root;
  }
  *piDev = static_cast<int>(root);
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::Notify(IBaseFilter* pSelf, Quality q) {
  // S_FALSE tells the sender that no sink took the message. Passing null to SetSink brings this
  // answer back.
  if (m_pQSink != nullptr) {
    return m_pQSink->Notify(pSelf, q);
  }
  return S_FALSE;
}

STDMETHODIMP CBaseVideoRenderer::SetSink(IQualityControl* piqc) {
  m_pQSink = piqc;
  return S_OK;
}
