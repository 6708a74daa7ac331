// What the module publishes: each camera's class, its filter setup data and its entry as a
// video input device. Registration lists as many cameras as are configured
// (ConfiguredCameraCount) and removes the entries of the cameras beyond them, so that
// lowering the number takes the others away; unregistering removes every camera's entries.

#include "filter/cameras.h"
#include "filter/corvacap.h"

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN kPins = {
    const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPinTypes};

constexpr DWORD kMerit = 0x200000;

}  // namespace

const AMOVIESETUP_FILTER kCameraSetup[corva::kMaxCameras] = {
    {&CameraClsid(1), CameraName(1), kMerit, 1, &kPins, CLSID_LegacyAmFilterCategory},
    {&CameraClsid(2), CameraName(2), kMerit, 1, &kPins, CLSID_LegacyAmFilterCategory},
    {&CameraClsid(3), CameraName(3), kMerit, 1, &kPins, CLSID_LegacyAmFilterCategory},
    {&CameraClsid(4), CameraName(4), kMerit, 1, &kPins, CLSID_LegacyAmFilterCategory},
};

namespace {

class CComScope {
 public:
  CComScope() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~CComScope() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  CComScope(const CComScope&) = delete;
  CComScope& operator=(const CComScope&) = delete;

 private:
  HRESULT m_hr;
};

// The module this code is linked into, not the program that loaded it.
bool ModulePath(WCHAR (&path)[MAX_PATH]) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModulePath), &module))
    return false;
  const DWORD cch = GetModuleFileNameW(module, path, MAX_PATH);
  return cch != 0 && cch < MAX_PATH;
}

HRESULT CreateMapper(IFilterMapper2** ppMapper) {
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(ppMapper));
}

HRESULT Gone(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                 hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
             ? S_OK
             : hr;
}

// Applications that keep a camera by its device path (the moniker's "DevicePath", as the
// system's own cameras have one) would otherwise see every camera as the first.
HRESULT WriteDevicePath(IMoniker* moniker, uint32_t k) {
  IPropertyBag* bag = nullptr;
  HRESULT hr =
      moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
  if (FAILED(hr)) return hr;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(CameraDevicePath(k).c_str());
  hr = v.bstrVal ? bag->Write(L"DevicePath", &v) : E_OUTOFMEMORY;
  VariantClear(&v);
  bag->Release();
  return hr;
}

// The COM class, the default filter category's entry, then the video input device.
HRESULT RegisterCamera(uint32_t k, const WCHAR* module, IFilterMapper2* mapper) {
  HRESULT hr = AMovieSetupRegisterServer(CameraClsid(k), CameraName(k), module);
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(&kCameraSetup[k - 1], mapper, TRUE);
  if (FAILED(hr)) return hr;
  REGFILTER2 rf2 = {};
  rf2.dwVersion = 1;
  rf2.dwMerit = kMerit;
  rf2.cPins = 0;
  rf2.rgPins = nullptr;
  IMoniker* moniker = nullptr;
  hr = mapper->RegisterFilter(CameraClsid(k), CameraName(k), &moniker,
                              &CLSID_VideoInputDeviceCategory, CameraName(k), &rf2);
  if (FAILED(hr)) return hr;
  if (!moniker) return E_UNEXPECTED;
  hr = WriteDevicePath(moniker, k);
  moniker->Release();
  return hr;
}

// The default category's entry and the COM class, then the video input device; what is
// already gone counts as removed.
HRESULT UnregisterCamera(uint32_t k, IFilterMapper2* mapper) {
  HRESULT hr = Gone(AMovieSetupRegisterFilter2(&kCameraSetup[k - 1], mapper, FALSE));
  if (FAILED(hr)) return hr;
  hr = AMovieSetupUnregisterServer(CameraClsid(k));
  if (FAILED(hr)) return hr;
  return Gone(
      mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, CameraName(k), CameraClsid(k)));
}

// Lists cameras 1 to nListed and removes the others. Without the device category entry no
// application can find a camera, so a failure to write it is reported, not hidden.
HRESULT Register(uint32_t nListed) {
  CComScope com;
  WCHAR module[MAX_PATH];
  if (nListed > 0 && !ModulePath(module)) return E_FAIL;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  for (uint32_t k = 1; k <= corva::kMaxCameras && SUCCEEDED(hr); ++k)
    hr = k <= nListed ? RegisterCamera(k, module, mapper) : UnregisterCamera(k, mapper);
  mapper->Release();
  return hr;
}

}  // namespace

STDAPI DllRegisterServer() { return Register(ConfiguredCameraCount()); }

STDAPI DllUnregisterServer() { return Register(0); }
