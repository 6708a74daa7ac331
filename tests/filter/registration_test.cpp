// Registration of the real module with the prefix's regsvr32: the COM class, the default
// filter category entry and the video input device, and their removal.

#include "control/codec/cameras.h"
#include "control/codec/install_names.h"
#include "filter/cameras.h"
#include "tests/filter/test_util.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/regsvr32.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#ifndef CORVACAP_MODULE
#error "CORVACAP_MODULE names the built module"
#endif

namespace {

// Runs regsvr32 on the built module and then looks at the result the way applications do: through
// registry keys, the system device enumerator and the filter mapper. The first test follows one
// camera from registration to removal, the second changes the stored camera count and registers
// again for each value, and the last checks the numbering of names and classes without touching
// the registry. The registering tests share the machine's registry state, so both end by
// unregistering. Delivers goes furthest, building a graph around a listed device and waiting for
// frames.
const wchar_t kClsidKey[] = L"CLSID\\{5B2F7A10-3C4D-4E8A-9F61-2D7C0B8E4A35}";
// The first camera's full name and also the prefix of the others, which OurDevices relies on.
const wchar_t kFriendly[] = L"Corvane虚拟摄像头";

// The module's path as Windows programs see it (the Unix root is drive Z:).
std::wstring ModulePath() {
  const char* unix = CORVACAP_MODULE;
  // Only an absolute path gets the drive, so /build/a.dll becomes Z:\build\a.dll, while a relative
  // path just has its slashes turned.
  std::wstring path = unix[0] == '/' ? L"Z:" : L"";
  for (const char* p = unix; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

DWORD RunRegsvr32(bool unregister) { return corva_test::RunRegsvr32(ModulePath(), unregister); }

// Reads the key's default value when value is null. A missing key, another value type and a string
// too long for the buffer all give "<missing>", so callers can compare without a separate error
// check.
std::wstring RegString(HKEY root, const std::wstring& key, const wchar_t* value) {
  wchar_t buf[1024] = {};
  DWORD cb = sizeof(buf) - sizeof(wchar_t);
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &cb) != ERROR_SUCCESS)
    return L"<missing>";
  return buf;
}

// A field keeps its default when the property is absent or has an unexpected type, so a failed
// read shows up as an empty name, a null class or a merit of 0.
struct Device {
  std::wstring name;
  CLSID clsid = GUID_NULL;
  DWORD merit = 0;
  std::wstring devicePath;
};

std::vector<Device> VideoInputDevices() {
  std::vector<Device> devices;
  ICreateDevEnum* devenum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, reinterpret_cast<void**>(&devenum))))
    return devices;
  IEnumMoniker* e = nullptr;
  // An empty category gives S_FALSE, which SUCCEEDED would accept, and no enumerator; hence the
  // comparison with S_OK.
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
        // Frees the string, already copied into d, and resets the variant to empty so the next
        // Read can reuse it.
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR)
          CLSIDFromString(v.bstrVal, &d.clsid);
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"DevicePath", &v, nullptr)) && v.vt == VT_BSTR)
          d.devicePath = v.bstrVal;
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1)) {
          BYTE* data = nullptr;
          if (SUCCEEDED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)))) {
            // The merit is read from bytes 4 to 7, so the array must hold at least 8 bytes.
            if (v.parray->rgsabound[0].cElements >= 8)
              d.merit = *reinterpret_cast<const DWORD*>(data + 4);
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

// Matches the whole name, so numbered cameras do not count. The result points into the caller's
// vector and must not be used after it is gone.
const Device* FindOurs(const std::vector<Device>& devices) {
  for (const Device& d : devices)
    if (d.name == kFriendly) return &d;
  return nullptr;
}

bool InDefaultCategory(REFCLSID ours = CLSID_CorvaCap) {
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, reinterpret_cast<void**>(&mapper))))
    return false;
  // One pair of major type and subtype; the null subtype stands for any, and the count passed
  // below is 1 pair, not 2 GUIDs.
  GUID types[2] = {MEDIATYPE_Video, GUID_NULL};
  IEnumMoniker* e = nullptr;
  bool found = false;
  // Asks for filters that need no input pin but have a video output. 0x200000 is the lowest merit
  // accepted and equals the merit the tests expect of the device, so a filter registered lower
  // would not be found.
  if (SUCCEEDED(mapper->EnumMatchingFilters(&e, 0, FALSE, 0x200000, FALSE, 0, nullptr, nullptr,
                                            nullptr, FALSE, TRUE, 1, types, nullptr, nullptr))) {
    IMoniker* m = nullptr;
    // Testing found first avoids fetching another moniker after a match; the one in hand is still
    // released below.
    while (!found && e->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                     reinterpret_cast<void**>(&bag)))) {
        VARIANT v;
        VariantInit(&v);
        // Declared inside the loop so that a failed read compares as null instead of repeating the
        // previous filter's class.
        CLSID clsid = GUID_NULL;
        if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR)
          CLSIDFromString(v.bstrVal, &clsid);
        VariantClear(&v);
        found = clsid == ours;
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
  // Registration must also succeed over its own existing entries.
  ASSERT_EQ(0u, RunRegsvr32(false)) << "registering twice";

  EXPECT_EQ(kFriendly, RegString(HKEY_CLASSES_ROOT, kClsidKey, nullptr));
  const std::wstring server = std::wstring(kClsidKey) + L"\\InprocServer32";
  // Compared without regard to case, as Windows paths are.
  EXPECT_EQ(0,
            _wcsicmp(ModulePath().c_str(), RegString(HKEY_CLASSES_ROOT, server, nullptr).c_str()))
      << RegString(HKEY_CLASSES_ROOT, server, nullptr).c_str();
  EXPECT_EQ(L"Both", RegString(HKEY_CLASSES_ROOT, server, L"ThreadingModel"));
  EXPECT_TRUE(InDefaultCategory());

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
  // The enumerator is already released, so this is the last reference and the count must reach 0.
  EXPECT_EQ(0u, filter->Release());

  ASSERT_EQ(0u, RunRegsvr32(true));
  EXPECT_EQ(L"<missing>", RegString(HKEY_CLASSES_ROOT, kClsidKey, nullptr));
  EXPECT_FALSE(InDefaultCategory());
  // The vector is a temporary, which is fine here because the pointer is only compared with null.
  EXPECT_EQ(nullptr, FindOurs(VideoInputDevices()));
  EXPECT_EQ(0u, RunRegsvr32(true)) << "unregistering twice";
}

