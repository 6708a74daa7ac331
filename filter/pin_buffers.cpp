// The pin's buffers: the size of one frame, how many frames a pool holds, the allocator
// request of a connection and the suggestion an application makes for it
// (IAMBufferNegotiation).

#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/pin_format.h"

DWORD CVidStream::FrameBytes() const {
  const DWORD frame = VideoFrameBytes(m_mt);
  const DWORD sample = m_mt.GetSampleSize();
  return frame > sample ? frame : sample;
}

HRESULT CVidStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  const LONG frame = static_cast<LONG>(FrameBytes());
  pRequest->cBuffers = m_SuggestedProps.cBuffers > 0 ? m_SuggestedProps.cBuffers
                                                     : BuffersFor(static_cast<DWORD>(frame));
  pRequest->cbBuffer = m_SuggestedProps.cbBuffer > 0 ? m_SuggestedProps.cbBuffer : frame;
  if (m_SuggestedProps.cbAlign > 0) pRequest->cbAlign = m_SuggestedProps.cbAlign;
  if (m_SuggestedProps.cbPrefix > 0) pRequest->cbPrefix = m_SuggestedProps.cbPrefix;

  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  m_ActualProps = actual;
  return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : hr;
}

// IAMBufferNegotiation: a suggestion for the next connection.
STDMETHODIMP CVidStream::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) {
  CheckPointer(pprop, E_POINTER);
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  m_SuggestedProps = *pprop;
  return S_OK;
}

STDMETHODIMP CVidStream::GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) {
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  if (!IsConnected()) return E_UNEXPECTED;
  CheckPointer(pprop, E_POINTER);
  *pprop = m_ActualProps;
  return S_OK;
}
