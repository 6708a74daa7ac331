/*
 * Carries out the sending side of a pin connection. CheckConnect obtains the peer's IMemInputPin,
 * CompleteConnect settles an allocator with it through DecideAllocator, and BreakConnect gives
 * both up. Between Active and Inactive the allocator is committed, and samples go from
 * GetDeliveryBuffer through Deliver to the peer. Samples travel over m_pInputPin, while end of
 * stream, flushes and new segments go over m_Connected.
 */
#include "dshow/outputpin.h"

#include <new>

#include "dshow/allocator.h"

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT),
      m_pAllocator(NULL),
      m_pInputPin(NULL) {}

// Relies on an earlier CheckConnect to have set m_pInputPin; with NULL there, DecideAllocator
// answers E_POINTER.
HRESULT CBaseOutputPin::CompleteConnect(IPin* pReceivePin) {
  (void)pReceivePin;
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) {
    return hr;
  }
  // The query below overwrites the pointer, so an interface kept from an earlier call is released
  // first or its reference would be lost.
  if (m_pInputPin != NULL) {
    m_pInputPin->Release();
    m_pInputPin = NULL;
  }
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr)) {
    m_pInputPin = NULL;
    return VFW_E_NO_TRANSPORT;
  }
  return S_OK;
}

// Also runs after a failed connection attempt, when either pointer may still be NULL. Clearing
// them lets a repeated call find nothing to do.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != NULL) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
  if (m_pInputPin != NULL) {
    m_pInputPin->Release();
    m_pInputPin = NULL;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  CheckPointer(pPin, E_POINTER);
  CheckPointer(ppAlloc, E_POINTER);
  *ppAlloc = NULL;

  ALLOCATOR_PROPERTIES prop;
  // The result of GetAllocatorRequirements is not examined: if the peer writes nothing, the zeros
  // stand and only the alignment is raised, from 0 to 1.
  ZeroMemory(&prop, sizeof(prop));
  pPin->GetAllocatorRequirements(&prop);
  if (prop.cbAlign == 0) {
    prop.cbAlign = 1;
  }
  // The peer's allocator is kept only if obtaining it, sizing it and notifying the peer all
  // succeed. A failure here is not reported, since hr is overwritten by the second attempt.
  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc != NULL) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) {
        return S_OK;
      }
    }
  }
  if (*ppAlloc != NULL) {
    (*ppAlloc)->Release();
    *ppAlloc = NULL;
  }

  // The peer's allocator did not serve: offer our own.
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    // DecideBufferSize receives a writable pointer and may have changed the requirements in the
    // first attempt, so they are fetched again.
    ZeroMemory(&prop, sizeof(prop));
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0) {
      prop.cbAlign = 1;
    }
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) {
        return S_OK;
      }
    }
  }
  if (*ppAlloc != NULL) {
    (*ppAlloc)->Release();
    *ppAlloc = NULL;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  CheckPointer(ppAlloc, E_POINTER);
  *ppAlloc = NULL;
  HRESULT hr = S_OK;
  CMemAllocator* pAlloc = new (std::nothrow) CMemAllocator(L"Output pin allocator", NULL, &hr);
  if (pAlloc == NULL) {
    return E_OUTOFMEMORY;
  }
  // No interface has been handed out yet, so the object is deleted directly instead of being
  // released.
  if (FAILED(hr)) {
    delete pAlloc;
    return hr;
  }
  return pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppSample, E_POINTER);
  *ppSample = NULL;
  if (m_pAllocator == NULL) {
    return VFW_E_NO_ALLOCATOR;
  }
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  if (m_pInputPin == NULL) {
    return VFW_E_NOT_CONNECTED;
  }
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_Connected == NULL) {
    return VFW_E_NOT_CONNECTED;
  }
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_Connected == NULL) {
    return VFW_E_NOT_CONNECTED;
  }
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_Connected == NULL) {
    return VFW_E_NOT_CONNECTED;
  }
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
  if (m_Connected == NULL) {
    return VFW_E_NOT_CONNECTED;
  }
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == NULL) {
    return VFW_E_NO_ALLOCATOR;
  }
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  // Cleared ahead of the allocator test, so the flag is reset even when VFW_E_NO_ALLOCATOR is
  // returned.
  m_bRunTimeError = false;
  if (m_pAllocator == NULL) {
    return VFW_E_NO_ALLOCATOR;
  }
  return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }
