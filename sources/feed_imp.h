#pragma once
// Frames of another program as a frame source: a thread of its own looks at the feed's ring
// (control/codec/feed_ring.h) twice every frame interval of the pin and hands its newest whole
// frame, fitted and converted into the pin's type, to the frame queue. While the producer
// sends nothing new the pin repeats the last frame; while there is no producer (not yet, or
// it closed the feed, its process ended or its heartbeat stopped) a stand-in frame shows and
// the source looks for a producer four times a second, so that the feed resumes by itself.
//
// The producer is another program: its section is mapped only as far as a checked header
// asks (never more than the ring's largest size), only committed memory is read, and every
// copy uses the reader's snapshot of the header, never a size the section claims later.

#include "control/codec/feed_ring.h"
#include "feed/ring_reader.h"
#include "imaging/color_convert.h"
#include "sources/stream_imp.h"

class CFeedImp : public CStreamImp {
 public:
  // pszName: the feed's name; an invalid one (see corva::IsValidFeedName) names the default.
  CFeedImp(IPinPort* pPort, const char* pszName);
  // Ends the thread before the members it uses go.
  ~CFeedImp() override;

  HRESULT Init() override { return 1; }
  HRESULT Open() override;
  HRESULT Close() override;
  void Run() override {}
  void Pause() override {}
  void Stop() override {}
  void Describe(Showing* pShowing) override;
  void SetFileFit(DWORD nFit, BOOL bMirror) override;

  const char* Name() const { return m_Ring.Name(); }

  // The feed's producer, as last seen (pid 0: none).
  struct Producer {
    DWORD pid = 0;
    corva::FeedFormat format;
  };
  Producer CurrentProducer();

  // One look at the feed, as the thread makes it twice a frame interval; for tests, which call
  // it on a source that is open but whose thread they stopped (see Open's bStartThread).
  void Pass();
  HRESULT Open(bool bStartThread);

 private:
  static DWORD WINAPI FeedThreadProc(LPVOID pParam);
  static void Consume(void* context, const corva::imaging::ConstPicture& frame);
  void EndThread();
  void FreeBuffers();
  void ShowStandIn(DWORD nReason);
  void Deliver();

  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hThread = nullptr;

  // The pin's type as Open found it.
  corva::imaging::PixelFormat m_Format = corva::imaging::PixelFormat::kRgb24;
  int m_nWidth = 0;
  int m_nHeight = 0;
  bool m_bBottomUp = false;
  DWORD m_cbFrame = 0;
  BYTE* m_pFrame = nullptr;
  DWORD m_dwPeriodMs = 66;

  // The thread's own state.
  corva::CRingReader m_Ring;
  bool m_bBarsPainted = false;
  DWORD m_nShownFit = static_cast<DWORD>(-1);
  bool m_bStandInShown = false;

  // Shared with the pin's threads.
  CCritSec m_csState;
  DWORD m_nFallback = kFeedWaiting;
  DWORD m_nFit = kFileFitStretch;
  Producer m_Producer;
};
