/*
 * Owns one DirectShow filter graph and drives it through the interfaces queried from it. OpenFileW
 * creates the graph if there is none and renders the file into it; PlayPause, Rewind and
 * SetPosition move it, HandleEvents notices the end of the film, and Close stops the graph and
 * releases it. m_nState can differ from the graph's own state: after Preroll and Rewind the graph
 * has been told to pause while m_nState stays Stopped, so that the next PlayPause runs it.
 */
#include "player/private_graph.h"

#include "dshow/com_ptr.h"
#include "dshow/trace.h"

#include <cwchar>
#include <new>

namespace {

constexpr int kMaxPath = 260;

}  // namespace

CPrivateGraph::CPrivateGraph() = default;

CPrivateGraph::~CPrivateGraph() { ReleaseGraph(); }

// A graph passed in is stored without AddRef and later released by ReleaseGraph, so the caller
// gives up its reference. On failure the interfaces obtained so far stay in their members, and
// OpenFileW calls ReleaseGraph to drop them.
HRESULT CPrivateGraph::InitGraph(IGraphBuilder* pGraph) {
  HRESULT hr = S_OK;
  if (pGraph)
    m_pGB = pGraph;
  else
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&m_pGB));
  if (FAILED(hr)) {
    ModuleTrace(
        "FAILED(hr=0x%x) in CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, "
        "IID_IGraphBuilder, (void **)&m_pGB)\n",
        hr);
    return hr;
  }
  struct Query {
    REFIID iid;
    void** ppv;
    const char* text;
  };
  const Query queries[] = {
      {IID_IMediaControl, reinterpret_cast<void**>(&m_pMC),
       "FAILED(hr=0x%x) in m_pGB->QueryInterface(IID_IMediaControl, (void **)&m_pMC)\n"},
      {IID_IMediaEventEx, reinterpret_cast<void**>(&m_pME),
       "FAILED(hr=0x%x) in m_pGB->QueryInterface(IID_IMediaEventEx, (void **)&m_pME)\n"},
      {IID_IMediaSeeking, reinterpret_cast<void**>(&m_pMS),
       "FAILED(hr=0x%x) in m_pGB->QueryInterface(IID_IMediaSeeking, (void **)&m_pMS)\n"},
      {IID_IMediaPosition, reinterpret_cast<void**>(&m_pMP),
       "FAILED(hr=0x%x) in m_pGB->QueryInterface(IID_IMediaPosition, (void **)&m_pMP)\n"},
      {IID_IVideoWindow, reinterpret_cast<void**>(&m_pVW),
       "FAILED(hr=0x%x) in m_pGB->QueryInterface(IID_IVideoWindow, (void **)&m_pVW)\n"},
      {IID_IBasicVideo, reinterpret_cast<void**>(&m_pBV),
       "FAILED(hr=0x%x) in m_pGB->QueryInterface(IID_IBasicVideo, (void **)&m_pBV)\n"},
      {IID_IBasicAudio, reinterpret_cast<void**>(&m_pBA),
       "FAILED(hr=0x%x) in m_pGB->QueryInterface(IID_IBasicAudio, (void **)&m_pBA)\n"},
  };
  for (const Query& q : queries) {
    hr = m_pGB->QueryInterface(q.iid, q.ppv);
    if (FAILED(hr)) {
      ModuleTrace(q.text, hr);
      return hr;
    }
  }
  return hr;
}

// The window is hidden and loses its owner, and event messages are switched off, while the
// interfaces for that are still held. The graph's own reference goes last.
void CPrivateGraph::ReleaseGraph() {
  if (m_pVW) {
    m_pVW->put_Visible(OAFALSE);
    m_pVW->put_Owner(0);
  }
  if (m_pME) m_pME->SetNotifyWindow(0, 0, 0);
  SafeRelease(m_pME);
  SafeRelease(m_pMS);
  SafeRelease(m_pMP);
  SafeRelease(m_pMC);
  SafeRelease(m_pBA);
  SafeRelease(m_pBV);
  SafeRelease(m_pVW);
  SafeRelease(m_pGB);
}

HRESULT CPrivateGraph::OpenFile(const char* pszFile) {
  if (!pszFile) return E_POINTER;
  WCHAR wide[kMaxPath] = {};
  // The length includes the terminator. The name is converted whole first, because
  // MultiByteToWideChar fails when the buffer is too small; the copy then keeps at most 259
  // characters. A name that cannot be converted leaves wide empty.
  const int cch = MultiByteToWideChar(CP_ACP, 0, pszFile, -1, nullptr, 0);
  if (cch > 0) {
    WCHAR* whole = new (std::nothrow) WCHAR[cch];
    if (!whole) return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, pszFile, -1, whole, cch);
    wcsncpy(wide, whole, kMaxPath - 1);
    delete[] whole;
  }
  wide[kMaxPath - 1] = L'\0';
  return OpenFileW(wide);
}

HRESULT CPrivateGraph::OpenFileW(const WCHAR* pwszFile) {
  if (!m_pGB) {
    if (FAILED(InitGraph())) {
      ReleaseGraph();
      return E_POINTER;
    }
  }
  // Set before rendering, because Close does nothing in the Closed state: after a failed
  // RenderFile it must still stop and release the graph.
  m_nState = Stopped;
  m_bEnded = false;
  if (!pwszFile) return E_POINTER;
  HRESULT hr = RenderFile(pwszFile);
  if (FAILED(hr)) return hr;
  // The duration is cached for GetDuration. A failure here fails the open even though the file has
  // been rendered.
  return m_pMS->GetDuration(&m_llDuration);
}

