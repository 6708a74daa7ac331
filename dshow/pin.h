// CBasePin (IPin, IQualityControl): connection negotiation, and its media type enumerator.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "dshow/combase.h"
#include "dshow/filter.h"
#include "dshow/mediatype.h"
#include "dshow/reftime.h"
#include "dshow/sync.h"

// A pin's reference count is its filter's: AddRef and Release go to the filter.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  // IPin, IQualityControl, IUnknown.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin. Connect refuses a pin of the same direction (VFW_E_INVALID_DIRECTION), an
  // already connected pin (VFW_E_ALREADY_CONNECTED) and a filter that is not stopped
  // (VFW_E_NOT_STOPPED); a fully specified type is tried alone, otherwise the peer's types
  // and then ours (or ours first when m_bTryMyTypesFirst), matched against a partial type.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  // The pin's name.
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  // S_OK when CheckMediaType accepts the type, S_FALSE otherwise.
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl. The sink is kept without a reference.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // Connection state.
  BOOL IsConnected() { return m_Connected != NULL; }
  IPin* GetConnected() { return m_Connected; }
  BOOL IsStopped() { return m_pFilter->IsStopped(); }
  LPWSTR Name() { return m_pName; }
  BOOL CanReconnectWhenActive() { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }

  // Overridables of the connection protocol.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Stores a copy as the connection type.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Called once a peer is chosen, before any type is tried.
  virtual HRESULT CheckConnect(IPin* pPin);
  // Undoes CheckConnect and CompleteConnect.
  virtual HRESULT BreakConnect();
  // Called on the connecting pin once the peer accepted the type.
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // The types the pin offers, by position: S_OK, VFW_S_NO_MORE_ITEMS past the end,
  // E_INVALIDARG for a negative position. The base offers none.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion();
  void IncrementTypeVersion();

  // State changes of the filter.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  // The connection type (while unconnected, the last type set).
  const CMediaType& CurrentMediaType() const { return m_mt; }

  // The segment given by NewSegment.
  REFERENCE_TIME CurrentStopTime() { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() { return m_tStart; }
  double CurrentRate() { return m_dRate; }

  HRESULT DisconnectInternal();

 protected:
  // Tries one type with the peer; on refusal everything is undone.
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  // Tries each type of pEnum that matches the partial type pmt.
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);

  WCHAR* m_pName;
  IPin* m_Connected;  // referenced while connected
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;  // the filter's lock
  bool m_bRunTimeError;
  bool m_bCanReconnectWhenActive;
  bool m_bTryMyTypesFirst;
  CBaseFilter* m_pFilter;     // not referenced: the filter owns the pin
  IQualityControl* m_pQSink;  // not referenced
  LONG m_TypeVersion;
  CMediaType m_mt;  // the connection type
  CRefTime m_tStart;
  CRefTime m_tStop;
  double m_dRate;
};

class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  // Enumerates pPin's types from the start, or continues where pEnumMediaTypes stands.
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  virtual ~CEnumMediaTypes();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // Each type is a CreateMediaType copy the caller frees with DeleteMediaType.
  // VFW_E_ENUM_OUT_OF_SYNC once the pin's types changed; Reset resynchronises.
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  BOOL AreWeOutOfSync() { return m_pPin->GetMediaTypeVersion() != m_Version; }

  int m_Position;
  CBasePin* m_pPin;  // referenced
  LONG m_Version;
  volatile LONG m_cRef;
};