// Sets how many cameras registration lists (in the 64-bit view, where both bitnesses read
// it) for the object's life, and removes the value again afterwards.
class CCameraCount {
 public:
  CCameraCount() {
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, nullptr, 0,
                    KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, &m_key, nullptr);
  }
  // Removes the value but leaves the key itself in place.
  ~CCameraCount() {
    if (!m_key) return;
    RegDeleteValueA(m_key, corva::kRegCameras);
    RegCloseKey(m_key);
  }
  // A copy would close the same key handle a second time.
  CCameraCount(const CCameraCount&) = delete;
  CCameraCount& operator=(const CCameraCount&) = delete;
  // Returns false when the key was not opened or the write failed, which stops the test before it
  // registers with a stale count.
  bool Set(DWORD n) {
    return m_key && RegSetValueExA(m_key, corva::kRegCameras, 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&n), sizeof n) == ERROR_SUCCESS;
  }

 private:
  HKEY m_key = nullptr;
};

// Compares only the prefix, so it collects the first camera and the numbered ones alike.
std::vector<Device> OurDevices() {
  std::vector<Device> ours;
  for (const Device& d : VideoInputDevices())
    if (d.name.compare(0, wcslen(kFriendly), kFriendly) == 0) ours.push_back(d);
  return ours;
}

// Sorted because the enumeration order is not part of what is tested.
std::vector<std::wstring> Names(const std::vector<Device>& devices) {
  std::vector<std::wstring> names;
  for (const Device& d : devices) names.push_back(d.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

// The device of that name opened through its moniker, as applications open it, connected to
// the platform's Null Renderer and run until its pin has delivered frames.
::testing::AssertionResult Delivers(const std::wstring& name) {
  ICreateDevEnum* devenum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, reinterpret_cast<void**>(&devenum))))
    return ::testing::AssertionFailure() << "no device enumerator";
  IEnumMoniker* e = nullptr;
  IBaseFilter* camera = nullptr;
  if (devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0) == S_OK) {
    IMoniker* m = nullptr;
    // Stops at the first device of that name that opens; if binding fails, camera stays null and
    // the search goes on.
    while (!camera && e->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                     reinterpret_cast<void**>(&bag)))) {
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR &&
            name == v.bstrVal)
          m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&camera));
        VariantClear(&v);
        bag->Release();
      }
      m->Release();
    }
    e->Release();
  }
  devenum->Release();
  if (!camera) return ::testing::AssertionFailure() << Narrow(name) << " did not open";

  const CLSID kNullRenderer = {
      0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
  IGraphBuilder* graph = nullptr;
  IBaseFilter* sink = nullptr;
  IMediaControl* control = nullptr;
  IPin* out = nullptr;
  IPin* in = nullptr;
  IAMDroppedFrames* counts = nullptr;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  long delivered = 0;
  // The order matters: both filters must be in the graph before their pins are connected, and the
  // graph runs last. The first failure skips the remaining steps and leaves their pointers null,
  // which the cleanup below checks for.
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))) ||
      FAILED(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&sink))) ||
      FAILED(graph->AddFilter(camera, L"camera")) || FAILED(graph->AddFilter(sink, L"sink")) ||
      !(out = corva_test::FirstPin(camera, PINDIR_OUTPUT)) ||
      !(in = corva_test::FirstPin(sink, PINDIR_INPUT)) || FAILED(graph->Connect(out, in)) ||
      FAILED(out->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&counts))) ||
      FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) ||
      FAILED(control->Run())) {
    result = ::testing::AssertionFailure() << Narrow(name) << " did not connect and run";
  } else if (!corva_test::WaitUntil(30000, [&] {
               // Asks the output pin for its count of frames not dropped and is content with 3.
               // The count is captured by reference so that a timeout can report how far it got.
               return SUCCEEDED(counts->GetNumNotDropped(&delivered)) && delivered >= 3;
             })) {
    result = ::testing::AssertionFailure() << Narrow(name) << " delivered " << delivered;
  }
  // The graph is stopped before the pins and filters are let go.
  if (control) {
    control->Stop();
    control->Release();
  }
  if (counts) counts->Release();
  if (in) in->Release();
  if (out) out->Release();
  if (graph) graph->Release();
  if (sink) sink->Release();
  camera->Release();
  return result;
}

