// Small owning holders for COM references, AM_MEDIA_TYPE blocks and handles, so that early
// returns release what a search took. The COM pointer is the tree's own (a header only: the
// application links nothing of the filter).
#pragma once

#include "dshow/com_ptr.h"

#include <windows.h>
#include <strmif.h>

// Frees a media type that COM handed out (format block, pUnk and the structure itself).
inline void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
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
  ~CMediaTypePtr() { DeleteMediaType(m_pmt); }
  AM_MEDIA_TYPE** Put() {
    DeleteMediaType(m_pmt);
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
