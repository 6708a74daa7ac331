// Entry points of CorvaMF.dll: the media source's class factory and its registration.

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "mf/media_source.h"
#include "mf/mf_names.h"

namespace {

HINSTANCE g_hModule = nullptr;
// Counts factory references and LockServer calls together; DllCanUnloadNow refuses to unload while
// it is above zero.
LONG g_cLocks = 0;

class CSourceFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static: its count is the module's lock.
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&g_cLocks) + 1; }
  // Nothing is deleted at the last release. From zero locks, AddRef returns 2 and the matching
  // Release returns 1, the extra one standing for the static object itself.
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&g_cLocks) + 1; }
  STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter) return CLASS_E_NOAGGREGATION;
    return corva::mf::CFeedMediaSource::Create(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock)
      InterlockedIncrement(&g_cLocks);
    else
      InterlockedDecrement(&g_cLocks);
    return S_OK;
  }
};

CSourceFactory g_Factory;

// HKEY_CLASSES_ROOT\CLSID\{...}
void ClassKey(wchar_t* buf, size_t cap) {
  // wcsncat's limit leaves out the terminator, hence the - 1: with cap 64 and the 6 characters of
  // the prefix, 57 more may follow, and the class text needs 38.
  wcsncpy(buf, L"CLSID\\", cap);
  wcsncat(buf, corva::mf::kSourceClsidText, cap - wcslen(buf) - 1);
}

LONG SetString(HKEY key, const wchar_t* name, const wchar_t* value) {
  // The registry wants bytes including the terminator: "Both" is stored as (4 + 1) * 2 = 10.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    // DllRegisterServer needs this handle, as a null one would yield the path of the host program.
    g_hModule = hInstance;
    DisableThreadLibraryCalls(hInstance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != corva::mf::kSourceClsid) return CLASS_E_CLASSNOTAVAILABLE;
  // The reference given out here also raises g_cLocks, so the module stays loaded while a client
  // holds the factory.
  return g_Factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
  // Exchanging 0 for 0 reads the count atomically without changing it.
  return corva::mf::ObjectCount() == 0 && InterlockedCompareExchange(&g_cLocks, 0, 0) == 0
             ? S_OK
             : S_FALSE;
}

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(g_hModule, path, MAX_PATH);
  // A result equal to MAX_PATH means the path was cut short, and registering it would point COM at
  // a wrong file.
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  wchar_t keyName[64];
  ClassKey(keyName, 64);
  HKEY key = nullptr, server = nullptr;
  LONG rc =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  // A null name sets the key's default value. Each later step runs only while rc is still
  // ERROR_SUCCESS, so the first error is the one returned.
  if (rc == ERROR_SUCCESS) rc = SetString(key, nullptr, corva::mf::kSourceClassName);
  if (rc == ERROR_SUCCESS)
    rc = RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server,
                         nullptr);
  if (rc == ERROR_SUCCESS) rc = SetString(server, nullptr, path);
  // The platform's camera service calls the source from threads of its own.
  if (rc == ERROR_SUCCESS) rc = SetString(server, L"ThreadingModel", L"Both");
  if (server) RegCloseKey(server);
  if (key) RegCloseKey(key);
  return HRESULT_FROM_WIN32(rc);
}

STDAPI DllUnregisterServer() {
  wchar_t keyName[64];
  ClassKey(keyName, 64);
  const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
  // A key that is already gone counts as success, so unregistering twice is harmless.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}
