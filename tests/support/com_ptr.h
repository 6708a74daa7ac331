// A minimal owning COM pointer for tests: Release on scope exit, &p for out parameters.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace corva_test {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns.
  explicit ComPtr(T* p) : m_p(p) {}
  ComPtr(const ComPtr& o) : m_p(o.m_p) {
    if (m_p != nullptr) m_p->AddRef();
  }
  ComPtr& operator=(const ComPtr& o) {
    if (o.m_p != nullptr) o.m_p->AddRef();
    Reset();
    m_p = o.m_p;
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
      n = m_p->Release();
      m_p = nullptr;
    }
    return n;
  }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

 private:
  T* m_p = nullptr;
};

// The current reference count of an object, read by an AddRef/Release pair.
template <class T>
ULONG RefCount(T* p) {
  p->AddRef();
  return p->Release();
}

}  // namespace corva_test
