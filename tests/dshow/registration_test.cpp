// A module built on the base classes, registered with the prefix's regsvr32: created by
// CLSID, found by the filter mapper, and gone again after unregistration.
#include <windows.h>
#include <dshow.h>

#include <initguid.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/com_ptr.h"
#include "tests/support/hresult.h"
#include "tests/support/regsvr32.h"

using corva_test::ComPtr;

namespace {

// {6A1F3C54-9B0E-4D47-8E2C-5D1B7A930F11}, the module's filter.
DEFINE_GUID(CLSID_ModuleFilter, 0x6a1f3c54, 0x9b0e, 0x4d47, 0x8e, 0x2c, 0x5d, 0x1b, 0x7a, 0x93,
            0x0f, 0x11);
// The same GUID as CLSID_ModuleFilter in registry form, relative to HKEY_CLASSES_ROOT, where
// RegString looks. The two have to change together, and with them the CLSID inside the module.
const wchar_t kClsidKey[] = L"CLSID\\{6A1F3C54-9B0E-4D47-8E2C-5D1B7A930F11}";
const wchar_t kName[] = L"Corvane DirectShow test filter";

// The module sits next to the test program.
std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L'\\') + 1) + L"corva_dshow_testmodule.ax";
}

DWORD Regsvr32(bool bUnregister) { return corva_test::RunRegsvr32(ModulePath(), bUnregister); }

// Reads a string value; a null value name means the key's default value. A missing key, a missing
// value and a value of another type all come back as "<missing>", so callers can compare strings
// without handling errors.
std::wstring RegString(const std::wstring& key, const wchar_t* value) {
  wchar_t buf[1024] = {};
  // The size is in bytes: 2048 - 2 = 2046, which keeps the last zeroed element out of reach as a
  // terminator.
  DWORD cb = sizeof(buf) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &cb) !=
      ERROR_SUCCESS) {
    return L"<missing>";
  }
  return buf;
}

// Whether the mapper lists the module's filter for an RGB24 video output, and its merit.
bool MapperFinds() {
  ComPtr<IFilterMapper2> pMapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, pMapper.out()))) {
    return false;
  }
  // One pair of major type and subtype. The count of 1 passed below counts pairs, not GUIDs.
  GUID types[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB24};
  ComPtr<IEnumMoniker> pEnum;
  // The module registers with MERIT_DO_NOT_USE, so the lowest merit asked for here must be no
  // higher, or the filter would be left out of the results.
  HRESULT hr =
      pMapper->EnumMatchingFilters(&pEnum, 0, FALSE, MERIT_DO_NOT_USE, FALSE, 0, nullptr, nullptr,
                                   nullptr, FALSE, TRUE, 1, types, nullptr, nullptr);
  if (FAILED(hr) || !pEnum) return false;
  bool bFound = false;
  IMoniker* pMoniker = nullptr;
  // bFound is tested first, so no further moniker is fetched after a match, and each one fetched
  // is released at the end of its pass.
  while (!bFound && pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
    ComPtr<IPropertyBag> pBag;
    if (SUCCEEDED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, pBag.out()))) {
      VARIANT v;
      VariantInit(&v);
      if (SUCCEEDED(pBag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
        CLSID clsid;
        bFound = SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid)) &&
                 IsEqualCLSID(clsid, CLSID_ModuleFilter);
      }
      // Frees the string and empties v, so that the FriendlyName read below can use it again.
      VariantClear(&v);
      if (bFound) {
        EXPECT_TRUE(SUCCEEDED(pBag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR &&
                    std::wstring(v.bstrVal) == kName);
        VariantClear(&v);
      }
    }
    pMoniker->Release();
  }
  return bFound;
}

class DshowRegistration : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT leaves the test early, so the registration does not stay
  // behind. The result is ignored because the test may already have unregistered the module.
  void TearDown() override { Regsvr32(true); }
};

