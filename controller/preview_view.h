// The control program's side of the preview (control/codec/preview_layout.h): the small
// picture that the chosen application's camera keeps of what it sends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

class CPreviewView {
 public:
  ~CPreviewView() { Close(); }
  // Looks at the camera of this application and slot; the camera writes while someone looks.
  void Watch(uint32_t pid, uint32_t slot);
  void Close();
  // True when a newer whole picture was copied into Pixels().
  bool Refresh();
  bool HasPicture() const { return m_bHave; }
  // 160 x 120 RGB24 bottom-up.
  const BITMAPINFO* Info() const { return &m_bmi; }
  const uint8_t* Pixels() const { return m_pixels.data(); }

 private:
  HANDLE m_hMapping = nullptr;
  const volatile uint8_t* m_pView = nullptr;
  uint32_t m_pid = 0, m_slot = 0;
  uint32_t m_nSequence = 0;
  DWORD m_dwLastOpen = 0;
  bool m_bHave = false;
  BITMAPINFO m_bmi{};
  std::vector<uint8_t> m_pixels;
};
