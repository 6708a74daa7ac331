// Registration of the module's classes. Only a module that defines g_Templates links this.
#include <cwchar>

#include "dshow/factory.h"
#include "dshow/setup.h"

namespace {

// The module this code is linked into (the DLL, not the program that loaded it).
HMODULE ThisModule() {
  HMODULE hModule = NULL;
  // The address of a function in this module identifies it, and the reference count stays
  // unchanged, so there is nothing to free.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &hModule);
  return hModule;
}

// COM initialisation for callers (such as regsvr32) that did not do it.
class CComScope {
 public:
  CComScope() : m_hr(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)) {}
  ~CComScope() {
    // Only a successful initialisation is balanced. If the thread already runs in another mode the
    // call fails, and uninitialising would undo someone else's.
    if (SUCCEEDED(m_hr)) {
      CoUninitialize();
    }
  }

 private:
  HRESULT m_hr;
};

}  // namespace

// Registers classes before filters and unregisters in the reverse order, stopping at the first
// failure. The com object is declared first so that COM outlasts the mapper.
STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  CComScope com;
  WCHAR szFileName[MAX_PATH];
  DWORD cch = GetModuleFileNameW(ThisModule(), szFileName, MAX_PATH);
  // A result equal to MAX_PATH means the path was cut off, and it must not be registered.
  if (cch == 0 || cch >= MAX_PATH) {
    return E_FAIL;
  }

  HRESULT hr = S_OK;
  if (bRegister) {
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
      const CFactoryTemplate* pT = &g_Templates[i];
      hr = AMovieSetupRegisterServer(*pT->m_ClsID, pT->m_Name, szFileName);
    }
    if (FAILED(hr)) {
      return hr;
    }
  }

  IFilterMapper2* pFM2 = NULL;
  BOOL bAnySetup = FALSE;
  for (int i = 0; i < g_cTemplates; i++) {
    bAnySetup = bAnySetup || g_Templates[i].m_pAMovieSetup_Filter != NULL;
  }
  // The filter mapper is created only if some template has filter data, so a module without
  // filters does not depend on it.
  if (bAnySetup) {
    hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(&pFM2));
    if (FAILED(hr)) {
      return hr;
    }
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
      if (g_Templates[i].m_pAMovieSetup_Filter != NULL) {
        hr = AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, pFM2, bRegister);
      }
    }
    // Released before hr is examined, so that the failure path does not leak it.
    pFM2->Release();
    if (FAILED(hr)) {
      return hr;
    }
  }

  // Reached only after the filter entries were removed successfully.
  if (!bRegister) {
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
      hr = AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
    }
  }
  return hr;
}

STDAPI AMovieDllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI AMovieDllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
