/*
 * Lists video capture devices through the system device enumerator and looks one up by name. Each
 * entry keeps its moniker beside the strings read from its property bag.
 */
#include "devices.h"

#include <dshow.h>

namespace {

std::wstring ReadBagString(IPropertyBag* pBag, const wchar_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::wstring s;
  // A missing or non-string value leaves the result empty.
  if (SUCCEEDED(pBag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
    s.assign(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return s;
}

}  // namespace

HRESULT ListVideoInputDevices(std::vector<DeviceEntry>* pDevices) {
  pDevices->clear();
  ComPtr<ICreateDevEnum> pDevEnum;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, pDevEnum.out());
  if (FAILED(hr)) return hr;
  ComPtr<IEnumMoniker> pEnum;
  hr = pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pEnum, 0);
  // An empty category answers S_FALSE with no enumerator, so a SUCCEEDED test would not be enough
  // here.
  if (hr != S_OK || !pEnum) return FAILED(hr) ? hr : S_FALSE;

  ComPtr<IMoniker> pMoniker;
  while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
    ComPtr<IPropertyBag> pBag;
    // A device whose properties cannot be opened is left out, and the listing goes on.
    if (FAILED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, pBag.out()))) continue;
    DeviceEntry e;
    e.strName = ReadBagString(pBag.get(), L"FriendlyName");
    e.strClsid = ReadBagString(pBag.get(), L"CLSID");
    e.strPath = ReadBagString(pBag.get(), L"DevicePath");
    e.pMoniker = pMoniker;
    pDevices->push_back(std::move(e));
  }
  return pDevices->empty() ? S_FALSE : S_OK;
}

// The exact pass runs first: with "Cam" and "CAM" listed, "CAM" finds its own entry while "cam"
// matches both and gives nullptr. The result points into devices, so it lasts only while that
// vector is unchanged.
const DeviceEntry* FindDevice(const std::vector<DeviceEntry>& devices,
                              const std::wstring& strName) {
  for (const DeviceEntry& e : devices)
    if (e.strName == strName) return &e;
  const DeviceEntry* pFound = nullptr;
  for (const DeviceEntry& e : devices) {
    if (CompareStringOrdinal(e.strName.c_str(), -1, strName.c_str(), -1, TRUE) == CSTR_EQUAL) {
      if (pFound) return nullptr;  // ambiguous
      pFound = &e;
    }
  }
  return pFound;
}
