// CBaseInputPin: IMemInputPin for sinks and renderers.
#pragma once

#include "dshow/pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  // Adds IMemInputPin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin. GetAllocator offers our own memory allocator (created on first use).
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // Checks that streaming is allowed (CheckStreaming) and records the sample's
  // properties in m_SampleProps; derived sinks do the work after calling it.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples,
                               long* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // S_OK while the stream may flow; S_FALSE while flushing, VFW_E_WRONG_STATE when
  // stopped, VFW_E_RUNTIME_ERROR after a runtime error.
  virtual HRESULT CheckStreaming();
  // Passes a quality message on to the upstream sink or the connected pin.
  HRESULT PassNotify(Quality& q);
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  BOOL IsReadOnly() { return m_bReadOnly; }
  BOOL IsFlushing() { return m_bFlushing; }
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator;  // referenced
  BYTE m_bReadOnly;
  BYTE m_bFlushing;
  AM_SAMPLE2_PROPERTIES m_SampleProps;
};
