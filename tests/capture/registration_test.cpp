// Registration of the real module with the prefix's regsvr32: the COM class, the default
// filter category entry and the video input device, and their removal.

#include "tests/filter/test_util.h"
#include "tests/support/regsvr32.h"

#include <string>
#include <vector>

#ifndef CORVACAP_MODULE
#error "CORVACAP_MODULE names the built module"
#endif

namespace {

// Must name the same class as CLSID_CorvaCap: the test reads the registry by this text and creates
// the filter by that constant.
const wchar_t kClsidKey[] = L"CLSID\\{5B2F7A10-3C4D-4E8A-9F61-2D7C0B8E4A35}";
const wchar_t kFriendly[] = L"Corvane虚拟摄像头";

// The module's path as Windows programs see it (the Unix root is drive Z:).
std::wstring ModulePath() {
  const char* unix = CORVACAP_MODULE;
  std::wstring path = unix[0] == '/' ? L"Z:" : L"";
  // "/opt/cam.ax" becomes "Z:\opt\cam.ax"; a path that does not start with a slash gets no drive
  // and only has its slashes turned. Each byte is widened by itself, which holds for ASCII paths
  // only.
  for (const char* p = unix; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

// Answers the exit code of regsvr32, 0 for success.
DWORD RunRegsvr32(bool unregister) { return corva_test::RunRegsvr32(ModulePath(), unregister); }

// A null value name reads the key's default value. A missing key, a missing value, another type
// than REG_SZ and a text too long for the buffer all come back as "<missing>".
std::wstring RegString(HKEY root, const std::wstring& key, const wchar_t* value) {
  wchar_t buf[1024] = {};
  DWORD cb = sizeof(buf) - sizeof(wchar_t);
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &cb) != ERROR_SUCCESS)
    return L"<missing>";
  return buf;
}

struct Device {
  std::wstring name;
  // GUID_NULL and a merit of 0 remain when the device's property cannot be read.
  CLSID clsid = GUID_NULL;
  DWORD merit = 0;
};

std::vector<Device> VideoInputDevices() {
  std::vector<Device> devices;
  ICreateDevEnum* devenum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, reinterpret_cast<void**>(&devenum))))
    return devices;
  IEnumMoniker* e = nullptr;
  // Compared with S_OK and not tested with SUCCEEDED: an empty category answers S_FALSE, a success
  // code, and gives no enumerator.
  if (devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0) == S_OK) {
    IMoniker* m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                     reinterpret_cast<void**>(&bag)))) {
        Device d;
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
          d.name = v.bstrVal;
        // Frees the string and empties the variant before it is used again, so a failed Read
        // cannot leave the earlier value to be taken for the next property.
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR)
          CLSIDFromString(v.bstrVal, &d.clsid);
        VariantClear(&v);
        // The merit is read from bytes 4 to 7 of this byte array, so one shorter than 8 bytes
        // leaves it at 0.
        if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1)) {
          BYTE* data = nullptr;
          if (SUCCEEDED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)))) {
            if (v.parray->rgsabound[0].cElements >= 8)
              d.merit = *reinterpret_cast<const DWORD*>(data + 4);
            // Unlocks the array; VariantClear could not free it while it is locked.
            SafeArrayUnaccessData(v.parray);
          }
        }
        VariantClear(&v);
        bag->Release();
        devices.push_back(d);
      }
      m->Release();
    }
    e->Release();
  }
  devenum->Release();
  return devices;
}

// The answer points into the caller's vector and is good only as long as that vector lives.
const Device* FindOurs(const std::vector<Device>& devices) {
  for (const Device& d : devices)
    if (d.name == kFriendly) return &d;
  return nullptr;
}

bool InDefaultCategory() {
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, reinterpret_cast<void**>(&mapper))))
    return false;
  // One pair of major type and subtype; GUID_NULL as the subtype matches any.
  GUID types[2] = {MEDIATYPE_Video, GUID_NULL};
  IEnumMoniker* e = nullptr;
  bool found = false;
  // Asks for filters with an output pin of that type and a merit of at least 0x200000, which is
  // just the merit the device is expected to have below, so a lower one would hide the filter
  // here.
  if (SUCCEEDED(mapper->EnumMatchingFilters(&e, 0, FALSE, 0x200000, FALSE, 0, nullptr, nullptr,
                                            nullptr, FALSE, TRUE, 1, types, nullptr, nullptr))) {
    IMoniker* m = nullptr;
    // Stops at the first match; the moniker of that round is still released at the end of the
    // body.
    while (!found && e->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                     reinterpret_cast<void**>(&bag)))) {
        VARIANT v;
        VariantInit(&v);
        CLSID clsid = GUID_NULL;
        if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR)
          CLSIDFromString(v.bstrVal, &clsid);
        VariantClear(&v);
        found = clsid == CLSID_CorvaCap;
        bag->Release();
      }
      m->Release();
    }
    e->Release();
  }
  mapper->Release();
  return found;
}

TEST(Registration, RegisterFindOpenUnregister) {
  ASSERT_EQ(0u, RunRegsvr32(false));
  // Registering over an existing registration must succeed too.
  ASSERT_EQ(0u, RunRegsvr32(false)) << "registering twice";

  EXPECT_EQ(kFriendly, RegString(HKEY_CLASSES_ROOT, kClsidKey, nullptr));
  const std::wstring server = std::wstring(kClsidKey) + L"\\InprocServer32";
  // Compared without regard to case, as Windows paths are.
  EXPECT_EQ(0,
            _wcsicmp(ModulePath().c_str(), RegString(HKEY_CLASSES_ROOT, server, nullptr).c_str()))
      << RegString(HKEY_CLASSES_ROOT, server, nullptr).c_str();
  EXPECT_EQ(L"Both", RegString(HKEY_CLASSES_ROOT, server, L"ThreadingModel"));
  EXPECT_TRUE(InDefaultCategory());

  // Kept in a variable because ours points into it.
  const std::vector<Device> devices = VideoInputDevices();
  const Device* ours = FindOurs(devices);
  ASSERT_NE(nullptr, ours);
  EXPECT_TRUE(ours->clsid == CLSID_CorvaCap);
  EXPECT_EQ(0x200000u, ours->merit);

  // Created by CLSID through the registered class factory, unloaded: no pin yet.
  IBaseFilter* filter = nullptr;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_CorvaCap, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&filter)));
  IEnumPins* pins = nullptr;
  filter->EnumPins(&pins);
  IPin* pin = nullptr;
  EXPECT_HR(S_FALSE, pins->Next(1, &pin, nullptr));
  pins->Release();
  // A count of 0 shows that this was the last reference: the pin enumerator has given its own
  // back.
  EXPECT_EQ(0u, filter->Release());

  ASSERT_EQ(0u, RunRegsvr32(true));
  EXPECT_EQ(L"<missing>", RegString(HKEY_CLASSES_ROOT, kClsidKey, nullptr));
  EXPECT_FALSE(InDefaultCategory());
  // The temporary list lasts until the end of this statement, long enough for a comparison with
  // null.
  EXPECT_EQ(nullptr, FindOurs(VideoInputDevices()));
  // Removing what is already gone counts as success.
  EXPECT_EQ(0u, RunRegsvr32(true)) << "unregistering twice";
}

}  // namespace
