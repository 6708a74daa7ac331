// The module's class factory table and the DLL entry points built on it.
//
// A module defines
//   CFactoryTemplate g_Templates[] = { { L"Name", &CLSID_X, CX::CreateInstance, NULL, &sudX } };
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// and exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer.
#pragma once

#include <windows.h>

#include "dshow/combase.h"
#include "dshow/setup.h"

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module handle, set by DllEntryPoint.
extern HINSTANCE g_hInst;

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
STDAPI DllCanUnloadNow();
// Called from the module's DllMain with its three arguments: records the module handle and
// runs the templates' load and unload routines.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
