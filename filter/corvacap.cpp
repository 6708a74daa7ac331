/*
 * Wraps one capture pin in a DirectShow filter, and holds the table from which the class factory
 * creates a filter for each camera. The filter owns its pin but is constructed without it, so the
 * methods here also work while m_pPin is null. Run, Pause and Stop hold m_cStateLock while they
 * move the base filter's state and pass the change on to the pin and its worker thread. A running
 * filter is stopped by way of Pause.
 */
#include "filter/corvacap.h"

#include "filter/cameras.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

#include <new>

// {5B2F7A10-3C4D-4E8A-9F61-2D7C0B8E4A35}
const CLSID CLSID_CorvaCap = {
    0x5b2f7a10, 0x3c4d, 0x4e8a, {0x9f, 0x61, 0x2d, 0x7c, 0x0b, 0x8e, 0x4a, 0x35}};
const WCHAR kCorvaCapName[] = L"Corvane虚拟摄像头";

namespace {

// A table entry holds a plain function pointer with no room for a camera number, so the number is
// compiled into the function.
template <uint32_t K>
CUnknown* WINAPI CreateCameraK(LPUNKNOWN pUnk, HRESULT* phr) {
  return CCorvaCap::CreateCamera(K, pUnk, phr);
}

}  // namespace

// The module's classes, one for every camera it can list; registration chooses how many are
// listed. The table lives beside the class so that everything that links the filter also has
// the table that the base classes' factory reads.
CFactoryTemplate g_Templates[] = {
    {kCorvaCapName, &CLSID_CorvaCap, CCorvaCap::CreateInstance, nullptr, &kCameraSetup[0]},
    {CameraName(2), &CameraClsid(2), CreateCameraK<2>, nullptr, &kCameraSetup[1]},
    {CameraName(3), &CameraClsid(3), CreateCameraK<3>, nullptr, &kCameraSetup[2]},
    {CameraName(4), &CameraClsid(4), CreateCameraK<4>, nullptr, &kCameraSetup[3]},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
static_assert(sizeof(g_Templates) / sizeof(g_Templates[0]) == corva::kMaxCameras,
              "a class for every camera");

CUnknown* WINAPI CCorvaCap::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return CreateCamera(1, pUnk, phr);
}

CUnknown* CCorvaCap::CreateCamera(uint32_t nCamera, LPUNKNOWN pUnk, HRESULT* phr) {
  auto* filter = new (std::nothrow) CCorvaCap(nCamera, pUnk, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CCorvaCap::CCorvaCap(uint32_t nCamera, LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(CameraName(nCamera), pUnk, CameraClsid(nCamera)),
      CPersistStream(pUnk, phr),
      m_nCamera(corva::IsValidCamera(nCamera) ? nCamera : 1) {}

// The pin was given a pointer to this filter, so it is deleted here, before the base classes are
// torn down.
CCorvaCap::~CCorvaCap() {
  delete m_pPin;
  m_pPin = nullptr;
}

STDMETHODIMP CCorvaCap::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMVfwCaptureDialogs)
    return GetInterface(static_cast<IAMVfwCaptureDialogs*>(this), ppv);
  if (riid == IID_IPersistPropertyBag)
    return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CCorvaCap::GetPinCount() { return m_pPin ? 1 : 0; }

CBasePin* CCorvaCap::GetPin(int n) { return (n == 0 && m_pPin) ? m_pPin : nullptr; }

// Does nothing when phr already carries a failure. A pin whose constructor reports failure is
// deleted again, so m_pPin is either null or a fully built pin.
void CCorvaCap::CreatePin(HRESULT* phr) {
  if (!phr || FAILED(*phr)) return;
  CAutoLock lock(&m_cStateLock);
  if (m_pPin) {
    *phr = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    return;
  }
  m_pPin = new (std::nothrow) CVidStream(nullptr, phr, this, m_nDeviceIndex, L"Capture");
  if (!m_pPin) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete m_pPin;
    m_pPin = nullptr;
  }
}

STDMETHODIMP CCorvaCap::GetClassID(CLSID* pClsid) {
  CheckPointer(pClsid, E_POINTER);
  *pClsid = CameraClsid(m_nCamera);
  return S_OK;
}

STDMETHODIMP CCorvaCap::GetState(DWORD, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  // The success code VFW_S_CANT_CUE tells the graph that a paused live source delivers no data, so
  // it does not wait for a first sample.
  return m_State == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP CCorvaCap::SetSyncSource(IReferenceClock* pClock) {
  // The pin's stream control keeps a clock of its own, so it must be handed the same one as the
  // filter.
  if (m_pPin) m_pPin->CBaseStreamControl::SetSyncSource(pClock);
  return CBaseFilter::SetSyncSource(pClock);
}

STDMETHODIMP CCorvaCap::FindPin(LPCWSTR Id, IPin** ppPin) {
  return CBaseFilter::FindPin(Id, ppPin);
}

STDMETHODIMP CCorvaCap::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  HRESULT hr = CBaseFilter::JoinFilterGraph(pGraph, pName);
  if (hr == S_OK && m_pPin) m_pPin->SetFilterGraph(m_pSink);
  return hr;
}

// A filter without a pin has nothing to start: the state changes then only move the base
// filter's state. A pin without a source streams nothing but still answers its commands.
STDMETHODIMP CCorvaCap::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_cStateLock);
  m_tStart = tStart;
  HRESULT hr = CBaseFilter::Run(tStart);
  if (m_pPin) {
    m_pPin->NotifyFilterState(State_Running, tStart);
    if (SUCCEEDED(hr)) {
      m_pPin->SetStreaming(TRUE);
      // CallWorker waits for the worker's reply, hence the check that a thread exists.
      if (m_pPin->ThreadExists()) m_pPin->CallWorker(CSourceStream::CMD_RUN);
    }
  }
  return hr;
}

STDMETHODIMP CCorvaCap::Pause() {
  CAutoLock lock(&m_cStateLock);
  if (m_State == State_Paused) return S_OK;
  if (m_pPin) {
    if (m_State == State_Running) {
      // Delivery is halted while the state is still running, before the base class moves to
      // paused.
      m_pPin->StopDelivering();
    } else if (m_State == State_Stopped) {
      m_pPin->CloseShownSource();
    }
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  // This follows the base class's Pause because, coming from stopped, that call activates the
  // connected pin, which can start the worker.
  if (m_pPin && m_pPin->IsConnected()) {
    m_pPin->NotifyFilterState(State_Paused, 0);
    if (m_pPin->ThreadExists()) return m_pPin->CallWorker(CSourceStream::CMD_PAUSE);
  }
  return S_OK;
}

STDMETHODIMP CCorvaCap::Stop() {
  CAutoLock lock(&m_cStateLock);
  if (m_State == State_Running) {
    // Pause takes m_cStateLock again on this same thread, so the lock must stay recursive. If it
    // fails, Stop returns before streaming is switched off.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_pPin) {
    m_pPin->SetStreaming(FALSE);
    m_pPin->NotifyFilterState(State_Stopped, 0);
  }
  HRESULT hr = CBaseFilter::Stop();
  m_tStart = 0;
  return hr;
}