TEST_F(DshowRegistration, RegisteredModuleIsCreatedAndFoundThenRemoved) {
  ASSERT_EQ(0u, Regsvr32(false));
  EXPECT_EQ(0u, Regsvr32(false));  // a second registration rewrites the same entries

  EXPECT_EQ(std::wstring(kName), RegString(kClsidKey, nullptr));
  std::wstring server = std::wstring(kClsidKey) + L"\\InprocServer32";
  // Compared without regard to case, as Windows paths are.
  EXPECT_EQ(0, _wcsicmp(ModulePath().c_str(), RegString(server, nullptr).c_str()));
  EXPECT_EQ(L"Both", RegString(server, L"ThreadingModel"));
  EXPECT_TRUE(MapperFinds());

  {
    ComPtr<IBaseFilter> pFilter;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_ModuleFilter, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, pFilter.out()));
    CLSID clsid;
    ASSERT_HR(S_OK, pFilter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_ModuleFilter, clsid));
    ComPtr<IPin> pPin;
    // The pin's id is "1", although the module names the pin "Output".
    EXPECT_HR(S_OK, pFilter->FindPin(L"1", &pPin));

    // The module stays while its objects live.
    HMODULE hModule = GetModuleHandleW(ModulePath().c_str());
    ASSERT_NE(nullptr, hModule);
    typedef HRESULT(WINAPI * PFN_CANUNLOAD)();
    PFN_CANUNLOAD pfnCanUnload = reinterpret_cast<PFN_CANUNLOAD>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, pfnCanUnload);
    EXPECT_HR(S_FALSE, pfnCanUnload());
    // A pin's references are counted on its filter, so the pin has to be released first for the
    // filter's Reset to report 0.
    pPin.Reset();
    EXPECT_EQ(0u, pFilter.Reset());
    EXPECT_HR(S_OK, pfnCanUnload());

    // Aggregation hands out only the inner IUnknown; unknown classes are refused.
    typedef HRESULT(WINAPI * PFN_GETCLASS)(REFCLSID, REFIID, void**);
    PFN_GETCLASS pfnGetClass = reinterpret_cast<PFN_GETCLASS>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    ASSERT_NE(nullptr, pfnGetClass);
    ComPtr<IClassFactory> pFactory;
    EXPECT_HR(E_POINTER, pfnGetClass(CLSID_ModuleFilter, IID_IClassFactory, nullptr));
    // The filter graph's class is not in the module's factory table.
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE,
              pfnGetClass(CLSID_FilterGraph, IID_IClassFactory, pFactory.out()));
    ASSERT_HR(S_OK, pfnGetClass(CLSID_ModuleFilter, IID_IClassFactory, pFactory.out()));
    EXPECT_HR(S_FALSE, pfnCanUnload());  // a live factory counts
    ComPtr<IUnknown> pInner;
    IUnknown* pOuter = pFactory.get();  // any IUnknown serves as the outer object here
    // With an outer object the first request must be for IUnknown; asking for IBaseFilter is
    // refused.
    EXPECT_HR(CLASS_E_NOAGGREGATION,
              pFactory->CreateInstance(pOuter, IID_IBaseFilter, pInner.out()));
    ASSERT_HR(S_OK, pFactory->CreateInstance(nullptr, IID_IUnknown, pInner.out()));
    EXPECT_EQ(0u, pInner.Reset());
    pFactory.Reset();
    EXPECT_HR(S_OK, pfnCanUnload());
  }

  ASSERT_EQ(0u, Regsvr32(true));
  EXPECT_EQ(L"<missing>", RegString(kClsidKey, nullptr));
  EXPECT_FALSE(MapperFinds());
  ComPtr<IBaseFilter> pFilter;
  EXPECT_HR(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_ModuleFilter, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IBaseFilter, pFilter.out()));
  // Unregistering what is not registered succeeds.
  EXPECT_EQ(0u, Regsvr32(true));
}

}  // namespace
