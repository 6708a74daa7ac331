#pragma once
// The desktop as a frame source: a thread of its own grabs a screen area with GDI, about five
// times a second at the default rate and at the pin's frame rate at any other, and pushes
// each grab, converted to the pin's format, into the frame queue.

#include "sources/pin_format.h"
#include "sources/stream_imp.h"

class CScreenImp : public CStreamImp {
 public:
  explicit CScreenImp(IPinPort* pPort);
  // Ends the capture thread before the members it uses go.
  ~CScreenImp() override;

  // Chooses the area of the following passes. nFitMode: kFitCopy (unscaled into the top-left
  // corner), kFitStretch (fill the frame) or kFitAspect (keep the ratio); any other value acts
  // as kFitCopy. bFollowCursor: a box of the frame's size centred on the cursor, unscaled;
  // it takes precedence over hWnd and prcArea. hWnd: when not null, the window's outer
  // rectangle, read again at every pass. prcArea: a fixed rectangle in screen coordinates,
  // used when neither of the above is set; null keeps the stored one. Nothing is validated.
  // Takes the pin's lock.
  void SetArea(int nFitMode, BOOL bFollowCursor, HWND hWnd, const RECT* prcArea) override;

  HRESULT Init() override;
  HRESULT Open() override;
  HRESULT Close() override;
  // Grabs at once: the first frame of a run should not wait for the grabber's pause.
  void Run() override;
  void Pause() override {}
  void Stop() override {}

  // Copies prcArea of the primary screen (clipped to it) into a bitmap of pHeader's size as
  // nFitMode says, and converts the bitmap into pBits in the layout pHeader describes
  // (pHeader's colour table, if any, is not written). Answers the bitmap, which the caller
  // deletes, or null when nothing was grabbed.
  static HBITMAP GrabScreen(const RECT* prcArea, void* pBits, BITMAPINFOHEADER* pHeader,
                            int nFitMode);

  // The box of W x H centred on the cursor, kept inside the desktop's right and bottom edges
  // and at coordinates of 0 or more.
  static RECT CursorBox(POINT ptCursor, const RECT& rcDesktop, LONG W, LONG H);
  // Where an area of srcW x srcH lands in a W x H frame (always at its top-left corner).
  static SIZE FitSize(LONG srcW, LONG srcH, LONG W, LONG H, int nFitMode);
  // Microseconds from the start of one pass to the next at a frame interval of nFrameTime
  // microseconds; 0: the default cycle of a pass and a 200 ms pause.
  static DWORD PassPeriod(LONG nFrameTime);

 private:
  // What one pass grabs, read under the pin's lock; the grab is made without it.
  struct Pass {
    BITMAPINFOHEADER bih = {};
    VideoFrameFormat format = {};
    bool described = false;
    DWORD size = 0;
    int fitMode = kFitCopy;
    BOOL followCursor = FALSE;
    HWND window = nullptr;
    RECT area = {0, 0, 0, 0};
  };

  static DWORD WINAPI ScreenThreadProc(LPVOID pParam);
  // Under the pin's lock: false when the pin's type gives nothing to grab into.
  bool PreparePass(Pass* pPass) const;
  // On the grabber's thread, without the pin's lock: it alone writes the buffers.
  void CapturePass(const Pass& pass);
  static RECT PassArea(const Pass& pass, LONG W, LONG H);
  // Signals the capture thread and waits until it has returned.
  void EndThread();
  void FreeBuffers();

  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hGrabNow = nullptr;  // auto-reset
  BYTE* m_pFrameBuffer = nullptr;
  DWORD m_cbFrameBuffer = 0;
  // The grab in 32-bit RGB of a YUV type, converted from here into m_pFrameBuffer.
  BYTE* m_pGrabBuffer = nullptr;
  DWORD m_cbGrabBuffer = 0;
  int m_nFitMode = kFitCopy;
  BOOL m_bFollowCursor = FALSE;
  HWND m_hWndTarget = nullptr;
  RECT m_rcArea = {0, 0, 0, 0};
  HANDLE m_hThread = nullptr;
};
