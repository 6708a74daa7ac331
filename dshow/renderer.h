// CBaseRenderer, CBaseVideoRenderer and CRendererInputPin: a filter with one input pin that
// presents each sample at its time on the graph's reference clock.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "dshow/filter.h"
#include "dshow/inputpin.h"
#include "dshow/mediatype.h"
#include "dshow/sync.h"

class CBaseRenderer;
class CRendererPosPassThru;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);

  // IMemInputPin: the renderer's Receive, which returns once the sample was presented,
  // dropped, or the stream stopped or flushed.
  STDMETHODIMP Receive(IMediaSample* pSample) override;

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // "In".
  STDMETHODIMP QueryId(LPWSTR* Id) override;

  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  IMemAllocator* Allocator() const { return m_pAllocator; }
  CMediaType& CurrentMediaType() { return m_mt; }

 protected:
  CBaseRenderer* m_pRenderer;
};

// Locks, in the order in which they nest: m_InterfaceLock (the filter lock, taken by state
// changes, connections and briefly by the streaming thread), then m_RendererLock (the
// pending sample and the end-of-stream flags). The streaming thread holds neither while it
// waits for a sample's time or while DoRenderSample runs, so a state change never waits for
// a sample to be presented.
class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseRenderer() override;

  DECLARE_IUNKNOWN
  // Adds IMediaSeeking, passed through to the upstream pin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  virtual HRESULT GetMediaPositionInterface(REFIID riid, void** ppv);

  // IMediaFilter. Pause from stopped waits for the first sample (S_FALSE until it comes);
  // GetState answers VFW_S_STATE_INTERMEDIATE while that wait lasts. Run without a
  // connection reports EC_COMPLETE at once.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  int GetPinCount() override;
  // Pin 0 is the input pin, made on first request.
  CBasePin* GetPin(int n) override;

  // Called by the input pin.
  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;

  // The work of a derived renderer, on the streaming thread, at the sample's time.
  virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
  virtual HRESULT Render(IMediaSample* pMediaSample);
  // Hooks around the presentation of a sample and around the first sample held in pause.
  virtual void OnReceiveFirstSample(IMediaSample* pMediaSample) { (void)pMediaSample; }
  virtual void OnRenderStart(IMediaSample* pMediaSample) { (void)pMediaSample; }
  virtual void OnRenderEnd(IMediaSample* pMediaSample) { (void)pMediaSample; }
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }

  // The presentation decision for a sample whose time is known: S_OK draws it now,
  // S_FALSE waits for its start time on the clock, a failure drops it. The base waits.
  // Times are stream times.
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                      REFERENCE_TIME* ptrEnd);

  // Sends EC_COMPLETE once, when the end of stream was received and nothing is pending.
  virtual HRESULT SendEndOfStream();
  virtual HRESULT NotifyEndOfStream();
  void ResetEndOfStream();

  BOOL IsEndOfStream() { return m_bEOS; }
  BOOL IsEndOfStreamDelivered() { return m_bEOSDelivered; }
  BOOL IsStreaming() { return m_bStreaming; }
  BOOL HaveCurrentSample();
  // The held sample with a reference for the caller, or NULL.
  IMediaSample* GetCurrentSample();
  void ClearPendingSample();

  // The state transition to paused is complete (a sample is held, the stream ended, or
  // there is no connection) or not.
  void Ready() { m_evComplete.Set(); }
  void NotReady() { m_evComplete.Reset(); }
  BOOL CheckReady() { return m_evComplete.Check(); }

  CCritSec* InterfaceLock() { return &m_InterfaceLock; }

 protected:
  HRESULT PrepareReceive(IMediaSample* pSample);
  // Decides the wait of the held sample: S_OK render now, S_FALSE wait *pdwWait ms and
  // decide again, a failure drops it.
  HRESULT DecideRenderTime(IMediaSample* pSample, DWORD* pdwWait);
  void CompleteStateChange();
  // Wakes a streaming thread that waits for a sample's time.
  void WakeReceive() { SetEvent(m_RenderEvent); }

  CCritSec m_InterfaceLock;
  CCritSec m_RendererLock;
  // Guards only the making of the input pin. Pin enumeration takes no other lock: the graph
  // manager enumerates pins while it holds its event lock, which the streaming thread waits
  // for in NotifyEvent with the filter lock held (at the end of the stream).
  CCritSec m_ObjectCreationLock;
  CRendererInputPin* m_pInputPin = nullptr;
  CRendererPosPassThru* m_pPosition = nullptr;
  IMediaSample* m_pMediaSample = nullptr;  // the held sample, referenced
  CAMEvent m_evComplete;                   // manual-reset: the state change is complete
  HANDLE m_RenderEvent = NULL;             // auto-reset: re-decide the held sample
  BOOL m_bEOS = FALSE;
  BOOL m_bEOSDelivered = FALSE;
  BOOL m_bAbort = FALSE;      // stopped or flushing: no sample may be held
  BOOL m_bStreaming = FALSE;  // running
  BOOL m_bInReceive = FALSE;
};

// Lateness policy: a sample is presented at its start time. When it arrives after its end
// time has passed on the clock it is dropped, unless the sample before it was dropped too, or
// it is the first sample since the stream started or was flushed, or it is more than a
// second late (the clock or the stream jumped; showing it is better than showing nothing).
// So a renderer that falls behind shows at least every other picture and catches up. No
// quality message is sent upstream.
class CBaseVideoRenderer : public CBaseRenderer, public IQualProp, public IQualityControl {
 public:
  CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseVideoRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                              REFERENCE_TIME* ptrEnd) override;
  void OnRenderStart(IMediaSample* pMediaSample) override;
  void OnRenderEnd(IMediaSample* pMediaSample) override;
  HRESULT OnStartStreaming() override;
  HRESULT EndFlush() override;

  // IQualProp. Frame rates are in frames per 100 seconds, times in milliseconds.
  STDMETHODIMP get_FramesDroppedInRenderer(int* cFramesDropped) override;
  STDMETHODIMP get_FramesDrawn(int* pcFramesDrawn) override;
  STDMETHODIMP get_AvgFrameRate(int* piAvgFrameRate) override;
  STDMETHODIMP get_Jitter(int* piJitter) override;
  STDMETHODIMP get_AvgSyncOffset(int* piAvg) override;
  STDMETHODIMP get_DevSyncOffset(int* piDev) override;

  // IQualityControl: messages are passed to the sink when one is set.
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

 protected:
  void ResetStatistics();

  CCritSec m_StatsLock;
  int m_cFramesDropped = 0;
  int m_cFramesDrawn = 0;
  BOOL m_bLastDropped = FALSE;
  BOOL m_bFirstFrame = TRUE;
  LONGLONG m_llSyncSum = 0;          // lateness of the drawn frames, 100-ns units
  LONGLONG m_llSyncSquares = 0;      // in ms squared
  REFERENCE_TIME m_rtLastDraw = -1;  // stream time of the previous draw
  LONGLONG m_llIntervalSum = 0;
  LONGLONG m_llIntervalSquares = 0;  // in ms squared
  DWORD m_dwStreamingStart = 0;
  REFERENCE_TIME m_rtLateness = 0;      // of the sample being drawn
  IQualityControl* m_pQSink = nullptr;  // not referenced
};
