// Filter setup data and the module's registration entry points.
#pragma once

#include <windows.h>
#include <dshow.h>

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

typedef struct _AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
  // The category the filter is registered in; GUID_NULL (the default when left out of an
  // initialiser) means the DirectShow filter category CLSID_LegacyAmFilterCategory.
  CLSID filterCategory;
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates: the COM class key
// (name, InprocServer32 = this module, ThreadingModel "Both") and, for a template with
// setup data, the filter through IFilterMapper2. Unregistering what is not registered
// succeeds.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
STDAPI AMovieDllRegisterServer();
STDAPI AMovieDllUnregisterServer();

// The COM class key of one class.
STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel = L"Both",
                                 LPCWSTR szServerType = L"InprocServer32");
STDAPI AMovieSetupUnregisterServer(CLSID clsServer);

// One filter's setup data through the mapper: registered when bRegister, else removed
// (an entry that does not exist counts as removed).
STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister);
