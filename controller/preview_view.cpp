/*
 * Reads the small picture that another process keeps in shared memory. Watch opens the section
 * named after pid and slot and, on each call, stamps the current time into it as the sign that
 * someone is looking. Refresh then copies the pixels, using the section's sequence number to tell
 * a whole new picture from a half-written or already copied one.
 */
#include "controller/preview_view.h"

#include <cstring>

#include "control/codec/preview_layout.h"

namespace {

// Exchanging 0 for 0 changes nothing but makes the read atomic and ordered; it needs a writable
// mapping even so.
uint32_t Load(const volatile uint8_t* view, uint32_t offset) {
  return static_cast<uint32_t>(InterlockedCompareExchange(
      reinterpret_cast<volatile LONG*>(const_cast<volatile uint8_t*>(view + offset)), 0, 0));
}

}  // namespace

void CPreviewView::Close() {
  if (m_pView) UnmapViewOfFile(const_cast<uint8_t*>(m_pView));
  if (m_hMapping) CloseHandle(m_hMapping);
  m_pView = nullptr;
  m_hMapping = nullptr;
  // The old pixels stay in m_pixels; clearing these two makes the next section's first picture
  // count as new.
  m_bHave = false;
  m_nSequence = 0;
}

void CPreviewView::Watch(uint32_t pid, uint32_t slot) {
  if (pid != m_pid || slot != m_slot) {
    Close();
    m_pid = pid;
    m_slot = slot;
    m_dwLastOpen = 0;
  }
  if (!pid) return;
  const DWORD now = GetTickCount();
  // 0 means not tried yet, so the stored time has its low bit set: a tick count of 0 is kept as 1.
  if (!m_pView && (m_dwLastOpen == 0 || now - m_dwLastOpen > 1000)) {
    // Opened, never created: a camera that keeps no preview has no section.
    m_dwLastOpen = now | 1;
    char name[64];
    corva::PreviewSectionName(pid, slot, name, sizeof name);
    m_hMapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (m_hMapping) {
      m_pView = static_cast<const volatile uint8_t*>(MapViewOfFile(
          m_hMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, corva::kPreviewSectionSize));
      if (!m_pView || Load(m_pView, corva::kPreviewMagicOffset) != corva::kPreviewMagic) Close();
    }
  }
  if (!m_pView) return;
  InterlockedExchange(reinterpret_cast<volatile LONG*>(
                          const_cast<volatile uint8_t*>(m_pView + corva::kPreviewWatchOffset)),
                      static_cast<LONG>(now | 1));
}

bool CPreviewView::Refresh() {
  if (!m_pView) return false;
  const uint32_t before = Load(m_pView, corva::kPreviewSequenceOffset);
  // After picture 6, another 6 or a 7 (odd: being written) is refused, and 8 is copied.
  if (before == 0 || (before & 1) || before == m_nSequence) return false;
  std::vector<uint8_t> copy(corva::kPreviewPixels);
  std::memcpy(copy.data(), const_cast<const uint8_t*>(m_pView + corva::kPreviewPixelsOffset),
              copy.size());
  if (Load(m_pView, corva::kPreviewSequenceOffset) != before) return false;  // written meanwhile
  m_nSequence = before;
  // Swapped in only after the second check, so a failed refresh leaves the previous picture
  // intact.
  m_pixels.swap(copy);
  m_bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  m_bmi.bmiHeader.biWidth = corva::kPreviewWidth;
  m_bmi.bmiHeader.biHeight = corva::kPreviewHeight;
  m_bmi.bmiHeader.biPlanes = 1;
  m_bmi.bmiHeader.biBitCount = 24;
  m_bmi.bmiHeader.biCompression = BI_RGB;
  m_bHave = true;
  return true;
}
