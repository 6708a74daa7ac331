/*
 * Receives decoded video at the end of the graph, thins it and converts what is left into the
 * output picture. The pin's Receive drops a sample that falls into the same interval slot as the
 * one before; the base renderer schedules the others and calls DoRenderSample. That writes into a
 * buffer lent by the target or, when none is lent, into a frame kept here and passed to the sample
 * callback. SetMediaType must have described the input first, or pictures are refused. The output
 * settings are shared between threads under m_csOutput and copied before a conversion.
 */
#include "player/trans_renderer.h"

#include "imaging/fit_picture.h"

#include <cstring>
#include <new>

using corva::imaging::ConstPicture;
using corva::imaging::ConvertPicture;
using corva::imaging::LayoutPicture;
using corva::imaging::Picture;
using corva::imaging::PixelFormat;

// {8C0E3D92-6A7B-4F15-B2C4-71E9A5D03F68}
const CLSID CLSID_TransRenderer = {
    0x8c0e3d92, 0x6a7b, 0x4f15, {0xb2, 0xc4, 0x71, 0xe9, 0xa5, 0xd0, 0x3f, 0x68}};

namespace {

// Decides whether the kept frame can be used again: both its size in bytes and the layout of its
// rows must match.
bool SamePicture(const VideoPicture& a, const VideoPicture& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height &&
         a.bBottomUp == b.bBottomUp && a.cbFrame == b.cbFrame;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CVideoInputPin

CVideoInputPin::CVideoInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pName)
    : CRendererInputPin(pRenderer, phr, pName) {
  InitializeCriticalSection(&m_csReceive);
}

CVideoInputPin::~CVideoInputPin() { DeleteCriticalSection(&m_csReceive); }

LONGLONG CVideoInputPin::SlotOf(REFERENCE_TIME rtEnd, REFERENCE_TIME rtInterval) {
  // At the default interval of 666,670, samples ending at 333,333 and 666,666 fall into slot 0 and
  // those ending at 999,999 and 1,333,332 into slot 1, so every other one passes. An interval of 0
  // or less counts as 1, which avoids a division by zero.
  return rtEnd / (rtInterval > 0 ? rtInterval : 1);
}

STDMETHODIMP CVideoInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  EnterCriticalSection(&m_csReceive);
  // Without this, a film rewound while still in slot 0 would lose its new first picture as a
  // repeat of slot 0. The exchange reads and clears the request in one step.
  if (InterlockedExchange(&m_lNewStream, 0)) m_llLastSlot = kNoSlot;
  REFERENCE_TIME rtStart = 0, rtEnd = 0;
  const HRESULT hrTime = pSample->GetTime(&rtStart, &rtEnd);
  if (SUCCEEDED(hrTime)) {
    if (hrTime == VFW_S_NO_STOP_TIME) rtEnd = rtStart + 1;
    // Only the renderer makes this pin.
    const REFERENCE_TIME interval = static_cast<CTransRenderer*>(m_pRenderer)->FrameInterval();
    const LONGLONG slot = SlotOf(rtEnd, interval);
    // Tested for equality, not order, so a sample that lies further back still passes. A dropped
    // one answers S_OK, because S_FALSE would tell the decoder to stop sending.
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

// Told to the next Receive rather than written here: a Receive that waits for its time
// holds m_csReceive, and a stop holds the renderer's lock that Receive takes.
STDMETHODIMP CVideoInputPin::EndFlush() {
  InterlockedExchange(&m_lNewStream, 1);
  return CRendererInputPin::EndFlush();
}

HRESULT CVideoInputPin::Inactive() {
  InterlockedExchange(&m_lNewStream, 1);
  return CRendererInputPin::Inactive();
}

// ---------------------------------------------------------------------------------------
// CTransRenderer

CTransRenderer::CTransRenderer(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseVideoRenderer(CLSID_TransRenderer, pName, pUnk, phr) {}

CTransRenderer::~CTransRenderer() { delete[] m_pFrame; }

STDMETHODIMP CTransRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  return CBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CTransRenderer::GetPin(int n) {
  // The pin is made on first request; the lock keeps two threads from each making one. After a
  // failure m_pInputPin stays NULL and the next call tries again.
  CAutoLock lock(&m_ObjectCreationLock);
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
  // Samples are refused from here on until SetMediaType describes a new input.
  m_bInputKnown = false;
  return CBaseVideoRenderer::BreakConnect();
}

HRESULT CTransRenderer::SetMediaType(const CMediaType* pmt) {
  if (pmt) {
    m_mtInput = *pmt;
    m_bInputKnown = SUCCEEDED(DescribeVideoPicture(*pmt, &m_in));
    // A new input may have another aspect ratio and leave its bars elsewhere, where the old
    // picture's pixels would remain.
    m_bFramePainted = false;
  }
  return CBaseVideoRenderer::SetMediaType(pmt);
}

HRESULT CTransRenderer::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // With NULL for the result this only tests whether the type can be described, by the same
  // function that SetMediaType uses, so both judge a type alike.
  return DescribeVideoPicture(*pmt, nullptr);
}

void CTransRenderer::SetCallback(void* pContext, SampleCallback pfnCallback,
                                 FrameBeginCallback pfnBegin, FrameEndCallback pfnEnd) {
  m_pContext = pContext;
  m_pfnCallback = pfnCallback;
  // The two are kept only as a pair: DoRenderSample tests just m_pfnBegin and then calls m_pfnEnd
  // for a lent frame.
  m_pfnBegin = pfnBegin && pfnEnd ? pfnBegin : nullptr;
  m_pfnEnd = pfnBegin && pfnEnd ? pfnEnd : nullptr;
}

void CTransRenderer::SetOutput(const VideoPicture& picture) {
  CAutoLock lock(&m_csOutput);
  m_out = picture;
}

void CTransRenderer::SetFit(DWORD nFit, bool bMirror) {
  CAutoLock lock(&m_csOutput);
  // An unknown fit value falls back to stretching.
  m_nFit = nFit <= kFileFitFill ? nFit : kFileFitStretch;
  m_bMirror = bMirror;
}

void CTransRenderer::SetFrameInterval(REFERENCE_TIME rtInterval) {
  CAutoLock lock(&m_csOutput);
  m_rtInterval = rtInterval > 0 ? rtInterval : 1;
}

VideoPicture CTransRenderer::Output() {
  CAutoLock lock(&m_csOutput);
  return m_out;
}

REFERENCE_TIME CTransRenderer::FrameInterval() {
  CAutoLock lock(&m_csOutput);
  return m_rtInterval;
}

bool CTransRenderer::RenderPicture(const ConstPicture& src, const Picture& dst, DWORD nFit,
                                   bool bMirror, bool bPaintBars) {
  static_assert(static_cast<DWORD>(corva::imaging::Fit::kBars) == kFileFitBars &&
                    static_cast<DWORD>(corva::imaging::Fit::kFill) == kFileFitFill,
                "the fits are the converter's");
  const corva::imaging::Fit fit = nFit == kFileFitBars   ? corva::imaging::Fit::kBars
                                  : nFit == kFileFitFill ? corva::imaging::Fit::kFill
                                                         : corva::imaging::Fit::kStretch;
  return corva::imaging::FitPicture(src, dst, fit, bMirror, bPaintBars);
}

void CTransRenderer::ScaleFrame(const BITMAPINFOHEADER* pInHeader, const BYTE* pInBits,
                                const BITMAPINFOHEADER* pOutHeader, BYTE* pOutBits) {
  auto rgb = [](WORD bits) { return bits == 32 ? PixelFormat::kRgb32 : PixelFormat::kRgb24; };
  ConstPicture src;
  Picture dst;
  // If either layout is refused, nothing is drawn into pOutBits.
  if (LayoutPicture(rgb(pInHeader->biBitCount), pInHeader->biWidth, pInHeader->biHeight, true,
                    static_cast<const uint8_t*>(pInBits), &src) &&
      LayoutPicture(rgb(pOutHeader->biBitCount), pOutHeader->biWidth, pOutHeader->biHeight, true,
                    pOutBits, &dst))
    RenderPicture(src, dst, kFileFitStretch, false);
}

void CTransRenderer::OnReceiveFirstSample(IMediaSample* pMediaSample) {
  // One request shows one picture, since the exchange clears it; without a request the first
  // picture waits until the graph runs.
  if (InterlockedExchange(&m_lShowPreroll, 0)) DoRenderSample(pMediaSample);
}

HRESULT CTransRenderer::DoRenderSample(IMediaSample* pMediaSample) {
  BYTE* bits = nullptr;
  HRESULT hr = pMediaSample->GetPointer(&bits);
  if (FAILED(hr) || !bits) return FAILED(hr) ? hr : E_POINTER;
  // Only pictures that the type describes consistently are read, and only from a buffer that
  // holds all of one.
  if (!m_bInputKnown) return E_FAIL;
  const LONG size = pMediaSample->GetSize();
  // The sign is tested before the cast, as -1 would become 4,294,967,295 and pass for a large
  // enough buffer.
  if (size < 0 || static_cast<DWORD>(size) < m_in.cbFrame) return E_FAIL;

  VideoPicture out;
  DWORD fit;
  bool mirror;
  {
    // One copy under the lock gives the whole picture a matching set of settings, and a setter
    // never has to wait for a conversion.
    CAutoLock lock(&m_csOutput);
    out = m_out;
    fit = m_nFit;
    mirror = m_bMirror;
  }
  ConstPicture src;
  if (!LayoutPicture(m_in.format, m_in.width, m_in.height, m_in.bBottomUp,
                     static_cast<const uint8_t*>(bits), &src))
    return E_FAIL;
  // Converted once, straight into the frame that goes out, when the target lends it; not at
  // all when that frame would not be sent. The lent buffer is not the one painted before, so
  // its bars are painted every time.
  if (m_pfnBegin) {
    BYTE* frame = nullptr;
    const int lent = m_pfnBegin(m_pContext, pMediaSample, out.cbFrame, &frame);
    // An unwanted frame is no error: S_OK keeps the stream going.
    if (lent == 0) return S_OK;
    if (lent > 0) {
      Picture dst;
      // The layout must come to exactly the cbFrame bytes that were requested, otherwise the
      // conversion could write past the lent buffer.
      const bool done = frame &&
                        LayoutPicture(out.format, out.width, out.height, out.bBottomUp, frame,
                                      &dst) == out.cbFrame &&
                        RenderPicture(src, dst, fit, mirror, true);
      // Called after a failure too, with done false, so that the target gets its buffer back.
      m_pfnEnd(m_pContext, frame, done);
      return done ? S_OK : E_FAIL;
    }
  }
  // The NULL test is needed beside the comparison: a failed allocation still records the new
  // output in m_frameOut, so the comparison alone would find the missing frame a match.
  if (!m_pFrame || !SamePicture(out, m_frameOut)) {
    delete[] m_pFrame;
    m_pFrame = new (std::nothrow) BYTE[out.cbFrame];
    m_frameOut = out;
    m_bFramePainted = false;
    // Without room for a frame the picture is skipped; the next one tries again.
    if (!m_pFrame) return S_OK;
  }
  // Another fit moves the edges of the picture, so the bars have to be painted afresh.
  if (fit != m_nFrameFit) {
    m_nFrameFit = fit;
    m_bFramePainted = false;
  }
  Picture dst;
  if (LayoutPicture(out.format, out.width, out.height, out.bBottomUp, m_pFrame, &dst) !=
          out.cbFrame ||
      !RenderPicture(src, dst, fit, mirror, !m_bFramePainted))
    return E_FAIL;
  // Set only after a successful conversion; after a failed one the bars are painted again.
  m_bFramePainted = true;
  if (m_pfnCallback) m_pfnCallback(m_pContext, pMediaSample, m_pFrame, out.cbFrame);
  return S_OK;
}
