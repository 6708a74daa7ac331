#pragma once
// The grabbing renderer at the end of the private playback graph: it takes the decoders'
// uncompressed pictures (YUV or RGB), keeps those due at the output's frame interval, and
// scales and converts each kept one straight into the output's size and format for a callback.

#include "dshow/renderer.h"
#include "dshow/streams.h"
#include "imaging/color_convert.h"
#include "player/video_type.h"
#include "sources/pin_format.h"
#include "sources/stream_imp.h"

// {8C0E3D92-6A7B-4F15-B2C4-71E9A5D03F68}
extern const CLSID CLSID_TransRenderer;

// Called on the streaming thread for every presented picture, with one frame of the output
// picture (cbBits bytes) that is valid only during the call. The result is ignored.
using SampleCallback = int (*)(void* pContext, IMediaSample* pSample, BYTE* pBits, DWORD cbBits);
// Asked on the streaming thread before a presented picture is converted, for the buffer of
// cbFrame bytes it is to be converted into: 1 with *ppFrame lent (FrameEndCallback follows,
// and SampleCallback is not called), 0 when the frame would not be sent (nothing is
// converted), -1 when the target lends none (the picture goes to SampleCallback).
using FrameBeginCallback = int (*)(void* pContext, IMediaSample* pSample, DWORD cbFrame,
                                   BYTE** ppFrame);
using FrameEndCallback = void (*)(void* pContext, BYTE* pFrame, bool bFilled);

// Passes at most one sample per slot of the output's frame interval (slot = end time /
// interval) to the renderer, before anything is converted. A sample without time stamps has
// no slot: it is always passed on and leaves the remembered slot alone.
class CVideoInputPin : public CRendererInputPin {
 public:
  CVideoInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pName);
  ~CVideoInputPin() override;

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // A flush or a stop begins a new stream, whose times start again: its first sample passes.
  STDMETHODIMP EndFlush() override;
  HRESULT Inactive() override;

  static LONGLONG SlotOf(REFERENCE_TIME rtEnd, REFERENCE_TIME rtInterval);

  // No sample's slot equals it: the first sample always passes.
  static constexpr LONGLONG kNoSlot = static_cast<LONGLONG>(0x8000000000000000ULL);

  LONGLONG m_llLastSlot = kNoSlot;
  CRITICAL_SECTION m_csReceive;
  LONG m_lNewStream = 0;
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
  void OnReceiveFirstSample(IMediaSample* pMediaSample) override;

  void SetCallback(void* pContext, SampleCallback pfnCallback,
                   FrameBeginCallback pfnBegin = nullptr, FrameEndCallback pfnEnd = nullptr);
  // The next picture that arrives while the graph pauses is rendered at once, as a player
  // shows the picture of the position it paused at.
  void ShowNextPreroll() { InterlockedExchange(&m_lShowPreroll, 1); }

  // What the frames become: the output picture (320 x 240 RGB24 until set), the fit of the
  // picture into it and a left-right mirror, and the frame interval that thins the input
  // (666,670 until set). Any thread, at any time; the next rendered picture follows.
  void SetOutput(const VideoPicture& picture);
  void SetFit(DWORD nFit, bool bMirror);
  void SetFrameInterval(REFERENCE_TIME rtInterval);
  VideoPicture Output();
  REFERENCE_TIME FrameInterval();

  // Renders the whole source into the destination as the fit says: stretched onto all of it,
  // whole inside black bars (bars painted only when bPaintBars), or filling it with the
  // source's edges cut. False when the converter refuses the pair.
  static bool RenderPicture(const corva::imaging::ConstPicture& src,
                            const corva::imaging::Picture& dst, DWORD nFit, bool bMirror,
                            bool bPaintBars = true);

  // The whole of one bottom-up RGB picture stretched onto the whole of another, as a
  // picture of that type renders by default.
  static void ScaleFrame(const BITMAPINFOHEADER* pInHeader, const BYTE* pInBits,
                         const BITMAPINFOHEADER* pOutHeader, BYTE* pOutBits);

  const CMediaType& InputType() const { return m_mtInput; }

 protected:
  CMediaType m_mtInput;
  SampleCallback m_pfnCallback = nullptr;
  FrameBeginCallback m_pfnBegin = nullptr;
  FrameEndCallback m_pfnEnd = nullptr;
  void* m_pContext = nullptr;

 private:
  // The input picture as m_mtInput describes it; set with it.
  VideoPicture m_in;
  bool m_bInputKnown = false;

  // Guards the output settings; taken briefly, never around a conversion.
  CCritSec m_csOutput;
  VideoPicture m_out = DefaultVideoPicture();
  DWORD m_nFit = kFileFitStretch;
  bool m_bMirror = false;
  REFERENCE_TIME m_rtInterval = kDefaultFrameInterval;

  // The frame the streaming thread renders into, kept while the output stays the same; the
  // bars of a fitted picture are painted only when it is new.
  BYTE* m_pFrame = nullptr;
  VideoPicture m_frameOut;
  DWORD m_nFrameFit = kFileFitStretch;
  bool m_bFramePainted = false;
  LONG m_lShowPreroll = 0;
};
