#pragma once
// A Video for Windows capture driver as a frame source: a hidden capture window connected to
// the driver whose index is the pin's source selector, whose frames reach the frame queue
// from the window's capture thread.

#include "sources/stream_imp.h"

#include <vfw.h>

// The shape of capCreateCaptureWindowA.
using CaptureWindowFactory = HWND(VFWAPI*)(LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                                           int nWidth, int nHeight, HWND hwndParent, int nID);

// Replaces the function that makes capture windows (tests put a window of their own behind
// it); null restores capCreateCaptureWindowA. Answers the one in use before.
CaptureWindowFactory SetCaptureWindowFactory(CaptureWindowFactory factory);

class CCameraImp : public CStreamImp {
 public:
  explicit CCameraImp(IPinPort* pPort);
  ~CCameraImp() override;

  HRESULT Init() override;
  HRESULT ShowDialog(int iDialog, HWND hwnd) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(CMediaType* pmt) override;
  // One capability: the format the driver reports, at the rates the pin may ask it for.
  int CapabilityCount() override;
  HRESULT GetCapability(int iIndex, CMediaType* pmt, VIDEO_STREAM_CONFIG_CAPS* pCaps) override;
  HRESULT Open() override;
  HRESULT Close() override;
  void Run() override;
  void Pause() override;
  void Stop() override;

  HWND CaptureWindow() const { return m_hWndCap; }

  // Bytes of a BITMAPINFOHEADER and its colour table as the driver is given them.
  static DWORD FormatSize(const BITMAPINFOHEADER& bih);
  // The fixed sample size of a driver format.
  static ULONG SampleSize(const BITMAPINFOHEADER& bih);

 private:
  // A connected capture window asking for nBuffers buffers, or null. Takes the pin's lock.
  HWND CreateCaptureWindow(WORD nBuffers);
  // TRUE when the driver was disconnected and the window destroyed.
  static BOOL DestroyCaptureWindow(HWND hWnd);
  static LRESULT CALLBACK CaptureCallback(HWND hWnd, LPVIDEOHDR pHdr);
  // Makes the window of format questions and dialogs if there is none; FALSE on failure.
  BOOL EnsureWindow();

  HWND m_hWndCap = nullptr;
};
