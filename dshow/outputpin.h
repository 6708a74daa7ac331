// CBaseOutputPin: allocator negotiation and delivery to an IMemInputPin peer.
#pragma once

#include "dshow/pin.h"

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                 LPCWSTR pName);

  // Decides the allocator (DecideAllocator).
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // The peer must have IMemInputPin.
  HRESULT CheckConnect(IPin* pPin) override;
  // Releases the allocator and the peer's IMemInputPin.
  HRESULT BreakConnect() override;

  // The peer's allocator when it offers one and DecideBufferSize succeeds on it, else our
  // own (InitAllocator); the choice is told to the peer with NotifyAllocator.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  // Sets the allocator's properties. pProp holds the peer's requirements on entry.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;
  // Creates our own memory allocator.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // VFW_E_NOT_CONNECTED without a peer.
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Commit and decommit the allocator. VFW_E_NO_ALLOCATOR without one.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // An output pin receives no stream calls: E_UNEXPECTED.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 protected:
  IMemAllocator* m_pAllocator;  // referenced while connected
  IMemInputPin* m_pInputPin;    // referenced while connected
};
