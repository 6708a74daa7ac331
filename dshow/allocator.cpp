/*
 * Hands out reusable media samples from a fixed pool and takes them back by reference count.
 * SetProperties records the sizes, Commit builds the pool through the virtual Alloc, GetBuffer
 * pops a sample off the free list, and the sample's last Release resets it and pushes it back
 * through ReleaseBuffer. The free list and the commit state are shared between threads under
 * m_Lock, and a semaphore wakes callers that found the list empty. Decommit frees the pool at once
 * or leaves that to the return of the last sample. The fields of a sample have no lock of their
 * own.
 */
#include "dshow/allocator.h"

#include <cstddef>
#include <new>

#include "dshow/mediatype.h"

CMediaSample::CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer,
                           LONG length)
    : m_dwFlags(0),
      m_dwTypeSpecificFlags(0),
      m_pBuffer(pBuffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(pAllocator),
      m_pNext(NULL),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_pMediaType(NULL),
      m_dwStreamId(AM_STREAM_MEDIA),
      m_bOutstanding(FALSE),
      m_cRef(0) {
  (void)pName;
  // An earlier failure in *phr is kept; only a success code is overwritten.
  if (length < 0 && phr != NULL && SUCCEEDED(*phr)) {
    *phr = E_INVALIDARG;
  }
}

// Frees the attached type only. The data memory belongs to the allocator's pool or to whoever
// called SetPointer.
CMediaSample::~CMediaSample() {
  if (m_pMediaType != NULL) {
    DeleteMediaType(m_pMediaType);
  }
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMediaSample) || IsEqualIID(riid, IID_IUnknown)) {
    return GetInterface(static_cast<IMediaSample*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IMediaSample2)) {
    return GetInterface(static_cast<IMediaSample2*>(this), ppv);
  }
  *ppv = NULL;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

// The count reaching zero never deletes the sample here; it only sends an outstanding one back to
// its allocator.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG lRef = InterlockedDecrement(&m_cRef);
  if (lRef == 0) {
    // A sample that no allocator handed out (a scratch sample of the caller's) keeps its
    // state through a reference cycle.
    if (m_bOutstanding && m_pAllocator != NULL) {
      // Must come before ReleaseBuffer: once the sample is on the free list another thread may
      // already be filling it.
      ResetForReuse();
      // May delete this sample (and the allocator): touch nothing afterwards.
      m_pAllocator->ReleaseBuffer(this);
    }
    return 0;
  }
  return static_cast<ULONG>(lRef);
}

// Clearing m_dwFlags also invalidates the stream and media times, so their stale values can stay
// in the fields. The data length is not touched here; GetBuffer sets it again.
void CMediaSample::ResetForReuse() {
  if (m_pMediaType != NULL) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = NULL;
  }
  m_dwFlags = 0;
  m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;
}

// Attaches memory without taking ownership, and counts all of it as valid data. NULL is accepted
// only with a length of zero.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0 || (ptr == NULL && cBytes != 0)) {
    return E_INVALIDARG;
  }
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_TimeValid)) {
    return VFW_E_SAMPLE_TIME_NOT_SET;
  }
  *pTimeStart = m_Start;
  // With no stop time the end is made up as one unit after the start: a start of 400000 yields
  // 400001, and the return code tells the caller so.
  if (!(m_dwFlags & Sample_StopValid)) {
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_End;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == NULL) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= Sample_TimeValid;
  if (pTimeEnd != NULL) {
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
  } else {
    // Drops a stop time left from an earlier call, which would otherwise be paired with the new
    // start.
    m_dwFlags &= ~Sample_StopValid;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint) {
    m_dwFlags |= Sample_SyncPoint;
  } else {
    m_dwFlags &= ~Sample_SyncPoint;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll) {
    m_dwFlags |= Sample_Preroll;
  } else {
    m_dwFlags &= ~Sample_Preroll;
  }
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual) {
  if (lActual < 0 || lActual > m_cbBuffer) {
    return VFW_E_BUFFER_OVERFLOW;
  }
  m_lActual = lActual;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  CheckPointer(ppMediaType, E_POINTER);
  *ppMediaType = NULL;
  // Sample_TypeChanged and a non-NULL m_pMediaType go together; SetMediaType, SetProperties and
  // ResetForReuse keep them in step.
  if (!(m_dwFlags & Sample_TypeChanged) || m_pMediaType == NULL) {
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType != NULL ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType != NULL) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = NULL;
  }
  if (pMediaType == NULL) {
    m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
  }
  m_pMediaType = CreateMediaType(pMediaType);
  // After a failure the sample carries no type at all, and the flag has to say the same.
  if (m_pMediaType == NULL) {
    m_dwFlags &= ~Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
  return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  if (bDiscontinuity) {
    m_dwFlags |= Sample_Discontinuity;
  } else {
    m_dwFlags &= ~Sample_Discontinuity;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_MediaTimeValid)) {
    return VFW_E_MEDIA_TIME_NOT_SET;
  }
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == NULL) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  // Checked before anything is stored, so a missing end leaves the previous media times intact.
  CheckPointer(pTimeEnd, E_POINTER);
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

