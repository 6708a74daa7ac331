// Small pieces that tests building platform graphs share.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <qedit.h>

namespace corva_test {

// A Sample Grabber callback that the test owns (on its stack or in its fixture): the
// grabber's references to it count for nothing. Derived classes add SampleCB.
class GrabberCallback : public ISampleGrabberCB {
 public:
  virtual ~GrabberCallback() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return S_OK; }
};

// The filter's first pin of that direction, referenced; null when it has none.
inline IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) break;
    pin->Release();
    pin = nullptr;
  }
  pins->Release();
  return pin;
}

}  // namespace corva_test
