/*
 * Builds a push source whose frames are filled with their own number, and a sink that records what
 * arrives. DecideBufferSize settles the buffers; then the stream's thread restarts the numbering
 * in OnThreadCreate and calls FillBuffer until the frame limit is met. Samples reach
 * CTestInputPin::Receive, which lets the base class judge them before it updates the sink's
 * counters and list of times. Media types, limits and forced errors are read from public fields of
 * the stream and sink, so a test steers a run by setting them beforehand. Both Create functions
 * return a filter with one reference, which the caller must release.
 */
#include "tests/dshow/test_filters.h"

#include <initguid.h>

#include <cstring>
#include <new>

DEFINE_GUID(CLSID_CorvaTestSource, 0x6a1f3c52, 0x9b0e, 0x4d47, 0x8e, 0x2c, 0x5d, 0x1b, 0x7a, 0x93,
            0x0f, 0x11);
DEFINE_GUID(CLSID_CorvaTestSink, 0x6a1f3c53, 0x9b0e, 0x4d47, 0x8e, 0x2c, 0x5d, 0x1b, 0x7a, 0x93,
            0x0f, 0x11);

void MakeVideoType(CMediaType* pmt, LONG width, LONG height, WORD bits, int fps) {
  pmt->InitMediaType();
  VIDEOINFOHEADER* pvi =
      reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  ZeroMemory(pvi, sizeof(VIDEOINFOHEADER));
  pvi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  pvi->bmiHeader.biWidth = width;
  pvi->bmiHeader.biHeight = height;
  pvi->bmiHeader.biPlanes = 1;
  pvi->bmiHeader.biBitCount = bits;
  pvi->bmiHeader.biCompression = BI_RGB;
  // Rows are padded to a multiple of 4 bytes. A width of 10 at 24 bits gives 240 bits, rounded up
  // to 256, or 32 bytes a row; 64 by 48 at 24 bits needs no padding and gives 192 * 48 = 9216.
  pvi->bmiHeader.biSizeImage = ((width * bits + 31) & ~31) / 8 * height;
  if (fps > 0) {
    // In units of 100 ns: 25 frames a second give 400000, and 30 give 333333, rounded down.
    pvi->AvgTimePerFrame = 10000000 / fps;
  }
  pmt->SetType(&MEDIATYPE_Video);
  // Derived from the header, so the bit depth and compression must be filled in first.
  GUID subtype = GetBitmapSubtype(&pvi->bmiHeader);
  pmt->SetSubtype(&subtype);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetSampleSize(pvi->bmiHeader.biSizeImage);
  pmt->SetTemporalCompression(FALSE);
}

CTestStream::CTestStream(HRESULT* phr, CTestSource* pFilter, LPCWSTR pName)
    : CSourceStream(L"Test stream", phr, pFilter, pName) {
  CMediaType mt;
  MakeVideoType(&mt, 64, 48, 24);
  m_types.push_back(mt);
}

CTestStream::~CTestStream() {}

HRESULT CTestStream::FillBuffer(IMediaSample* pSample) {
  // With a limit of 3, frames 0, 1 and 2 are sent and the fourth call ends the stream. m_cFilled
  // is not reset in OnThreadCreate as m_llFrame is, so the limit counts frames across restarts.
  if (m_lEndAfter >= 0 && m_cFilled >= m_lEndAfter) {
    return S_FALSE;
  }
  if (m_dwSleepMs != 0) {
    Sleep(m_dwSleepMs);
  }
  BYTE* p = nullptr;
  HRESULT hr = pSample->GetPointer(&p);
  if (FAILED(hr)) {
    return hr;
  }
  LONG cb = pSample->GetSize();
  LONG cbFrame = static_cast<LONG>(m_mt.GetSampleSize());
  // Without a usable frame size the whole buffer is filled.
  if (cbFrame == 0 || cbFrame > cb) {
    cbFrame = cb;
  }
  // The low byte of the frame number, so the pattern repeats every 256 frames.
  std::memset(p, static_cast<int>(m_llFrame & 0xFF), static_cast<size_t>(cbFrame));
  pSample->SetActualDataLength(cbFrame);
  if (m_rtFrame > 0) {
    // At the default interval of 100000 (10 ms), frame 3 runs from 300000 to 400000.
    REFERENCE_TIME rtStart = m_llFrame * m_rtFrame;
    REFERENCE_TIME rtEnd = rtStart + m_rtFrame;
    pSample->SetTime(&rtStart, &rtEnd);
  }
  LONGLONG llStart = m_llFrame;
  LONGLONG llEnd = m_llFrame + 1;
  pSample->SetMediaTime(&llStart, &llEnd);
  pSample->SetSyncPoint(TRUE);
  m_llFrame++;
  m_cFilled++;
  return S_OK;
}