// Fills a complete structure and copies out its first cbProperties bytes, so a caller may ask for
// just the leading fields. cbData reports the size asked for, not the full size.
STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) {
    return S_OK;
  }
  CheckPointer(pbProperties, E_POINTER);
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) {
    return E_INVALIDARG;
  }
  AM_SAMPLE2_PROPERTIES props;
  props.cbData = cbProperties;
  props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  // Our flag bits are the AM_SAMPLE_ ones.
  props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
  props.lActual = m_lActual;
  props.tStart = m_Start;
  props.tStop = m_End;
  props.dwStreamId = m_dwStreamId;
  // This is the sample's own type, not a copy: the caller must not free it, and it lasts only
  // until the type is replaced or the sample is reset.
  props.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : NULL;
  props.pbBuffer = m_pBuffer;
  props.cbBuffer = m_cbBuffer;
  CopyMemory(pbProperties, &props, cbProperties);
  return S_OK;
}

// Applies only the fields that lie wholly within cbProperties. The buffer pointer and size in the
// structure are ignored; SetPointer changes those.
STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (cbProperties == 0) {
    return S_OK;
  }
  CheckPointer(pbProperties, E_POINTER);
  // The lower bound guarantees that cbData, the first field, was really supplied before it is
  // compared below.
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES) || cbProperties < sizeof(DWORD)) {
    return E_INVALIDARG;
  }
  AM_SAMPLE2_PROPERTIES props;
  ZeroMemory(&props, sizeof(props));
  CopyMemory(&props, pbProperties, cbProperties);
  if (props.cbData != cbProperties) {
    return E_INVALIDARG;
  }
  // Tells whether a field was supplied in full. With cbProperties 16, lActual at offset 12 fits
  // (12 + 4 = 16), but tStop at offset 24 does not, so the times stay as they are.
  auto has = [cbProperties](size_t offset, size_t size) { return offset + size <= cbProperties; };
  const size_t kFlags = offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
  const size_t kActual = offsetof(AM_SAMPLE2_PROPERTIES, lActual);
  const size_t kStop = offsetof(AM_SAMPLE2_PROPERTIES, tStop);
  const size_t kStream = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
  const size_t kType = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
  // The length check and the type change, the steps that can fail, run before the other fields are
  // written.
  if (has(kActual, sizeof(LONG)) && (props.lActual < 0 || props.lActual > m_cbBuffer)) {
    return VFW_E_BUFFER_OVERFLOW;
  }
  if (has(kType, sizeof(AM_MEDIA_TYPE*)) && (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
    HRESULT hr = SetMediaType(props.pMediaType);
    if (FAILED(hr)) {
      return hr;
    }
  }
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD))) {
    m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
  }
  if (has(kFlags, sizeof(DWORD))) {
    // The media time bit is not exchanged through this structure, and the type bit was settled by
    // SetMediaType above, so both keep their current state. For example, current flags 0x28 and
    // incoming 0x11 give 0x39; if the structure reaches pMediaType, the call below then drops the
    // type and leaves 0x31.
    DWORD dwKeep = m_dwFlags & (Sample_MediaTimeValid | Sample_TypeChanged);
    m_dwFlags = (props.dwSampleFlags & ~(Sample_MediaTimeValid | Sample_TypeChanged)) | dwKeep;
    if (!(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && has(kType, sizeof(AM_MEDIA_TYPE*))) {
      SetMediaType(NULL);
    }
  }
  if (has(kActual, sizeof(LONG))) {
    m_lActual = props.lActual;
  }
  // tStop follows tStart, so its presence implies both; a structure ending after tStart changes
  // neither.
  if (has(kStop, sizeof(REFERENCE_TIME))) {
    m_Start = props.tStart;
    m_End = props.tStop;
  }
  if (has(kStream, sizeof(DWORD))) {
    m_dwStreamId = props.dwStreamId;
  }
  return S_OK;
}

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent,
                               BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk),
      m_pFree(NULL),
      m_lFree(0),
      m_hSem(NULL),
      m_lWaiting(0),
      m_lCount(0),
      m_lAllocated(0),
      m_lSize(0),
      m_lAlignment(0),
      m_lPrefix(0),
      m_bChanged(FALSE),
      m_bCommitted(FALSE),
      m_bDecommitInProgress(FALSE) {
  (void)bEvent;
  (void)fEnableReleaseCallback;
  // Starts at zero because it is released only for callers registered in m_lWaiting, not for every
  // free sample.
  m_hSem = CreateSemaphoreW(NULL, 0, 0x7FFFFFFF, NULL);
  if (m_hSem == NULL && phr != NULL && SUCCEEDED(*phr)) {
    *phr = E_OUTOFMEMORY;
  }
}

