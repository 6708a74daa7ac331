// A named section of shared memory, mapped whole into this process.
#pragma once

#include <windows.h>

#include <cstdint>

class CSharedMemory {
 public:
  CSharedMemory() = default;
  ~CSharedMemory() { Close(); }
  CSharedMemory(const CSharedMemory&) = delete;
  CSharedMemory& operator=(const CSharedMemory&) = delete;

  // 1 when the section is open and mapped; 0 when creating, opening or mapping it failed.
  int Open(const char* pszName, DWORD cbSize);
  void Close();

  bool IsOpen() const { return m_pView != nullptr; }
  DWORD Size() const { return m_cbSize; }

  // Copies bytes out of and into the section; false, touching nothing, when the range does
  // not lie within it.
  bool Read(DWORD nOffset, void* pDest, DWORD cb) const;
  bool Write(DWORD nOffset, const void* pSrc, DWORD cb);

  // 32-bit words that another process reads or writes at the same time; nOffset must be a
  // multiple of 4. The load orders the later reads after it; the store makes the earlier
  // writes visible no later than the word.
  bool LoadAcquire(DWORD nOffset, uint32_t* pValue) const;
  bool StoreRelease(DWORD nOffset, uint32_t value);
  // Atomic across processes; *pPrevious gets the word as it was.
  bool CompareExchange(DWORD nOffset, uint32_t exchange, uint32_t comparand, uint32_t* pPrevious);

 private:
  bool InRange(DWORD nOffset, DWORD cb) const;
  volatile LONG* Word(DWORD nOffset) const;

  HANDLE m_hMapping = nullptr;
  BYTE* m_pView = nullptr;
  DWORD m_cbSize = 0;
};
