// The pin's side of the preview (control/codec/preview_layout.h): a small picture of the
// frames it sends, while a control program watches.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>

#include "control/shared_memory.h"

class CMediaType;

class CPreviewWriter {
 public:
  // Creates the section for this process and slot; without it, Offer does nothing.
  void Open(int nSlot);
  void Close();
  // A frame in the pin's type, taken at most every kPreviewIntervalMs while watched. Called
  // on the worker thread with the sample just filled.
  void Offer(IMediaSample* pSample, const CMediaType& mt);
  // Seconds spent making pictures so far, and how many were made (for the measurements).
  double BusySeconds() const {
    return static_cast<double>(m_llBusy) / static_cast<double>(Frequency());
  }
  uint32_t Pictures() const { return m_nFrames; }

 private:
  CSharedMemory m_Section;
  DWORD m_dwLast = 0;
  uint32_t m_nSequence = 0;
  uint32_t m_nFrames = 0;
  std::vector<BYTE> m_pixels;
  LONGLONG m_llBusy = 0;
  static LONGLONG Frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }
};