CBaseAllocator::~CBaseAllocator() {
  if (m_hSem != NULL) {
    CloseHandle(m_hSem);
  }
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMemAllocator)) {
    return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  CAutoLock lock(&m_Lock);
  if (m_bCommitted) {
    return VFW_E_ALREADY_COMMITTED;
  }
  // Samples still out point into the old pool, so the sizes may not change until they are back.
  if (m_lAllocated != m_lFree) {
    return VFW_E_BUFFERS_OUTSTANDING;
  }
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 ||
      pRequest->cbAlign < 0) {
    return E_INVALIDARG;
  }
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  // Zero means no alignment wish and becomes 1, which keeps the rounding in Alloc valid.
  m_lAlignment = pRequest->cbAlign > 0 ? pRequest->cbAlign : 1;
  m_lPrefix = pRequest->cbPrefix;
  // Makes the next Alloc build a new pool instead of keeping an existing one.
  m_bChanged = TRUE;
  pActual->cBuffers = m_lCount;
  pActual->cbBuffer = m_lSize;
  pActual->cbAlign = m_lAlignment;
  pActual->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  CAutoLock lock(&m_Lock);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(&m_Lock);
  if (m_bCommitted) {
    return S_OK;
  }
  if (m_lCount <= 0 || m_lSize <= 0) {
    return VFW_E_SIZENOTSET;
  }
  // Cancels a pending free. Otherwise the last sample returning from the previous commit would
  // free the pool under the new one.
  m_bDecommitInProgress = FALSE;
  HRESULT hr = Alloc();
  if (FAILED(hr)) {
    return hr;
  }
  m_bCommitted = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  CAutoLock lock(&m_Lock);
  if (!m_bCommitted) {
    return S_OK;
  }
  // Cleared before the waiters are released, so that they see it when they get the lock.
  m_bCommitted = FALSE;
  if (m_lWaiting > 0) {
    // Waiters wake up, find the allocator decommitted and fail.
    ReleaseSemaphore(m_hSem, m_lWaiting, NULL);
    m_lWaiting = 0;
  }
  if (m_lFree == m_lAllocated) {
    Free();
  } else {
    // ReleaseBuffer does the freeing when the last sample arrives.
    m_bDecommitInProgress = TRUE;
  }
  return S_OK;
}

// Only validates the sizes; a derived class calls this first and then creates the samples.
HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) {
    return VFW_E_SIZENOTSET;
  }
  return S_OK;
}

// The time arguments are ignored. The sample comes back with one reference, owned by the caller,
// and with its length set to the whole buffer.
STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                       REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  (void)pStartTime;
  (void)pEndTime;
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = NULL;
  CMediaSample* pSample = NULL;
  // A wake-up is only a hint: another caller may have taken the sample first, or Decommit may have
  // run, so the state is checked afresh on each pass.
  for (;;) {
    {
      CAutoLock lock(&m_Lock);
      if (!m_bCommitted) {
        return VFW_E_NOT_COMMITTED;
      }
      if (m_pFree != NULL) {
        pSample = m_pFree;
        m_pFree = pSample->m_pNext;
        pSample->m_pNext = NULL;
        m_lFree--;
        pSample->m_bOutstanding = TRUE;
        break;
      }
      if (dwFlags & AM_GBF_NOWAIT) {
        return VFW_E_TIMEOUT;
      }
      // Registered under the lock. A release that happens before the wait below is not lost, since
      // the semaphore keeps the count.
      m_lWaiting++;
    }
    // Waits outside the lock, which ReleaseBuffer needs in order to return a sample.
    WaitForSingleObject(m_hSem, INFINITE);
  }
  // Each sample out holds the allocator, so that it outlives its samples.
  AddRef();
  pSample->m_lActual = pSample->m_cbBuffer;
  pSample->m_cRef = 1;
  *ppBuffer = static_cast<IMediaSample*>(pSample);
  return S_OK;
}

// Normally reached from CMediaSample::Release. The inner scope ends the lock before the final
// Release, which may destroy the allocator together with m_Lock.
STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  CheckPointer(pBuffer, E_POINTER);
  // The cast is unchecked, so pBuffer has to be a CMediaSample.
  CMediaSample* pSample = static_cast<CMediaSample*>(pBuffer);
  {
    CAutoLock lock(&m_Lock);
    // Only our own samples that are out come back.
    if (pSample->m_pAllocator != this || !pSample->m_bOutstanding) {
      return E_INVALIDARG;
    }
    pSample->m_bOutstanding = FALSE;
    // Pushed at the head, so the sample returned last is handed out next.
    pSample->m_pNext = m_pFree;
    m_pFree = pSample;
    m_lFree++;
    if (m_lWaiting > 0) {
      // Counted down here rather than by the woken thread, so that two quick returns wake two
      // waiters.
      m_lWaiting--;
      ReleaseSemaphore(m_hSem, 1, NULL);
    }
    if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
      m_bDecommitInProgress = FALSE;
      Free();
    }
  }
  // Drops the reference that GetBuffer took for this sample.
  Release();
  return S_OK;
}

