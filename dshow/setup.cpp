// Registration helpers: COM class keys and filter setup data through the mapper.
#include "dshow/setup.h"

#include <cwchar>

#include <uuids.h>

#include "dshow/combase.h"

namespace {

// The mapper reports failures as HRESULTs, so the Win32 code is converted for comparison: 2
// becomes 0x80070002.
const HRESULT HR_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The braced GUID text takes 38 characters and a terminator, which fits the 40; with the six
// characters of the prefix the key needs 45, within the 64 that both callers pass.
void ClsidKeyName(REFCLSID clsid, WCHAR* szKey, size_t cch) {
  WCHAR szClsid[40];
  StringFromGUID2(clsid, szClsid, 40);
  swprintf(szKey, cch, L"CLSID\\%ls", szClsid);
}

// REG_SZ data is sized in bytes and includes the terminator, so "Both" is stored as 10 bytes.
// szValue must not be NULL, because wcslen reads it.
HRESULT SetStringValue(HKEY hKey, LPCWSTR szName, LPCWSTR szValue) {
  LONG l = RegSetValueExW(hKey, szName, 0, REG_SZ, reinterpret_cast<const BYTE*>(szValue),
                          static_cast<DWORD>((wcslen(szValue) + 1) * sizeof(WCHAR)));
  return HRESULT_FROM_WIN32(l);
}

}  // namespace

STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  WCHAR szKey[64];
  ClsidKeyName(clsServer, szKey, 64);
  HKEY hkey = NULL;
  LONG l = RegCreateKeyExW(HKEY_CLASSES_ROOT, szKey, 0, NULL, 0, KEY_WRITE, NULL, &hkey, NULL);
  if (l != ERROR_SUCCESS) {
    return HRESULT_FROM_WIN32(l);
  }
  // Stored as UTF-16, so that a name outside the ANSI code page survives.
  HRESULT hr = SetStringValue(hkey, NULL, szDescription != NULL ? szDescription : L"");
  // NULL marks a subkey that was not opened, so the cleanup below can run after a failure too.
  HKEY hsubkey = NULL;
  if (SUCCEEDED(hr)) {
    l = RegCreateKeyExW(hkey, szServerType, 0, NULL, 0, KEY_WRITE, NULL, &hsubkey, NULL);
    hr = HRESULT_FROM_WIN32(l);
  }
  if (SUCCEEDED(hr)) {
    hr = SetStringValue(hsubkey, NULL, szFileName);
  }
  if (SUCCEEDED(hr)) {
    hr = SetStringValue(hsubkey, L"ThreadingModel", szThreadingModel);
  }
  if (hsubkey != NULL) {
    RegCloseKey(hsubkey);
  }
  RegCloseKey(hkey);
  return hr;
}

STDAPI AMovieSetupUnregisterServer(CLSID clsServer) {
  WCHAR szKey[64];
  ClsidKeyName(clsServer, szKey, 64);
  // Takes the server subkey along; RegDeleteKeyW refuses a key that still has subkeys.
  LONG l = RegDeleteTreeW(HKEY_CLASSES_ROOT, szKey);
  if (l == ERROR_FILE_NOT_FOUND || l == ERROR_PATH_NOT_FOUND) {
    return S_OK;
  }
  return HRESULT_FROM_WIN32(l);
}

STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister) {
  // Checked before the mapper pointer, so a class without setup data needs no mapper. S_FALSE
  // still passes a SUCCEEDED test.
  if (psetupdata == NULL) {
    return S_FALSE;
  }
  CheckPointer(pIFM2, E_POINTER);
  const CLSID* pCategory = IsEqualCLSID(psetupdata->filterCategory, GUID_NULL)
                               ? &CLSID_LegacyAmFilterCategory
                               : &psetupdata->filterCategory;
  // Remove any earlier entry first, so that a second registration rewrites it.
  HRESULT hr = pIFM2->UnregisterFilter(pCategory, NULL, *psetupdata->clsID);
  if (hr == HR_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    hr = S_OK;
  }
  // The removal result is returned only here; when registering, the result of RegisterFilter
  // replaces it.
  if (!bRegister) {
    return hr;
  }
  REGFILTER2 rf2;
  ZeroMemory(&rf2, sizeof(rf2));
  // Version 1 selects the union members cPins and rgPins.
  rf2.dwVersion = 1;
  rf2.dwMerit = psetupdata->dwMerit;
  rf2.cPins = psetupdata->nPins;
  rf2.rgPins = psetupdata->lpPin;
  IMoniker* pMoniker = NULL;
  hr = pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, &pMoniker, pCategory, NULL,
                             &rf2);
  if (pMoniker != NULL) {
    pMoniker->Release();
  }
  return hr;
}
