#pragma once
// The file source: plays the pin's play file (a film or a still picture) into the frame
// queue, or a fallback picture when the file is missing or cannot be played.

#include "player/film_graph.h"
#include "sources/stream_imp.h"

#include <vector>

// The largest film picture a 32-bit host plays (2560 x 1440).
constexpr LONGLONG kMaxFilmPixels32 = 2560LL * 1440;

class CFileSource : public CStreamImp {
 public:
  // Films that the source lets go wait in the keeper (when given) for the next file source.
  CFileSource(IPinPort* pPort, HRESULT* phr, CFilmKeeper* pKeeper = nullptr);
  ~CFileSource() override;

  HRESULT Init() override;
  HRESULT Open() override;
  HRESULT Close() override;
  // Both toggle the player between playing and paused.
  void Run() override;
  void Pause() override;
  void Stop() override;

  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetPosition(LONGLONG* pPosition) override;
  HRESULT SetPosition(REFERENCE_TIME rtPosition) override;
  HRESULT SetRate(double dRate) override;
  void HandleEvents(BOOL* pbComplete) override;
  void Describe(Showing* pShowing) override;
  void SetFileFit(DWORD nFit, BOOL bMirror) override;
  void SetSound(BOOL bOn) override;

  static int OnFrame(void* pContext, IMediaSample* pSample, BYTE* pBits, DWORD cbBits);
  static int BeginFrame(void* pContext, IMediaSample* pSample, DWORD cbFrame, BYTE** ppFrame);
  static void EndFrame(void* pContext, BYTE* pFrame, bool bFilled);

  // Opens this picture (empty: the module's start-up picture) instead of the play file, and
  // reports it as a fallback for nReason.
  bool ShowInstead(const char* pszPicture, DWORD nReason) override;

  // What the last Open showed: the path ("" for the start-up picture of the module) and why
  // a fallback replaced the play file (kShown when it did not).
  const char* Shown() const { return m_szShown; }
  DWORD Fallback() const { return m_nFallback; }

  CFilmGraph m_player;

 private:
  HRESULT OpenShown(const char* pszFile);
  // The camera's own pictures (the stand-ins, the background and start-up picture, the one
  // built into the module) are shown whole, inside bars, whatever the fit of files: they
  // are 4:3 and carry text.
  bool IsOwnPicture(const char* pszFile) const;
  void TakeOutputFormat();
  // What was opened waits paused on its first picture, which is kept here and goes to the
  // pin the moment the source runs: the graph's own run would show it only once the graph's
  // clock has started.
  void Preroll();
  void DropPreroll();
  // Whether a 32-bit host can play the film: by what its container announces before a graph
  // is built, by the picture its decoder offers once it is.
  static bool AffordableFile(const char* pszFile);
  bool Affordable();

  const char* m_pszInstead = nullptr;
  DWORD m_nInsteadReason = 0;
  DWORD m_nFallback = 0;
  DWORD m_nFileFit = kFileFitStretch;
  char m_szShown[256] = {};

  // The prerolled picture, between Preroll and Run (taken by the graph's streaming thread).
  CCritSec m_csPreroll;
  bool m_bCatchPreroll = false;
  IMediaSample* m_pPrerollSample = nullptr;
  IMediaSample* m_pPushedSample = nullptr;  // sent at Run, until the graph shows it again
  std::vector<BYTE> m_PrerollBits;
  CAMEvent m_evPrerolled{TRUE};  // manual reset: set once the picture is kept
  // The longest Open waits for the graph to preroll.
  static constexpr DWORD kPrerollWaitMs = 1000;
};

// The graph manager reports a missing file in more than one way.
bool IsFileNotFound(HRESULT hr);
