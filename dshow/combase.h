// COM object base: object counting, the non-delegating IUnknown and its helpers.
#pragma once

#include <windows.h>
#include <dshow.h>

#ifndef ASSERT
#define ASSERT(x) ((void)0)
#endif
#ifndef NAME
#define NAME(x) (x)
#endif
#ifndef DbgLog
#define DbgLog(x) ((void)0)
#endif
#ifndef CheckPointer
#define CheckPointer(p, ret) \
  do {                       \
    if ((p) == NULL) {       \
      return (ret);          \
    }                        \
  } while (0)
#endif
#define ValidateReadPtr(p, cb) ((void)0)
#define ValidateWritePtr(p, cb) ((void)0)
#define ValidateReadWritePtr(p, cb) ((void)0)

#ifndef NOERROR
#define NOERROR S_OK
#endif

// Counts the live objects of the module, so that DllCanUnloadNow can answer.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR pName);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();

  static LONG ObjectsActive();

 protected:
  LPCTSTR m_pName;

 private:
  static volatile LONG m_cObjects;
};

#ifndef INONDELEGATINGUNKNOWN_DEFINED
#define INONDELEGATINGUNKNOWN_DEFINED
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;
#endif

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  virtual ~CUnknown();

  // The controlling unknown: the outer object when aggregated, else ourselves.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  volatile LONG m_cRef;

 private:
  const LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer that the caller has already cast to the right type,
// with one reference taken.
STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

// Copies a wide string into CoTaskMemAlloc'ed memory for the caller.
STDAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);

// The three IUnknown methods of an object that forwards them to its controlling unknown.
#define DECLARE_IUNKNOWN                                         \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {         \
    return GetOwner()->QueryInterface(riid, ppv);                \
  }                                                              \
  STDMETHODIMP_(ULONG) AddRef() { return GetOwner()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() { return GetOwner()->Release(); }

// Creation function and load/unload routine of a class factory template.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);
