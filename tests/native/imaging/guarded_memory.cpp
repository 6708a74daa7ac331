/*
 * Maps one block of whole pages, closes the first and last page to all access, and hands out
 * addresses flush against either of them. The constructor does all the mapping; AtStart and AtEnd
 * only compute places in that same block, so buffers taken from one arena can overlap. The
 * destructor unmaps everything, which ends the life of every pointer given out.
 */
#include "guarded_memory.h"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

GuardedArena::GuardedArena(size_t nBytes) {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  m_nPage = info.dwPageSize;
#else
  m_nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
  // Rounds up to whole pages, since protection works by page: with 4096-byte pages, 5000 becomes
  // 8192.
  m_nBytes = (nBytes + m_nPage - 1) / m_nPage * m_nPage;
  const size_t total = m_nBytes + 2 * m_nPage;
#ifdef _WIN32
  void* p = VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old = 0;
  if (!p || !VirtualProtect(p, m_nPage, PAGE_NOACCESS, &old) ||
      !VirtualProtect(static_cast<uint8_t*>(p) + m_nPage + m_nBytes, m_nPage, PAGE_NOACCESS, &old))
    throw std::runtime_error("cannot set up guarded memory");
#else
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED || mprotect(p, m_nPage, PROT_NONE) != 0 ||
      mprotect(static_cast<uint8_t*>(p) + m_nPage + m_nBytes, m_nPage, PROT_NONE) != 0)
    throw std::runtime_error("cannot set up guarded memory");
#endif
  m_pBase = static_cast<uint8_t*>(p);
}

GuardedArena::~GuardedArena() {
#ifdef _WIN32
  // MEM_RELEASE requires a size of 0 and frees the whole reservation, guards included.
  VirtualFree(m_pBase, 0, MEM_RELEASE);
#else
  munmap(m_pBase, m_nBytes + 2 * m_nPage);
#endif
}

uint8_t* GuardedArena::AtStart(size_t nBytes) const {
  if (nBytes > m_nBytes) std::abort();
  return m_pBase + m_nPage;
}

uint8_t* GuardedArena::AtEnd(size_t nBytes) const {
  if (nBytes > m_nBytes) std::abort();
  // The end is exact, so the start has whatever alignment nBytes leaves it.
  return m_pBase + m_nPage + m_nBytes - nBytes;
}