HRESULT CTestStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  // Raises the downstream request where it is too small but never lowers it: 2 buffers of 20000
  // bytes become 4 of 20000 for a 9216-byte frame.
  pRequest->cBuffers = pRequest->cBuffers > 4 ? pRequest->cBuffers : 4;
  LONG cb = static_cast<LONG>(m_mt.GetSampleSize());
  pRequest->cbBuffer = cb > pRequest->cbBuffer ? cb : pRequest->cbBuffer;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) {
    return hr;
  }
  // Stored before the size is checked, so a test can read the grant even when this call fails.
  m_Granted = actual;
  return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTestStream::CheckMediaType(const CMediaType* pmt) {
  for (const CMediaType& mt : m_types) {
    // The comparison includes the format block, so a type that differs just in frame rate is
    // refused.
    if (mt == *pmt) {
      return S_OK;
    }
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestStream::GetMediaType(int iPosition, CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) {
    return E_INVALIDARG;
  }
  if (iPosition >= static_cast<int>(m_types.size())) {
    // A success code, so callers must compare with S_OK to know that a type was delivered.
    return VFW_S_NO_MORE_ITEMS;
  }
  return pmt->Set(m_types[static_cast<size_t>(iPosition)]);
}

HRESULT CTestStream::OnThreadCreate() {
  m_cThreadCreate++;
  m_llFrame = 0;
  return m_hrThreadCreate;
}

HRESULT CTestStream::OnThreadDestroy() {
  m_cThreadDestroy++;
  return S_OK;
}

HRESULT CTestStream::OnThreadStartPlay() {
  m_cStartPlay++;
  return S_OK;
}

CTestSource::CTestSource(HRESULT* phr)
    : CSource(L"Test source", nullptr, CLSID_CorvaTestSource, phr) {}

CTestSource* CTestSource::Create(int nPins) {
  HRESULT hr = S_OK;
  CTestSource* p = new CTestSource(&hr);
  for (int i = 0; i < nPins; i++) {
    WCHAR name[16];
    swprintf(name, 16, L"Out%d", i + 1);
    // The pointer is not kept here: the stream's base constructor adds the pin to the source,
    // which owns it from then on.
    new CTestStream(&hr, p, name);
  }
  // A new filter starts with a count of 0; this reference is the caller's.
  p->AddRef();
  return p;
}

CTestInputPin::CTestInputPin(CTestSink* pSink, HRESULT* phr)
    : CBaseInputPin(L"Test input", pSink, &pSink->m_csFilter, phr, L"In"), m_pSink(pSink) {}

HRESULT CTestInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (!IsEqualGUID(m_pSink->m_AcceptSubtype, GUID_NULL) &&
      !IsEqualGUID(*pmt->Subtype(), m_pSink->m_AcceptSubtype)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CTestInputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) {
    return E_INVALIDARG;
  }
  if (iPosition >= static_cast<int>(m_pSink->m_types.size())) {
    return VFW_S_NO_MORE_ITEMS;
  }
  return pmt->Set(m_pSink->m_types[static_cast<size_t>(iPosition)]);
}

STDMETHODIMP CTestInputPin::Receive(IMediaSample* pSample) {
  // Catches samples that still arrive after DropConnection has broken this side alone.
  if (!IsConnected()) {
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Also covers S_FALSE, the base class's answer during a flush; such a sample is not counted.
  if (hr != S_OK) {
    return hr;
  }
  REFERENCE_TIME rtStart = 0;
  REFERENCE_TIME rtEnd = 0;
  // A sample without a time is counted but adds nothing to m_times, so the list can be shorter
  // than the count.
  if (SUCCEEDED(pSample->GetTime(&rtStart, &rtEnd))) {
    CAutoLock lock(&m_pSink->m_csTimes);
    m_pSink->m_times.push_back(rtStart);
  }
  m_pSink->m_cReceived++;
  return m_pSink->m_hrReceive;
}

STDMETHODIMP CTestInputPin::EndOfStream() {
  m_pSink->m_cEndOfStream++;
  return S_OK;
}

STDMETHODIMP CTestInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  if (m_pSink->m_Requirements.cBuffers <= 0) {
    // Tells the upstream pin that the sink has no wishes about buffers.
    return E_NOTIMPL;
  }
  *pProps = m_pSink->m_Requirements;
  return S_OK;
}

STDMETHODIMP CTestInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (m_pSink->m_bNoAllocator) {
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  return CBaseInputPin::GetAllocator(ppAllocator);
}

CTestSink::CTestSink(HRESULT* phr)
    : CBaseFilter(L"Test sink", nullptr, &m_csFilter, CLSID_CorvaTestSink, phr), m_pPin(nullptr) {
  // Created in the body, when m_csFilter exists, because the pin shares that lock. The sink owns
  // the pin and deletes it in its destructor.
  m_pPin = new CTestInputPin(this, phr);
}

CTestSink::~CTestSink() { delete m_pPin; }

CTestSink* CTestSink::Create() {
  HRESULT hr = S_OK;
  CTestSink* p = new CTestSink(&hr);
  p->AddRef();
  return p;
}
