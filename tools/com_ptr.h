// Small owning holders for COM references and AM_MEDIA_TYPE blocks, so that early returns
// release what a search took.
#pragma once

#include <windows.h>
#include <strmif.h>

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : m_p(p) {}  // adopts a reference
  ComPtr(const ComPtr& o) : m_p(o.m_p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    T* t = m_p;
    m_p = o.m_p;
    o.m_p = t;
    return *this;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For out parameters: releases what is held and hands out the slot.
  T** Put() {
    Reset();
    return &m_p;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (m_p) {
      T* p = m_p;
      m_p = nullptr;
      p->Release();
    }
  }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

  template <class U>
  HRESULT QueryTo(REFIID iid, ComPtr<U>* out) const {
    return m_p ? m_p->QueryInterface(iid, out->PutVoid()) : E_POINTER;
  }

 private:
  T* m_p = nullptr;
};

// Frees a media type that COM handed out (format block, pUnk and the structure itself).
inline void FreeMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  if (pmt->cbFormat && pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
  if (pmt->pUnk) pmt->pUnk->Release();
  CoTaskMemFree(pmt);
}

class CMediaTypePtr {
 public:
  CMediaTypePtr() = default;
  CMediaTypePtr(const CMediaTypePtr&) = delete;
  CMediaTypePtr& operator=(const CMediaTypePtr&) = delete;
  ~CMediaTypePtr() { FreeMediaType(m_pmt); }
  AM_MEDIA_TYPE** Put() {
    FreeMediaType(m_pmt);
    m_pmt = nullptr;
    return &m_pmt;
  }
  AM_MEDIA_TYPE* Get() const { return m_pmt; }
  AM_MEDIA_TYPE* operator->() const { return m_pmt; }

 private:
  AM_MEDIA_TYPE* m_pmt = nullptr;
};

// Releases a handle with CloseHandle.
class CHandle {
 public:
  explicit CHandle(HANDLE h = nullptr) : m_h(h) {}
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  ~CHandle() { Close(); }
  HANDLE Get() const { return m_h; }
  void Close() {
    if (m_h && m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    m_h = nullptr;
  }

 private:
  HANDLE m_h;
};
