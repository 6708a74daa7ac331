// What the module publishes: its class factory entry, its filter setup data and its entry as
// a video input device.

#include "filter/corvacap.h"

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN kPins = {
    const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPinTypes};

}  // namespace

const AMOVIESETUP_FILTER kCorvaCapSetup = {
    &CLSID_CorvaCap, kCorvaCapName, 0x200000, 1, &kPins, CLSID_LegacyAmFilterCategory};

namespace {

constexpr DWORD kDeviceMerit = 0x200000;

HRESULT CreateMapper(IFilterMapper2** ppMapper) {
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(ppMapper));
}

}  // namespace

// Without the device category entry no application can find the camera, so a failure to
// write it is reported rather than hidden behind the base registration's success.
STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* mapper = nullptr;
  HRESULT hrCategory = CreateMapper(&mapper);
  if (FAILED(hrCategory)) return hrCategory;
  REGFILTER2 rf2 = {};
  rf2.dwVersion = 1;
  rf2.dwMerit = kDeviceMerit;
  rf2.cPins = 0;
  rf2.rgPins = nullptr;
  IMoniker* moniker = nullptr;
  hrCategory = mapper->RegisterFilter(CLSID_CorvaCap, kCorvaCapName, &moniker,
                                      &CLSID_VideoInputDeviceCategory, kCorvaCapName, &rf2);
  if (SUCCEEDED(hrCategory) && moniker) moniker->Release();
  mapper->Release();
  return FAILED(hrCategory) ? hrCategory : hr;
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* mapper = nullptr;
  HRESULT hrCategory = CreateMapper(&mapper);
  if (FAILED(hrCategory)) return hrCategory;
  hrCategory =
      mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, kCorvaCapName, CLSID_CorvaCap);
  mapper->Release();
  // An entry that is already gone is what unregistering asks for.
  if (hrCategory == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hrCategory = S_OK;
  return FAILED(hrCategory) ? hrCategory : hr;
}