TEST(Registration, TheConfiguredNumberOfCamerasIsListedAndTheRestRemoved) {
  // Its destructor removes the stored value even when an ASSERT leaves the test early.
  CCameraCount count;
  // The number written to the registry and the number of cameras that should then appear; 9 gives
  // 1, so an excessive value is not cut down to the maximum.
  struct Step {
    DWORD stored;
    uint32_t listed;
  };
  // 3 and back to 1; a number beyond the largest is one camera.
  for (const Step& step : {Step{1, 1}, Step{3, 3}, Step{1, 1}, Step{9, 1}, Step{4, 4}}) {
    SCOPED_TRACE(step.stored);
    ASSERT_TRUE(count.Set(step.stored));
    ASSERT_EQ(0u, RunRegsvr32(false));

    const std::vector<Device> devices = OurDevices();
    std::vector<std::wstring> want;
    for (uint32_t k = 1; k <= step.listed; ++k) want.push_back(CameraName(k));
    std::sort(want.begin(), want.end());
    ASSERT_EQ(want, Names(devices));
    std::set<std::wstring> paths;
    for (const Device& d : devices) {
      // Ties name and class together: the number found from the class must lead back to the listed
      // name, so two cameras with swapped names would fail.
      const uint32_t k = CameraOfClsid(d.clsid);
      ASSERT_NE(0u, k) << Narrow(d.name);
      EXPECT_EQ(std::wstring(CameraName(k)), d.name);
      EXPECT_EQ(0x200000u, d.merit);
      EXPECT_FALSE(d.devicePath.empty()) << Narrow(d.name);
      paths.insert(d.devicePath);
      EXPECT_TRUE(Delivers(d.name));
    }
    // The set drops duplicates, so equal sizes mean that no two cameras share a path.
    EXPECT_EQ(devices.size(), paths.size()) << "device paths are not distinct";
    for (uint32_t k = 1; k <= corva::kMaxCameras; ++k) {
      wchar_t key[64] = L"CLSID\\";
      // The GUID text goes after the six characters of "CLSID\"; with braces and terminator it
      // takes 39 characters, which fits the 40 allowed.
      StringFromGUID2(CameraClsid(k), key + 6, 40);
      // Checks presence and absence alike: after going from 3 to 1, the keys of cameras 2 and 3
      // must be gone while that of camera 1 remains.
      EXPECT_EQ(k <= step.listed, RegString(HKEY_CLASSES_ROOT, key, nullptr) != L"<missing>")
          << "camera " << k;
      EXPECT_EQ(k <= step.listed, InDefaultCategory(CameraClsid(k))) << "camera " << k;
    }
  }
  // The first camera is the one that installations and applications know.
  EXPECT_EQ(kFriendly, RegString(HKEY_CLASSES_ROOT, kClsidKey, nullptr));

  // The last step left four cameras registered, and one unregistration must remove them all.
  ASSERT_EQ(0u, RunRegsvr32(true));
  EXPECT_TRUE(OurDevices().empty());
  for (uint32_t k = 1; k <= corva::kMaxCameras; ++k)
    EXPECT_FALSE(InDefaultCategory(CameraClsid(k))) << "camera " << k;
}

TEST(Registration, CamerasAreNumberedFromTheFirstCamerasClass) {
  EXPECT_TRUE(CameraClsid(1) == CLSID_CorvaCap);
  EXPECT_EQ(std::wstring(kFriendly), CameraName(1));
  // Only the first field differs from the first camera's class: camera k adds k - 1, so camera 3
  // turns 5B2F7A10 into 5B2F7A12.
  const CLSID third = {
      0x5B2F7A12, 0x3C4D, 0x4E8A, {0x9F, 0x61, 0x2D, 0x7C, 0x0B, 0x8E, 0x4A, 0x35}};
  EXPECT_TRUE(CameraClsid(3) == third);
  EXPECT_EQ(std::wstring(L"Corvane虚拟摄像头 3"), CameraName(3));
  EXPECT_EQ(3u, CameraOfClsid(third));
  // 0 means that the class belongs to none of the cameras, which is why numbering starts at 1.
  EXPECT_EQ(0u, CameraOfClsid(CLSID_NULL));
}

}  // namespace
