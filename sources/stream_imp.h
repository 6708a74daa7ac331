#pragma once
// The abstract frame source behind the capture pin.

#include "sources/pin_port.h"

#include <windows.h>

#include <strmif.h>

class CMediaType;

// Dialog kinds of IAMVfwCaptureDialogs.
enum : int { kDialogSource = 1, kDialogFormat = 2, kDialogDisplay = 4 };

// How a screen area is put into the frame (see SetArea).
enum : int { kFitCopy = 0, kFitStretch = 1, kFitAspect = 2 };

// How a file's picture is put into the frame (see SetFileFit).
enum : DWORD { kFileFitStretch = 0, kFileFitBars = 1, kFileFitFill = 2 };

class CStreamImp {
 public:
  // pPort: the pin, which outlives its source. The source reaches it through a gate of its
  // own, which lets its frames through or holds them back.
  explicit CStreamImp(IPinPort* pPort);
  virtual ~CStreamImp();

  CStreamImp(const CStreamImp&) = delete;
  CStreamImp& operator=(const CStreamImp&) = delete;

  virtual HRESULT Init() = 0;
  virtual HRESULT GetInfo(WCHAR* pszVersion, int* pcbVersion, WCHAR* pszDescription,
                          int* pcbDescription, long* pDefaultKeyFrameRate,
                          long* pDefaultPFramesPerKey, double* pDefaultQuality,
                          long* pCapabilities);
  virtual HRESULT HasDialog(int iDialog);
  virtual HRESULT ShowDialog(int iDialog, HWND hwnd);
  virtual HRESULT CheckMediaType(const CMediaType* pmt);
  virtual HRESULT GetMediaType(CMediaType* pmt);
  // The formats the source can deliver, for IAMStreamConfig. The default is the capability
  // list of pin_format.h, of which the default CheckMediaType accepts every entry at any rate
  // of its range. GetCapability answers E_INVALIDARG for an index outside the list; pmt and
  // pCaps may be null.
  virtual int CapabilityCount();
  virtual HRESULT GetCapability(int iIndex, CMediaType* pmt, VIDEO_STREAM_CONFIG_CAPS* pCaps);
  virtual HRESULT Open() = 0;
  virtual HRESULT Close() = 0;
  virtual void Run() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;

  // A source with a play position (the file source) overrides these; the defaults answer
  // E_NOTIMPL and write nothing. Positions and the duration are in 100-ns units.
  virtual HRESULT GetDuration(LONGLONG* pDuration);
  virtual HRESULT GetPosition(LONGLONG* pPosition);
  virtual HRESULT SetPosition(REFERENCE_TIME rtPosition);
  virtual HRESULT SetRate(double dRate);
  // Takes the source's pending events; *pbComplete tells whether the end of the file was
  // among them. The default has no events: FALSE.
  virtual void HandleEvents(BOOL* pbComplete);

  // Why a picture stands in for what was chosen.
  // kInUse: the camera serves as many applications as it has mailbox slots, and this one
  // found none free.
  enum Fallback : DWORD {
    kShown = 0,
    kNotFound = 1,
    kCannotPlay = 2,
    kNoDriver = 3,
    kFeedEnded = 4,    // a feed whose producer closed it or went
    kFeedWaiting = 5,  // a feed that no producer has opened yet
    kInUse = 6,
  };

  // What the source shows, for the state report. The default suits a live source.
  struct Showing {
    bool picture = false;        // a still picture: its one frame is all there is
    DWORD fallback = kShown;     // why a stand-in picture shows
    const char* path = nullptr;  // the file or picture shown ("": the built-in one); null: none
    bool ended = false;          // played to its end and held rewound
    bool paused = false;         // paused or stopped by the control program
    bool stopped = false;        // stopped by the control program: rewound, the first frame
    double rate = 1.0;
    const char* feed = nullptr;  // a feed's name: frames of another program
  };
  virtual void Describe(Showing* pShowing);

  // Chooses the screen area that a desktop source grabs (see CScreenImp::SetArea); other
  // sources ignore it.
  virtual void SetArea(int nFitMode, BOOL bFollowCursor, HWND hWnd, const RECT* prcArea);

  // Whether a film's sound plays; applied at once by a source that plays films, ignored by
  // the others.
  virtual void SetSound(BOOL bOn);

  // How a file's picture is fitted into the frame (stretched onto all of it, whole inside
  // black bars, or filling it with the edges cut) and whether it is mirrored left to right;
  // sources that do not render files ignore it.
  virtual void SetFileFit(DWORD nFit, BOOL bMirror);

