// CBaseFilter (IBaseFilter, IAMovieSetup) and its pin enumerator.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "dshow/combase.h"
#include "dshow/reftime.h"
#include "dshow/setup.h"
#include "dshow/sync.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter. Pause activates the connected pins when leaving the stopped state,
  // Stop deactivates them, Run pauses first when stopped and then runs the pins.
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // The clock's time minus the run start time; VFW_E_NO_CLOCK without a clock.
  virtual HRESULT StreamTime(CRefTime& rtStream);
  BOOL IsActive();
  BOOL IsStopped() { return m_State == State_Stopped; }

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  // Matches Id against the pins' names (CBasePin::Name).
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Keeps the graph without a reference: the graph holds the filter.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // Sends an event to the graph's event sink; EC_COMPLETE carries the filter as its
  // second parameter when it has none. E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  // Asks the graph to reconnect one of our pins (with the type, when given).
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

  // Changes whenever the set of pins changes, so that enumerators notice.
  virtual LONG GetPinVersion();
  void IncrementPinVersion();

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // IAMovieSetup: registers the filter's own setup data; S_FALSE when it has none.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;
  virtual LPAMOVIESETUP_FILTER GetSetupData() { return NULL; }

 protected:
  FILTER_STATE m_State;
  IReferenceClock* m_pClock;  // referenced
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName;            // the name given by JoinFilterGraph
  IFilterGraph* m_pGraph;    // not referenced
  IMediaEventSink* m_pSink;  // not referenced (it is the graph)
  LONG m_PinVersion;
};

class CEnumPins : public IEnumPins {
 public:
  // Enumerates pFilter's pins from the start, or continues where pEnumPins stands.
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
  virtual ~CEnumPins();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // VFW_E_ENUM_OUT_OF_SYNC once the filter's pins changed; Reset resynchronises.
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  BOOL AreWeOutOfSync() { return m_pFilter->GetPinVersion() != m_Version; }

  int m_Position;
  int m_PinCount;
  CBaseFilter* m_pFilter;  // referenced
  LONG m_Version;
  volatile LONG m_cRef;
};
