#pragma once
// Plays one media file through a private filter graph in this process.

#include <windows.h>
#include <dshow.h>

class CPrivateGraph {
 public:
  enum PlayState { Stopped = 0, Paused = 1, Running = 2, Closed = 3 };

  CPrivateGraph();
  // Not virtual: players are embedded by value and destroyed as their exact type.
  ~CPrivateGraph();

  CPrivateGraph(const CPrivateGraph&) = delete;
  CPrivateGraph& operator=(const CPrivateGraph&) = delete;

  // Builds the graph for the file (ANSI path, cut to 259 characters); the graph is left
  // stopped. Answers the duration query's code on success.
  HRESULT OpenFile(const char* pszFile);
  virtual HRESULT OpenFileW(const WCHAR* pwszFile);
  // Runs when stopped or paused, pauses when running.
  HRESULT PlayPause();
  // Stops, rewinds to 0 and pauses on the first frame; the state says Stopped.
  HRESULT Stop();
  // Pauses a stopped graph on its first frame, so that the next run only starts it: the
  // decoder has its pictures ready. The state still says Stopped.
  HRESULT Preroll();
  // Waits up to dwMs for the graph to finish a change of state (a preroll): S_OK once it has.
  HRESULT WaitForState(DWORD dwMs);
  HRESULT Close();
  HRESULT SetRate(double dRate);
  HRESULT SetPosition(LONGLONG llPos);
  HRESULT GetPosition(LONGLONG* pllPos);
  HRESULT GetDuration(LONGLONG* pllDuration);
  // Drains the graph's events; *pbComplete is 1 when the last one drained was EC_COMPLETE,
  // 0 when it was another, and untouched when none was pending.
  HRESULT HandleEvents(BOOL* pbComplete);

  PlayState State() const { return m_nState; }
  // The file played to its end and was rewound; cleared by the next state change.
  bool Ended() const { return m_bEnded; }
  double Rate() const { return m_dRate; }
  IGraphBuilder* Graph() const { return m_pGB; }

 protected:
  virtual HRESULT RenderFile(const WCHAR* pwszFile);
  // The graph is about to pause at a new position: the picture there is shown at once, not
  // only when the film runs again.
  virtual void ShowNextPicture() {}
  // Stops, rewinds and pauses on the first frame; bShowFirst shows that frame at once (a
  // film that ended keeps showing its last frame).
  HRESULT Rewind(bool bShowFirst);
  // Takes over the given graph (its reference), or creates a graph manager when it is NULL,
  // and queries its interfaces.
  HRESULT InitGraph(IGraphBuilder* pGraph = nullptr);
  void ReleaseGraph();

  IGraphBuilder* m_pGB = nullptr;
  IMediaControl* m_pMC = nullptr;
  IMediaEventEx* m_pME = nullptr;
  IVideoWindow* m_pVW = nullptr;
  IBasicAudio* m_pBA = nullptr;
  IBasicVideo* m_pBV = nullptr;
  IMediaSeeking* m_pMS = nullptr;
  IMediaPosition* m_pMP = nullptr;
  PlayState m_nState = Closed;
  LONGLONG m_llDuration = 0;
  bool m_bEnded = false;
  double m_dRate = 1.0;
};
