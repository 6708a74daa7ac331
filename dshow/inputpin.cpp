/*
 * Implements the receiving end of a connection: it agrees on an allocator, admits or refuses
 * samples and handles flushing. Receive first asks CheckStreaming, then fills m_SampleProps from
 * the sample and tests a changed media type before a derived class handles the data. m_bFlushing
 * and m_bRunTimeError gate the flow; EndFlush and Inactive clear both. The pin holds one reference
 * on its allocator, which is given up when it is replaced, on disconnect or in the destructor.
 */
#include "dshow/inputpin.h"

#include <new>

#include "dshow/allocator.h"

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(NULL),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {
  ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator != NULL) {
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMemInputPin)) {
    return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  }
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  *ppAllocator = NULL;
  CAutoLock lock(m_pLock);
  if (m_pAllocator == NULL) {
    HRESULT hr = S_OK;
    CMemAllocator* pAlloc = new (std::nothrow) CMemAllocator(L"Input pin allocator", NULL, &hr);
    if (pAlloc == NULL) {
      return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
      delete pAlloc;
      return hr;
    }
    // The query stores the pin's own reference in m_pAllocator, so later calls offer the same
    // allocator.
    hr = pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator,
                                             reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) {
      return hr;
    }
  }
  *ppAllocator = m_pAllocator;
  // This second reference belongs to the caller.
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  // Referencing the new allocator first matters when it is the one already held: releasing first
  // could destroy it.
  pAllocator->AddRef();
  if (m_pAllocator != NULL) {
    m_pAllocator->Release();
  }
  m_pAllocator = pAllocator;
  m_bReadOnly = static_cast<BYTE>(bReadOnly ? TRUE : FALSE);
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  (void)pProps;
  return E_NOTIMPL;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  HRESULT hr = CheckStreaming();
  // Compared with S_OK rather than tested with FAILED, because S_FALSE during a flush must also
  // turn the sample away.
  if (hr != S_OK) {
    return hr;
  }
  // Types that IMediaSample2 reports belong to the sample; ours we free.
  bool bOwnType = false;
  IMediaSample2* pSample2 = NULL;
  // Held to the end: the type it reports lives in the sample.
  if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2)))) {
    // One call fetches times, flags, buffer and type together; the other branch collects the same
    // fields one by one.
    hr = pSample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
    if (FAILED(hr)) {
      pSample2->Release();
      return hr;
    }
  } else {
    pSample2 = NULL;
    ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
    m_SampleProps.cbData = sizeof(m_SampleProps);
    hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    if (SUCCEEDED(hr)) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      // GetTime also succeeds with VFW_S_NO_STOP_TIME when only the start is known, so the stop
      // time is marked valid for S_OK alone.
      if (hr == S_OK) {
        m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
      }
    }
    if (pSample->IsSyncPoint() == S_OK) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    }
    if (pSample->IsPreroll() == S_OK) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    }
    if (pSample->IsDiscontinuity() == S_OK) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    }
    AM_MEDIA_TYPE* pmt = NULL;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt != NULL) {
      m_SampleProps.pMediaType = pmt;
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      bOwnType = true;
    }
    m_SampleProps.lActual = pSample->GetActualDataLength();
    m_SampleProps.cbBuffer = pSample->GetSize();
    pSample->GetPointer(&m_SampleProps.pbBuffer);
  }

  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    BOOL bAccepted = FALSE;
    if (m_SampleProps.pMediaType != NULL) {
      HRESULT hrCopy = S_OK;
      // The check runs on a copy, so the verdict no longer depends on the original type, which may
      // be freed right after.
      CMediaType mt(*m_SampleProps.pMediaType, &hrCopy);
      bAccepted = SUCCEEDED(hrCopy) && CheckMediaType(&mt) == S_OK;
      if (bOwnType) {
        DeleteMediaType(m_SampleProps.pMediaType);
      }
      // The pointer would dangle once the type is freed or the sample released. The type-changed
      // flag stays set, so later code must not expect a type with it.
      m_SampleProps.pMediaType = NULL;
    }
    if (!bAccepted) {
      if (pSample2 != NULL) {
        pSample2->Release();
      }
      // A type we cannot take ends the stream.
      m_bRunTimeError = true;
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  if (pSample2 != NULL) {
    pSample2->Release();
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples,
                                            long* nSamplesProcessed) {
  CheckPointer(pSamples, E_POINTER);
  CheckPointer(nSamplesProcessed, E_POINTER);
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  // The processed count doubles as the index. If the third of 5 samples is refused, the count
  // stays at 2 and that sample's result is returned. With no samples the result is S_OK.
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) {
      break;
    }
    (*nSamplesProcessed)++;
  }
  return hr;
}

// S_OK tells the upstream pin that Receive may block.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBaseInputPin::CheckStreaming() {
  // The order decides which answer wins: a stopped pin reports the wrong state even while
  // flushing, and a flush hides an earlier runtime error.
  if (IsStopped()) {
    return VFW_E_WRONG_STATE;
  }
  if (m_bFlushing) {
    return S_FALSE;
  }
  if (m_bRunTimeError) {
    return VFW_E_RUNTIME_ERROR;
  }
  return S_OK;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
  // An explicitly set sink takes precedence; otherwise the connected pin is asked for
  // IQualityControl. With neither, the result is VFW_E_NOT_FOUND.
  if (m_pQSink != NULL) {
    return m_pQSink->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
  }
  if (m_Connected == NULL) {
    return VFW_E_NOT_FOUND;
  }
  IQualityControl* pIQC = NULL;
  HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pIQC));
  if (FAILED(hr) || pIQC == NULL) {
    return VFW_E_NOT_FOUND;
  }
  hr = pIQC->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
  pIQC->Release();
  return hr;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* pSender, Quality q) {
  (void)pSender;
  return PassNotify(q);
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator != NULL) {
    // Decommit comes before Release because the pointer may not be used once the pin's reference
    // is gone.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // Both flags are reset before the allocator check, so they are cleared even when the call
  // returns VFW_E_NO_ALLOCATOR.
  m_bRunTimeError = false;
  m_bFlushing = FALSE;
  if (m_pAllocator == NULL) {
    return VFW_E_NO_ALLOCATOR;
  }
  return m_pAllocator->Decommit();
}
