// Memory between two inaccessible pages, so that a read or write just outside a buffer
// placed against either end faults.
#pragma once

#include <cstddef>
#include <cstdint>

class GuardedArena {
 public:
  explicit GuardedArena(size_t nBytes);
  ~GuardedArena();
  GuardedArena(const GuardedArena&) = delete;
  GuardedArena& operator=(const GuardedArena&) = delete;

  size_t Capacity() const { return m_nBytes; }
  // A buffer of nBytes that begins right after the front guard page.
  uint8_t* AtStart(size_t nBytes) const;
  // A buffer of nBytes that ends right before the back guard page.
  uint8_t* AtEnd(size_t nBytes) const;

 private:
  uint8_t* m_pBase = nullptr;  // the front guard page
  size_t m_nPage = 0;
  size_t m_nBytes = 0;  // usable bytes between the guards
};
