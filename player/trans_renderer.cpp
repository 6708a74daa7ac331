#include "player/trans_renderer.h"

#include "imaging/dib_stretch_win.h"
#include "sources/stream_imp.h"

#include <cstring>
#include <new>

// {8C0E3D92-6A7B-4F15-B2C4-71E9A5D03F68}
const CLSID CLSID_TransRenderer = {
    0x8c0e3d92, 0x6a7b, 0x4f15, {0xb2, 0xc4, 0x71, 0xe9, 0xa5, 0xd0, 0x3f, 0x68}};

namespace {

ULONGLONG ImageBytes(const BITMAPINFOHEADER& bih) {
  const LONGLONG h = bih.biHeight < 0 ? -static_cast<LONGLONG>(bih.biHeight) : bih.biHeight;
  return static_cast<ULONGLONG>(DibStride(bih.biWidth, bih.biBitCount)) * static_cast<ULONGLONG>(h);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CVideoInputPin

CVideoInputPin::CVideoInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pName)
    : CRendererInputPin(pRenderer, phr, pName) {
  InitializeCriticalSection(&m_csReceive);
}

CVideoInputPin::~CVideoInputPin() { DeleteCriticalSection(&m_csReceive); }

LONGLONG CVideoInputPin::SlotOf(REFERENCE_TIME rtEnd) {
  // end x 15 / 10^7 truncated toward zero, without the product overflowing for far times.
  return rtEnd / UNITS * 15 + rtEnd % UNITS * 15 / UNITS;
}

STDMETHODIMP CVideoInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  EnterCriticalSection(&m_csReceive);
  REFERENCE_TIME rtStart = 0, rtEnd = 0;
  const HRESULT hrTime = pSample->GetTime(&rtStart, &rtEnd);
  if (SUCCEEDED(hrTime)) {
    if (hrTime == VFW_S_NO_STOP_TIME) rtEnd = rtStart + 1;
    const LONGLONG slot = SlotOf(rtEnd);
    if (slot == m_llLastSlot) {
      LeaveCriticalSection(&m_csReceive);
      return S_OK;
    }
    m_llLastSlot = slot;
  }
  const HRESULT hr = CRendererInputPin::Receive(pSample);
  LeaveCriticalSection(&m_csReceive);
  return hr;
}

// ---------------------------------------------------------------------------------------
// CTransRenderer

CTransRenderer::CTransRenderer(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseVideoRenderer(CLSID_TransRenderer, pName, pUnk, phr) {}

CTransRenderer::~CTransRenderer() = default;

STDMETHODIMP CTransRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  return CBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CTransRenderer::GetPin(int n) {
  CAutoLock lock(&m_InterfaceLock);
  if (n != 0) return nullptr;
  if (!m_pInputPin) {
    HRESULT hr = S_OK;
    CVideoInputPin* pin = new (std::nothrow) CVideoInputPin(this, &hr, L"Video Input");
    if (pin && FAILED(hr)) {
      delete pin;
      pin = nullptr;
    }
    m_pInputPin = pin;
  }
  return m_pInputPin;
}

HRESULT CTransRenderer::BreakConnect() {
  m_mtInput.SetType(&GUID_NULL);
  return CBaseVideoRenderer::BreakConnect();
}

HRESULT CTransRenderer::SetMediaType(const CMediaType* pmt) {
  if (pmt) m_mtInput = *pmt;
  return CBaseVideoRenderer::SetMediaType(pmt);
}

HRESULT CTransRenderer::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (*pmt->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  // A format block too short for a VIDEOINFOHEADER cannot be read as one.
  if (*pmt->FormatType() != FORMAT_VideoInfo || !pmt->Format() ||
      pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (*pmt->Subtype() != MEDIASUBTYPE_RGB24) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& bih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
  if (bih.biHeight == 0 || bih.biWidth == 0) return E_FAIL;
  if (bih.biHeight < 0) return E_FAIL;
  return S_OK;
}

void CTransRenderer::SetCallback(void* pContext, SampleCallback pfnCallback) {
  m_pContext = pContext;
  m_pfnCallback = pfnCallback;
}

void CTransRenderer::ScaleFrame(const BITMAPINFOHEADER* pInHeader, const BYTE* pInBits,
                                const BITMAPINFOHEADER* pOutHeader, BYTE* pOutBits) {
  memset(pOutBits, 0, static_cast<size_t>(ImageBytes(*pOutHeader)));
  DibStretch(pOutHeader, pOutBits, 0, 0, kFrameWidth, kFrameHeight, pInHeader, pInBits, 0, 0,
             pInHeader->biWidth, pInHeader->biHeight);
}

HRESULT CTransRenderer::DoRenderSample(IMediaSample* pMediaSample) {
  BYTE* bits = nullptr;
  HRESULT hr = pMediaSample->GetPointer(&bits);
  if (FAILED(hr) || !bits) return FAILED(hr) ? hr : E_POINTER;
  if (!m_mtInput.Format() || m_mtInput.FormatLength() < sizeof(VIDEOINFOHEADER)) return E_FAIL;
  const BITMAPINFOHEADER& in =
      reinterpret_cast<const VIDEOINFOHEADER*>(m_mtInput.Format())->bmiHeader;
  BITMAPINFOHEADER out = in;
  out.biWidth = kFrameWidth;
  out.biHeight = kFrameHeight;
  out.biSizeImage = static_cast<DWORD>(DibStride(kFrameWidth, out.biBitCount)) * kFrameHeight;
  if (in.biCompression != BI_RGB) return E_FAIL;
  // The stretch reads the whole picture: a buffer shorter than the type says is not read.
  const LONG size = pMediaSample->GetSize();
  if (size < 0 || static_cast<ULONGLONG>(size) < ImageBytes(in)) return E_FAIL;
  BYTE* frame = new (std::nothrow) BYTE[out.biSizeImage];
  if (!frame) return S_OK;
  ScaleFrame(&in, bits, &out, frame);
  if (m_pfnCallback) m_pfnCallback(m_pContext, pMediaSample, frame);
  delete[] frame;
  return S_OK;
}