  // Shows this picture (empty: the module's start-up picture) instead of what was chosen,
  // reported as a fallback for nReason. False from a source that shows no pictures: only one
  // that shows pictures can stand in.
  virtual bool ShowInstead(const char* pszPicture, DWORD nReason);

  const WCHAR* Description() const { return m_szDescription; }
  const WCHAR* Version() const { return m_szVersion; }

  // Whether the source's frames reach the pin. Open: every frame goes (a source made and
  // shown at once). Held: none goes (a source opened while another one is shown, one that was
  // superseded, one that is being closed). Offered: the first frame asks the pin to take
  // over (IPinPort::TakeOver), and the source is open or held after it. Any thread.
  enum class Gate : LONG { kOpen = 0, kHeld = 1, kOffered = 2 };
  void SetGate(Gate gate) { InterlockedExchange(&m_Port.m_lGate, static_cast<LONG>(gate)); }
  Gate GateState() const { return static_cast<Gate>(m_Port.m_lGate); }

  // The selector and the play file this source was chosen with, fixed now: the pin goes on
  // choosing while the source opens on another thread. Until then they are the pin's own.
  void FixChoice(DWORD nSelector, const char* pszPlayFile);

  // The port the source talks to (its gate in front of the pin).
  IPinPort* Port() const { return m_pPort; }

 private:
  // Passes everything through to the pin, and frames only as the gate says.
  class CGatePort final : public IPinPort {
   public:
    CGatePort(IPinPort* pPin, CStreamImp* pOwner) : m_pPin(pPin), m_pOwner(pOwner) {}
    CCritSec& SourceLock() override { return m_pPin->SourceLock(); }
    const CMediaType& MediaType() const override { return m_pPin->MediaType(); }
    LONG FrameInterval() const override { return m_pPin->FrameInterval(); }
    LONG BufferCount() const override { return m_pPin->BufferCount(); }
    DWORD SourceSelector() const override {
      return m_bFixed ? m_nSelector : m_pPin->SourceSelector();
    }
    HRESULT StreamTime(CRefTime& rtStream) override { return m_pPin->StreamTime(rtStream); }
    HRESULT AddFrame(const VIDEOHDR* pHdr) override {
      return Passes() ? m_pPin->AddFrame(pHdr) : S_FALSE;
    }
    HRESULT AddSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits) override {
      return Passes() ? m_pPin->AddSample(pSample, pBits, cbBits) : S_FALSE;
    }
    HRESULT BeginSample(IMediaSample* pSample, DWORD cbFrame, BYTE** ppFrame) override {
      *ppFrame = nullptr;
      return Passes() ? m_pPin->BeginSample(pSample, cbFrame, ppFrame) : S_FALSE;
    }
    void EndSample(BYTE* pFrame, BOOL bFilled) override { m_pPin->EndSample(pFrame, bFilled); }
    const char* PlayFile() const override { return m_bFixed ? m_szPlayFile : m_pPin->PlayFile(); }
    const char* FileNotFoundPicture() const override { return m_pPin->FileNotFoundPicture(); }
    const char* FileErrorPicture() const override { return m_pPin->FileErrorPicture(); }
    const char* BackgroundPicture() const override { return m_pPin->BackgroundPicture(); }
    BOOL SoundOn() const override { return m_pPin->SoundOn(); }
    BOOL TakeOver(CStreamImp* pSource) override { return m_pPin->TakeOver(pSource); }

    bool Passes();

    IPinPort* m_pPin;
    CStreamImp* m_pOwner;
    volatile LONG m_lGate = 0;
    bool m_bFixed = false;
    DWORD m_nSelector = 0;
    char m_szPlayFile[256] = {};
  };
  CGatePort m_Port;

 protected:
  WCHAR m_szDescription[80];
  WCHAR m_szVersion[40];
  BOOL m_bHasSourceDlg = FALSE;
  BOOL m_bHasDisplayDlg = FALSE;
  BOOL m_bHasFormatDlg = FALSE;
  IPinPort* m_pPort;  // the gate in front of the pin
};

// Fills pmt with the camera's default type: 320 x 240 RGB24 bottom-up, 15 frames a second.
HRESULT SetDefaultVideoType(CMediaType* pmt);

// Bytes of one DIB row: width x bits rounded up to whole 32-bit words.
inline LONG DibStride(LONG width, WORD bits) {
  return static_cast<LONG>(((static_cast<ULONGLONG>(width) * bits + 31) & ~31ull) / 8);
}
inline DWORD DibImageSize(const BITMAPINFOHEADER& bih) {
  LONG h = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  return static_cast<DWORD>(DibStride(bih.biWidth, bih.biBitCount)) * static_cast<DWORD>(h);
}
