#pragma once
// The grabbing renderer at the end of the private playback graph: it takes bottom-up RGB24
// pictures, stretches each presented one onto a 320 x 240 frame and hands it to a callback.

#include "dshow/renderer.h"
#include "dshow/streams.h"

// {8C0E3D92-6A7B-4F15-B2C4-71E9A5D03F68}
extern const CLSID CLSID_TransRenderer;

constexpr LONG kFrameWidth = 320;
constexpr LONG kFrameHeight = 240;

// Called on the streaming thread for every presented picture, with a 320 x 240 24-bit
// bottom-up frame (230,400 bytes) that is freed when the call returns. The result is ignored.
using SampleCallback = int (*)(void* pContext, IMediaSample* pSample, BYTE* pBits);

// Passes at most one sample per 1/15 s slot of presentation time (end time x 15 / 10^7)
// to the renderer. A sample without time stamps has no slot: it is always passed on and
// leaves the remembered slot alone.
class CVideoInputPin : public CRendererInputPin {
 public:
  CVideoInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pName);
  ~CVideoInputPin() override;

  STDMETHODIMP Receive(IMediaSample* pSample) override;

  static LONGLONG SlotOf(REFERENCE_TIME rtEnd);

  // No sample's slot equals it: the first sample always passes.
  static constexpr LONGLONG kNoSlot = static_cast<LONGLONG>(0x8000000000000000ULL);

  LONGLONG m_llLastSlot = kNoSlot;
  CRITICAL_SECTION m_csReceive;
};

class CTransRenderer : public CBaseVideoRenderer {
 public:
  CTransRenderer(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CTransRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  CBasePin* GetPin(int n) override;
  HRESULT BreakConnect() override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;

  void SetCallback(void* pContext, SampleCallback pfnCallback);

  // Zeroes the output frame and stretches the whole input picture onto all of it.
  static void ScaleFrame(const BITMAPINFOHEADER* pInHeader, const BYTE* pInBits,
                         const BITMAPINFOHEADER* pOutHeader, BYTE* pOutBits);

  const CMediaType& InputType() const { return m_mtInput; }

 protected:
  CMediaType m_mtInput;
  SampleCallback m_pfnCallback = nullptr;
  void* m_pContext = nullptr;
};
