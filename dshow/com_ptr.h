// The one owning COM pointer of the tree (product, tools, tests), and SafeRelease for the
// plain owning pointers that the design keeps.
#pragma once

#include <windows.h>
#include <unknwn.h>

// Releases a reference on scope exit; &p hands out the slot for an out parameter.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns (no AddRef).
  explicit ComPtr(T* p) : m_p(p) {}
  ComPtr(const ComPtr& o) : m_p(o.m_p) {
    if (m_p != nullptr) m_p->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  ComPtr& operator=(ComPtr o) noexcept {
    T* t = m_p;
    m_p = o.m_p;
    o.m_p = t;
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For out parameters: releases what is held first.
  T** operator&() {
    Reset();
    return &m_p;
  }
  void** out() { return reinterpret_cast<void**>(operator&()); }
  // Answers what Release returned (0 when empty).
  ULONG Reset() {
    ULONG n = 0;
    if (m_p != nullptr) {
      T* p = m_p;
      m_p = nullptr;
      n = p->Release();
    }
    return n;
  }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Queries another interface into an out slot, e.g. p.QueryTo(IID_IPin, &pin).
  template <class U>
  HRESULT QueryTo(REFIID iid, U** ppOut) const {
    return m_p ? m_p->QueryInterface(iid, reinterpret_cast<void**>(ppOut)) : E_POINTER;
  }

 private:
  T* m_p = nullptr;
};

// Releases p's reference, if any, and clears it.
template <class T>
void SafeRelease(T*& p) {
  if (p) {
    T* q = p;
    p = nullptr;
    q->Release();
  }
}

// The current reference count of an object, read by an AddRef/Release pair.
template <class T>
ULONG RefCount(T* p) {
  p->AddRef();
  return p->Release();
}