LONG CBaseAllocator::OutstandingCount() {
  CAutoLock lock(&m_Lock);
  return m_lAllocated - m_lFree;
}

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, FALSE), m_pBuffer(NULL) {}

// The pool is released here because Free is pure virtual in the base and can no longer be
// dispatched to this class from the base destructor. No sample can be out, as each one holds a
// reference.
CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

// The new object has a reference count of zero; the caller must take the first reference.
CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* p = new (std::nothrow) CMemAllocator(L"CMemAllocator", pUnk, phr);
  if (p == NULL && phr != NULL) {
    *phr = E_OUTOFMEMORY;
  }
  return p;
}

// Rounds the request to what Alloc can lay out, then lets the base class check the state and store
// it.
STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  LONG lAlign = pRequest->cbAlign > 0 ? pRequest->cbAlign : 1;
  // VirtualAlloc places the pool on a 64 KB boundary.
  if ((lAlign & (lAlign - 1)) != 0 || lAlign > 65536) {
    return VFW_E_BADALIGN;
  }
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
    return E_INVALIDARG;
  }
  // The data of every buffer starts on the alignment, after at least cbPrefix bytes.
  LONGLONG llSize =
      (static_cast<LONGLONG>(pRequest->cbBuffer) + lAlign - 1) & ~static_cast<LONGLONG>(lAlign - 1);
  // Rounds up to a multiple of the power of two lAlign: with 16, a prefix of 10 becomes 16 and a
  // size of 1000 becomes 1008.
  LONGLONG llPrefix =
      (static_cast<LONGLONG>(pRequest->cbPrefix) + lAlign - 1) & ~static_cast<LONGLONG>(lAlign - 1);
  // Keeps the whole pool within a LONG, which the stride and offset arithmetic in Alloc relies on.
  if ((llSize + llPrefix) * pRequest->cBuffers > 0x7FFFFFFF) {
    return E_OUTOFMEMORY;
  }
  // Works on a copy, so the caller's request stays unchanged. The prefix is passed on unrounded;
  // Alloc rounds it again.
  ALLOCATOR_PROPERTIES request = *pRequest;
  request.cbAlign = lAlign;
  request.cbBuffer = static_cast<LONG>(llSize);
  return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) {
    return hr;
  }
  // A commit that follows a decommit with samples still out finds the old pool in place and
  // carries on with it.
  if (m_pBuffer != NULL && !m_bChanged) {
    return S_OK;
  }
  if (m_lFree != m_lAllocated) {
    return VFW_E_BUFFERS_OUTSTANDING;
  }
  ReallyFree();
  // Each buffer is a rounded prefix followed by its data. With prefix 16 and size 1008 the stride
  // is 1024, and the data of sample 2 starts at 2 * 1024 + 16 = 2064, a multiple of 16.
  LONG lPrefix = (m_lPrefix + m_lAlignment - 1) & ~(m_lAlignment - 1);
  LONG lStride = lPrefix + m_lSize;
  m_pBuffer = static_cast<LPBYTE>(
      VirtualAlloc(NULL, static_cast<SIZE_T>(lStride) * m_lCount, MEM_COMMIT, PAGE_READWRITE));
  if (m_pBuffer == NULL) {
    return E_OUTOFMEMORY;
  }
  for (LONG i = 0; i < m_lCount; i++) {
    CMediaSample* pSample = new (std::nothrow)
        CMediaSample(L"Memory sample", this, &hr, m_pBuffer + i * lStride + lPrefix, m_lSize);
    if (pSample == NULL) {
      // The samples made so far are all on the free list, so this undoes the partial pool
      // completely.
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    pSample->m_pNext = m_pFree;
    m_pFree = pSample;
    m_lFree++;
    m_lAllocated++;
  }
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::Free() { ReallyFree(); }

// Deletes only what is on the free list, so all samples must be back before this runs. It may be
// called with no pool.
void CMemAllocator::ReallyFree() {
  while (m_pFree != NULL) {
    CMediaSample* pSample = m_pFree;
    m_pFree = pSample->m_pNext;
    delete pSample;
  }
  m_lFree = 0;
  m_lAllocated = 0;
  if (m_pBuffer != NULL) {
    VirtualFree(m_pBuffer, 0, MEM_RELEASE);
    m_pBuffer = NULL;
  }
}