HRESULT CPrivateGraph::RenderFile(const WCHAR* pwszFile) {
  HRESULT hr = m_pGB->RenderFile(pwszFile, nullptr);
  if (FAILED(hr)) ModuleTrace("FAILED(hr=0x%x) in m_pGB->RenderFile(lpwstrFile, NULL)\n", hr);
  return hr;
}

HRESULT CPrivateGraph::PlayPause() {
  if (!m_pGB || !m_pMC) return S_OK;
  m_bEnded = false;
  HRESULT hr;
  // The state follows only a command that succeeded, so after a failure the next call tries the
  // same command again.
  if (m_nState == Stopped || m_nState == Paused) {
    hr = m_pMC->Run();
    if (SUCCEEDED(hr)) m_nState = Running;
  } else {
    hr = m_pMC->Pause();
    if (SUCCEEDED(hr)) m_nState = Paused;
  }
  return hr;
}

HRESULT CPrivateGraph::Stop() { return Rewind(true); }

HRESULT CPrivateGraph::Rewind(bool bShowFirst) {
  if (!m_pMC || !m_pMS) return E_UNEXPECTED;
  // A rewind leaves m_nState at Stopped, so a second Stop in a row does nothing.
  if (m_nState != Paused && m_nState != Running) return S_OK;
  m_bEnded = false;
  // Stopping comes before the seek for the reason given at SetPosition; the closing Pause then
  // cues the graph at the start.
  m_pMC->Stop();
  m_nState = Stopped;
  LONGLONG pos = 0;
  m_pMS->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  if (bShowFirst) ShowNextPicture();
  return m_pMC->Pause();
}

HRESULT CPrivateGraph::Preroll() {
  if (!m_pMC || m_nState != Stopped) return S_OK;
  return m_pMC->Pause();
}

// Run and Pause may return before the graph has changed state. GetState waits up to dwMs for it
// and returns VFW_S_STATE_INTERMEDIATE, a success code, when the time runs out.
HRESULT CPrivateGraph::WaitForState(DWORD dwMs) {
  if (!m_pMC) return E_UNEXPECTED;
  OAFilterState state = State_Stopped;
  return m_pMC->GetState(dwMs, &state);
}

HRESULT CPrivateGraph::Close() {
  if (m_nState == Closed) return S_OK;
  // The graph is stopped while its control interface is still held, so that it is not streaming
  // when it is released.
  const HRESULT hr = m_pMC ? m_pMC->Stop() : E_UNEXPECTED;
  ReleaseGraph();
  m_nState = Closed;
  m_bEnded = false;
  return hr;
}

HRESULT CPrivateGraph::SetRate(double dRate) {
  if (!m_pMP) return S_OK;
  const HRESULT hr = m_pMP->put_Rate(dRate);
  // m_dRate keeps the last rate the graph accepted; a refused one leaves it unchanged.
  if (SUCCEEDED(hr)) m_dRate = dRate;
  return hr;
}

// A graph with sound that is seeked while paused or running never returns from its next
// Stop here (the platform's graph manager, reproduced without our filters); seeked while
// stopped it does. So the graph is stopped for the seek and put back into its state.
HRESULT CPrivateGraph::SetPosition(LONGLONG llPos) {
  if (!m_pMS) return E_NOINTERFACE;
  // The graph itself is asked, because m_nState says Stopped while a prerolled or rewound graph is
  // paused. If the query fails, the graph counts as stopped and is neither stopped nor restarted
  // around the seek.
  OAFilterState state = State_Stopped;
  if (m_pMC && FAILED(m_pMC->GetState(100, &state))) state = State_Stopped;
  if (state != State_Stopped) m_pMC->Stop();
  const HRESULT hr = m_pMS->SetPositions(&llPos, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning);
  if (state == State_Running) {
    m_pMC->Run();
  } else if (state == State_Paused) {
    ShowNextPicture();
    m_pMC->Pause();
  }
  return hr;
}

HRESULT CPrivateGraph::GetPosition(LONGLONG* pllPos) {
  if (!m_pMS) return E_NOINTERFACE;
  return m_pMS->GetCurrentPosition(pllPos);
}

HRESULT CPrivateGraph::GetDuration(LONGLONG* pllDuration) {
  if (pllDuration) *pllDuration = m_llDuration;
  return S_OK;
}

HRESULT CPrivateGraph::HandleEvents(BOOL* pbComplete) {
  if (!m_pME) return S_OK;
  HRESULT hr = S_OK;
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // The timeout of 0 ends the loop as soon as the queue is empty. FreeEventParams is called
  // whatever the code, since an event's parameters may hold resources.
  while (m_pME->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    hr = m_pME->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      if (pbComplete) *pbComplete = 1;
      Rewind(false);
      // Set after Rewind, which clears the flag.
      m_bEnded = true;
    } else if (pbComplete) {
      *pbComplete = 0;
    }
  }
  return hr;
}
