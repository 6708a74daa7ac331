#pragma once
// The capture filter: a source filter with one output pin, created when the filter is loaded
// the way a capture device is (IPersistPropertyBag from the device moniker, or IPersistStream
// from a saved graph).

#include "dshow/streams.h"

#include <cstdint>

class CVidStream;

// {5B2F7A10-3C4D-4E8A-9F61-2D7C0B8E4A35}
extern const CLSID CLSID_CorvaCap;
extern const WCHAR kCorvaCapName[];
// Each camera's setup data: its pin and media type, for registration (camera K at K - 1).
extern const AMOVIESETUP_FILTER kCameraSetup[];

class CCorvaCap : public CSource,
                  public IPersistPropertyBag,
                  public IAMVfwCaptureDialogs,
                  public CPersistStream {
 public:
  // Camera 1.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  // Camera nCamera, 1 to corva::kMaxCameras (filter/cameras.h).
  static CUnknown* CreateCamera(uint32_t nCamera, LPUNKNOWN pUnk, HRESULT* phr);
  ~CCorvaCap() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  void CreatePin(HRESULT* phr);
  CVidStream* Pin() const { return m_pPin; }

  // IBaseFilter.
  STDMETHODIMP GetClassID(CLSID* pClsid) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

  // IPersistPropertyBag.
  using CPersistStream::Load;
  using CPersistStream::Save;
  STDMETHODIMP InitNew() override;
  STDMETHODIMP Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
  STDMETHODIMP Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) override;

  // IAMVfwCaptureDialogs.
  STDMETHODIMP HasDialog(int iDialog) override;
  STDMETHODIMP ShowDialog(int iDialog, HWND hwnd) override;
  STDMETHODIMP SendDriverMessage(int iDialog, int uMsg, long dw1, long dw2) override;

  // Persistence of the device index.
  HRESULT WriteToStream(IStream* pStream) override;
  HRESULT ReadFromStream(IStream* pStream) override;
  int SizeMax() override;

  FILTER_STATE State() const { return m_State; }
  CCritSec* StateLock() { return &m_cStateLock; }
  int DeviceIndex() const { return m_nDeviceIndex; }
  uint32_t Camera() const { return m_nCamera; }

 private:
  CCorvaCap(uint32_t nCamera, LPUNKNOWN pUnk, HRESULT* phr);

  CVidStream* m_pPin = nullptr;
  int m_nDeviceIndex = -1;
  const uint32_t m_nCamera;
};
