/*
 * Runs a push source: the filter keeps an array of output pins, and an active connected pin has a
 * worker thread that makes samples and sends them downstream. A pin's place in the array gives the
 * number that QueryId and FindPin exchange. Active and Inactive steer the worker with commands and
 * block until it answers through Reply. They hold the filter lock meanwhile, so worker code such
 * as FillBuffer or OnThreadCreate must not wait for that lock.
 */
#include "dshow/source.h"

#include <cwchar>
#include <new>

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr), m_iPins(0), m_paStreams(NULL) {}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(NULL) {}

CSource::~CSource() {
  // Each stream's destructor removes it from the array.
  while (m_iPins != 0) {
    delete m_paStreams[m_iPins - 1];
  }
  delete[] m_paStreams;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n >= 0 && n < m_iPins) {
    return m_paStreams[n];
  }
  return NULL;
}

// The new array is filled before the old one is freed, so a failed allocation leaves the list as
// it was.
HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  CSourceStream** paStreams = new (std::nothrow) CSourceStream*[m_iPins + 1];
  if (paStreams == NULL) {
    return E_OUTOFMEMORY;
  }
  for (int i = 0; i < m_iPins; i++) {
    paStreams[i] = m_paStreams[i];
  }
  paStreams[m_iPins] = pStream;
  delete[] m_paStreams;
  m_paStreams = paStreams;
  m_iPins++;
  IncrementPinVersion();
  return S_OK;
}

// Later pins move down one place: of pins 1, 2 and 3, removing 1 renumbers the others 1 and 2.
HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++) {
    if (m_paStreams[i] == pStream) {
      for (int j = i; j + 1 < m_iPins; j++) {
        m_paStreams[j] = m_paStreams[j + 1];
      }
      m_iPins--;
      if (m_iPins == 0) {
        delete[] m_paStreams;
        m_paStreams = NULL;
      }
      IncrementPinVersion();
      return S_OK;
    }
  }
  return S_FALSE;
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = NULL;
  CheckPointer(Id, E_POINTER);
  // Only a plain positive decimal number names a pin.
  int n = 0;
  const WCHAR* p = Id;
  if (*p == L'\0') {
    return VFW_E_NOT_FOUND;
  }
  for (; *p != L'\0'; p++) {
    // The limit is tested before the multiplication, so n stays at or below 1000009 and cannot
    // overflow. "0" passes this loop but becomes index -1, which GetPin rejects.
    if (*p < L'0' || *p > L'9' || n > 100000) {
      return VFW_E_NOT_FOUND;
    }
    n = n * 10 + (*p - L'0');
  }
  // Held over lookup and AddRef so that the pin cannot leave the array in between; GetPin enters
  // the same lock again, which a critical section allows its owner.
  CAutoLock lock(&m_cStateLock);
  CBasePin* pPin = GetPin(n - 1);
  if (pPin == NULL) {
    return VFW_E_NOT_FOUND;
  }
  *ppPin = pPin;
  pPin->AddRef();
  return S_OK;
}

int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++) {
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) {
      return i;
    }
  }
  return -1;
}

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CAMThread(phr),
      CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName),
      m_pFilter(pms) {
  HRESULT hr = m_pFilter->AddPin(this);
  if (FAILED(hr) && phr != NULL && SUCCEEDED(*phr)) {
    *phr = hr;
  }
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) {
    return S_FALSE;
  }
  if (!IsConnected()) {
    return S_OK;
  }
  // The allocator is committed before the thread exists, because the loop asks for buffers as soon
  // as CMD_PAUSE is answered.
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) {
    return hr;
  }
  if (!Create()) {
    CBaseOutputPin::Inactive();
    return E_FAIL;
  }
  hr = Init();
  if (FAILED(hr)) {
    // The thread ends after a failed start; collect it.
    Close();
    CBaseOutputPin::Inactive();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) {
    return S_OK;
  }
  // Decommitting first frees a worker that waits in GetDeliveryBuffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) {
    return hr;
  }
  if (ThreadExists()) {
    // A worker in its loop leaves CMD_STOP pending for ThreadProc to answer; one whose loop
    // already ended is waiting in ThreadProc and answers it there.
    hr = Stop();
    HRESULT hrExit = Exit();
    // The thread is collected even when it failed to answer.
    Close();
    if (FAILED(hr)) {
      return hr;
    }
    if (FAILED(hrExit)) {
      return hrExit;
    }
  }
  return S_OK;
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  int n = m_pFilter->FindPinNumber(static_cast<IPin*>(this)) + 1;
  if (n < 1) {
    return VFW_E_NOT_FOUND;
  }
  WCHAR sz[16];
  swprintf(sz, 16, L"%d", n);
  return AMGetWideString(sz, Id);
}

DWORD CSourceStream::ThreadProc() {
  Command com;
  do {
    com = GetRequest();
    if (com != CMD_INIT) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (com != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    // Cleanup comes before the reply, so it is complete when Init returns the failure to Active.
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);

  Command cmd;
  do {
    cmd = GetRequest();
    switch (cmd) {
      case CMD_EXIT:
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        // Answered before the loop starts, since Pause would otherwise block for as long as
        // samples flow.
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (cmd != CMD_EXIT);

  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  Command com;
  do {
    while (!CheckRequest(&com)) {
      IMediaSample* pSample = NULL;
      HRESULT hr = GetDeliveryBuffer(&pSample, NULL, NULL, 0);
      if (FAILED(hr)) {
        // Decommitted: a stop is on its way.
        Sleep(1);
        // Back to CheckRequest, which finds the stop; the sleep keeps the retries from spinning.
        continue;
      }
      hr = FillBuffer(pSample);
      if (hr == S_OK) {
        hr = Deliver(pSample);
        pSample->Release();
        // S_FALSE from downstream ends the loop just like an error, without an end of stream; a
        // later CMD_RUN or CMD_PAUSE enters it again.
        if (hr != S_OK) {
          // Downstream refused or stopped: wait for the next command.
          return S_OK;
        }
      } else if (hr == S_FALSE) {
        pSample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        pSample->Release();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        DeliverEndOfStream();
        return hr;
      }
    }
    // A command is pending: answer pause and run here, leave stop to ThreadProc.
    if (com == CMD_RUN || com == CMD_PAUSE) {
      Reply(S_OK);
    } else if (com != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (com != CMD_STOP);
  return S_FALSE;
}

// The one-argument GetMediaType fails unless overridden, so a pin that offers several types
// overrides this method and the positional overload instead.
HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mt;
  HRESULT hr = GetMediaType(&mt);
  if (FAILED(hr)) {
    return hr;
  }
  return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) {
    return E_INVALIDARG;
  }
  if (iPosition > 0) {
    // This is a success code, so callers have to compare with S_OK to see that no type was filled
    // in.
    return VFW_S_NO_MORE_ITEMS;
  }
  return GetMediaType(pMediaType);
}
