/*
 * Supplies the reference counting and interface lookup that COM objects here build on, plus a
 * count of live objects. A CUnknown keeps its own count in the NonDelegating methods, while the
 * public IUnknown methods go to the owner chosen at construction. That owner is the outer object
 * if there is one, else the object itself.
 */
#include "dshow/combase.h"

#include <cwchar>

volatile LONG CBaseObject::m_cObjects = 0;

// Keeps the pointer, not a copy, so the name must outlive the object.
CBaseObject::CBaseObject(LPCTSTR pName) : m_pName(pName) { InterlockedIncrement(&m_cObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&m_cObjects); }

LONG CBaseObject::ObjectsActive() { return m_cObjects; }

// Without an outer object, our INonDelegatingUnknown serves as the IUnknown: its three
// slots are QueryInterface, AddRef and Release in that order.
static LPUNKNOWN OwnerOf(CUnknown* self, LPUNKNOWN pUnk) {
  if (pUnk != NULL) {
    return pUnk;
  }
  return reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(self));
}

// The count starts at zero, so the creator must take a reference before anything releases one.
CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_cRef(0), m_pUnknown(OwnerOf(this, pUnk)) {}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseObject(pName), m_cRef(0), m_pUnknown(OwnerOf(this, pUnk)) {
  (void)phr;
}

CUnknown::~CUnknown() {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IUnknown)) {
    return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
  }
  *ppv = NULL;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  LONG lRef = InterlockedIncrement(&m_cRef);
  return static_cast<ULONG>(lRef > 1 ? lRef : 1);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG lRef = InterlockedDecrement(&m_cRef);
  if (lRef == 0) {
    // Objects that take and drop references on themselves while being destroyed must not
    // come back here.
    m_cRef++;
    // With the count back at 1, an AddRef and Release pair in a destructor goes to 2 and back to
    // 1, never to zero again.
    delete this;
    return 0;
  }
  return static_cast<ULONG>(lRef > 1 ? lRef : 1);
}

STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

STDAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
  CheckPointer(ppszReturn, E_POINTER);
  *ppszReturn = NULL;
  CheckPointer(psz, E_POINTER);
  // Includes the terminator: "abc" takes (3 + 1) * 2 = 8 bytes.
  size_t cb = (wcslen(psz) + 1) * sizeof(WCHAR);
  *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
  if (*ppszReturn == NULL) {
    return E_OUTOFMEMORY;
  }
  CopyMemory(*ppszReturn, psz, cb);
  return S_OK;
}
