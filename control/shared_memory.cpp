#include "control/shared_memory.h"

#include <cstring>

int CSharedMemory::Open(const char* pszName, DWORD cbSize) {
  Close();
  if (!pszName || cbSize == 0) return 0;

  HANDLE hMapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, cbSize, pszName);
  DWORD dwError = GetLastError();
  if (!hMapping) return 0;
  if (dwError != ERROR_SUCCESS && dwError != ERROR_ALREADY_EXISTS) {
    CloseHandle(hMapping);
    return 0;
  }

  void* pView = MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, cbSize);
  if (!pView) {
    CloseHandle(hMapping);
    return 0;
  }
  // A section that exists already may be smaller than ours: never map past its end.
  MEMORY_BASIC_INFORMATION mbi = {};
  if (VirtualQuery(pView, &mbi, sizeof mbi) != sizeof mbi || mbi.RegionSize < cbSize) {
    UnmapViewOfFile(pView);
    CloseHandle(hMapping);
    return 0;
  }

  // A new section of the paging file comes zero-filled. Clearing it here would race with a
  // second process that opens it between our create and our clear, and would wipe the slot
  // that process has just taken; so a new section is left as the system hands it over.
  m_hMapping = hMapping;
  m_pView = static_cast<BYTE*>(pView);
  m_cbSize = cbSize;
  return 1;
}

void CSharedMemory::Close() {
  if (m_pView) UnmapViewOfFile(m_pView);
  if (m_hMapping) CloseHandle(m_hMapping);
  m_pView = nullptr;
  m_hMapping = nullptr;
  m_cbSize = 0;
}

bool CSharedMemory::InRange(DWORD nOffset, DWORD cb) const {
  return m_pView && nOffset <= m_cbSize && cb <= m_cbSize - nOffset;
}

volatile LONG* CSharedMemory::Word(DWORD nOffset) const {
  if ((nOffset & 3) != 0 || !InRange(nOffset, 4)) return nullptr;
  return reinterpret_cast<volatile LONG*>(m_pView + nOffset);
}

bool CSharedMemory::Read(DWORD nOffset, void* pDest, DWORD cb) const {
  if (!pDest || !InRange(nOffset, cb)) return false;
  std::memcpy(pDest, m_pView + nOffset, cb);
  return true;
}

bool CSharedMemory::Write(DWORD nOffset, const void* pSrc, DWORD cb) {
  if (!pSrc || !InRange(nOffset, cb)) return false;
  std::memcpy(m_pView + nOffset, pSrc, cb);
  return true;
}

bool CSharedMemory::LoadAcquire(DWORD nOffset, uint32_t* pValue) const {
  volatile LONG* p = Word(nOffset);
  if (!p || !pValue) return false;
  // A locked exchange that changes nothing: a full barrier on every processor.
  *pValue = static_cast<uint32_t>(InterlockedCompareExchange(p, 0, 0));
  return true;
}

bool CSharedMemory::StoreRelease(DWORD nOffset, uint32_t value) {
  volatile LONG* p = Word(nOffset);
  if (!p) return false;
  InterlockedExchange(p, static_cast<LONG>(value));
  return true;
}

bool CSharedMemory::CompareExchange(DWORD nOffset, uint32_t exchange, uint32_t comparand,
                                    uint32_t* pPrevious) {
  volatile LONG* p = Word(nOffset);
  if (!p) return false;
  LONG prev =
      InterlockedCompareExchange(p, static_cast<LONG>(exchange), static_cast<LONG>(comparand));
  if (pPrevious) *pPrevious = static_cast<uint32_t>(prev);
  return true;
}
