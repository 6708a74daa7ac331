// The DLL entry points over g_Templates. Only a module that defines the table links this.
#include "dshow/factory.h"

#include <new>

HINSTANCE g_hInst = NULL;

namespace {

// The count starts at 0, so the creator must call AddRef before using a factory, as
// DllGetClassObject does. The Release that brings it back to 0 deletes the object.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate)
      : CBaseObject(L"Class factory"), m_cRef(0), m_pTemplate(pTemplate) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      return GetInterface(static_cast<IClassFactory*>(this), ppv);
    }
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
  }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_cRef no longer exists after the delete.
    LONG lRef = InterlockedDecrement(&m_cRef);
    if (lRef == 0) {
      delete this;
    }
    return static_cast<ULONG>(lRef);
  }

  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    *ppv = NULL;
    // An aggregated object can only hand out its inner IUnknown.
    if (pUnkOuter != NULL && !IsEqualIID(riid, IID_IUnknown)) {
      return CLASS_E_NOAGGREGATION;
    }
    HRESULT hr = S_OK;
    // hr goes in as S_OK, so a NULL object with hr untouched is reported as E_OUTOFMEMORY.
    CUnknown* pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (pObj == NULL) {
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // No reference has been taken on the object yet, so a failed one is deleted directly.
    if (FAILED(hr)) {
      delete pObj;
      return hr;
    }
    // This temporary reference spans the query. If the query succeeds, the caller's reference
    // remains after the release; if it fails, the release drops the only reference taken here.
    pObj->NonDelegatingAddRef();
    hr = pObj->NonDelegatingQueryInterface(riid, ppv);
    pObj->NonDelegatingRelease();
    return hr;
  }

  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock) {
      InterlockedIncrement(&s_cLocked);
    } else {
      InterlockedDecrement(&s_cLocked);
    }
    return S_OK;
  }

  static BOOL IsLocked() { return s_cLocked > 0; }

 private:
  volatile LONG m_cRef;
  const CFactoryTemplate* m_pTemplate;
  // Shared by all factories, so a server lock outlasts the factory it was made through.
  static volatile LONG s_cLocked;
};

volatile LONG CClassFactory::s_cLocked = 0;

}  // namespace

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  CheckPointer(pv, E_POINTER);
  *pv = NULL;
  // Checked before the table search, so an unsupported interface gives E_NOINTERFACE even for an
  // unknown class.
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  for (int i = 0; i < g_cTemplates; i++) {
    const CFactoryTemplate* pT = &g_Templates[i];
    // The creator test comes first, so m_ClsID is not dereferenced for an entry without one.
    if (pT->m_lpfnNew != NULL && pT->IsClassID(rClsID)) {
      CClassFactory* pFactory = new (std::nothrow) CClassFactory(pT);
      if (pFactory == NULL) {
        return E_OUTOFMEMORY;
      }
      pFactory->AddRef();
      HRESULT hr = pFactory->QueryInterface(riid, pv);
      pFactory->Release();
      return hr;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  if (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0) {
    return S_FALSE;
  }
  return S_OK;
}

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv) {
  (void)pv;
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(hInstance);
      // Set before the loop so that the init routines can already use the module handle.
      g_hInst = hInstance;
      for (int i = 0; i < g_cTemplates; i++) {
        if (g_Templates[i].m_lpfnInit != NULL) {
          g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        }
      }
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; i++) {
        if (g_Templates[i].m_lpfnInit != NULL) {
          g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        }
      }
      break;
    default:
      break;
  }
  return TRUE;
}
