#include "player/film_graph.h"

#include "dshow/com_ptr.h"
#include "dshow/trace.h"
#include "player/startup_picture.h"
#include "player/still_source.h"

#include <cwchar>
#include <new>

namespace {

const char kRenderFileFailed[] = "FAILED(hr=0x%x) in m_pGB->RenderFile(lpwstrFile, NULL)\n";

// What the graph manager must not be handed: a path that names nothing (its file reader
// keeps a thread and megabytes for every such attempt), a directory, an empty file.
HRESULT CheckPlayable(const WCHAR* pwszFile) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(pwszFile, GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
               ? HRESULT_FROM_WIN32(error)
               : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return VFW_E_INVALID_FILE_FORMAT;
  if (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) return VFW_E_INVALID_FILE_FORMAT;
  return S_OK;
}

// Connects the decoder's video straight to the renderer in the first YUV type it offers (its
// own format comes first; a YUV picture is the smaller and is converted only once thinned
// and scaled), else as the graph manager finds a way.
HRESULT ConnectVideo(IGraphBuilder* pGraph, IPin* pOut, IPin* pIn) {
  IEnumMediaTypes* types = nullptr;
  if (SUCCEEDED(pOut->EnumMediaTypes(&types)) && types) {
    AM_MEDIA_TYPE* mt = nullptr;
    HRESULT hr = E_FAIL;
    while (FAILED(hr) && types->Next(1, &mt, nullptr) == S_OK) {
      VideoPicture picture;
      if (SUCCEEDED(DescribeVideoPicture(*mt, &picture)) && IsYuvPicture(picture.format))
        hr = pGraph->ConnectDirect(pOut, pIn, mt);
      DeleteMediaType(mt);
    }
    types->Release();
    if (SUCCEEDED(hr)) return hr;
  }
  return pGraph->Connect(pOut, pIn);
}

}  // namespace

HRESULT FindNthPin(IBaseFilter* pFilter, PIN_DIRECTION dir, int n, IPin** ppPin) {
  *ppPin = nullptr;
  IEnumPins* pins = nullptr;
  HRESULT hr = pFilter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  IPin* pin = nullptr;
  while (!*ppPin && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION pinDir = static_cast<PIN_DIRECTION>(-1);
    pin->QueryDirection(&pinDir);
    if (pinDir == dir) {
      if (n == 0) {
        *ppPin = pin;
        continue;
      }
      --n;
    }
    pin->Release();
  }
  pins->Release();
  return *ppPin ? S_OK : E_FAIL;
}

CFilmGraph::CFilmGraph() {
  HRESULT hr = S_OK;
  m_pRenderer = new (std::nothrow) CTransRenderer(TEXT("Video Trans Renderer"), nullptr, &hr);
  if (m_pRenderer) m_pRenderer->AddRef();
}

CFilmGraph::~CFilmGraph() {
  SafeRelease(m_pVideoOut);
  SafeRelease(m_pRenderer);
}

HRESULT CFilmGraph::OpenFileW(const WCHAR* pwszFile) {
  SafeRelease(m_pVideoOut);
  if (pwszFile && pwszFile[0] && wcscmp(pwszFile, kInUsePictureW) != 0) {
    const HRESULT hr = CheckPlayable(pwszFile);
    if (FAILED(hr)) {
      ModuleTrace(kRenderFileFailed, hr);
      return hr;
    }
    if (!m_pGB && m_pKeeper && wcslen(pwszFile) < MAX_PATH) {
      IPin* out = nullptr;
      if (IGraphBuilder* kept = m_pKeeper->Take(pwszFile, &out)) {
        if (SUCCEEDED(ReuseGraph(kept, out))) {
          wcscpy(m_szFile, pwszFile);
          m_nState = Stopped;
          m_bEnded = false;
          return m_pMS->GetDuration(&m_llDuration);
        }
      }
    }
  }
  const HRESULT hr = CPrivateGraph::OpenFileW(pwszFile);
  if (FAILED(hr) || !pwszFile || wcslen(pwszFile) >= MAX_PATH) return hr;
  // What the graph manager built is worth keeping; a picture's own graph costs the platform
  // nothing to build again.
  IPin* rendererIn = m_pRenderer->GetPin(0);
  IPin* peer = nullptr;
  if (rendererIn && SUCCEEDED(rendererIn->ConnectedTo(&peer)) && peer) {
    PIN_INFO info = {};
    CLSID clsid = CLSID_NULL;
    if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
      info.pFilter->GetClassID(&clsid);
      info.pFilter->Release();
    }
    if (clsid != CLSID_StillSource) {
      m_pVideoOut = peer;
      peer = nullptr;
      wcscpy(m_szFile, pwszFile);
    }
    SafeRelease(peer);
  }
  return hr;
}

HRESULT CFilmGraph::ReuseGraph(IGraphBuilder* pGraph, IPin* pVideoOut) {
  HRESULT hr = InitGraph(pGraph);
  if (SUCCEEDED(hr)) {
    // What the graph said before it was kept belongs to the film shown then.
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_pME->GetEvent(&code, &p1, &p2, 0) == S_OK) m_pME->FreeEventParams(code, p1, p2);
    hr = m_pRenderer ? m_pGB->AddFilter(m_pRenderer, L"Renderer") : E_OUTOFMEMORY;
  }
  IPin* rendererIn = m_pRenderer ? m_pRenderer->GetPin(0) : nullptr;
  if (SUCCEEDED(hr)) hr = rendererIn ? ConnectVideo(m_pGB, pVideoOut, rendererIn) : E_FAIL;
  if (FAILED(hr)) {
    ModuleTrace("FAILED(hr=0x%x) in ReuseGraph\n", hr);
    if (m_pGB && m_pRenderer) m_pGB->RemoveFilter(m_pRenderer);
    pVideoOut->Release();
    ReleaseGraph();
    return hr;
  }
  m_pVideoOut = pVideoOut;
  if (m_pVW) {
    m_pVW->put_AutoShow(OAFALSE);
    m_pVW->put_Visible(OAFALSE);
  }
  if (m_bSound) RenderSound();
  // The graph hands its clock only to the filters it holds when the clock is chosen: our
  // renderer joined after that, and without the clock it would render every picture at once.
  // The sound renderer, when there is one, becomes the clock.
  m_pGB->SetDefaultSyncSource();
  m_pMP->put_Rate(1.0);
  m_dRate = 1.0;
  LONGLONG pos = 0;
  m_pMS->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  return S_OK;
}

HRESULT CFilmGraph::Close(bool bKeep) {
  if (!bKeep || !m_pKeeper || !m_pVideoOut || !m_pGB || !m_pMC || m_nState == Closed) {
    SafeRelease(m_pVideoOut);
    return CPrivateGraph::Close();
  }
  const HRESULT hr = m_pMC->Stop();
  if (FAILED(hr)) {
    SafeRelease(m_pVideoOut);
    return CPrivateGraph::Close();
  }
  // Our renderer stays with this player: the kept graph holds only the platform's filters,
  // with the film's output free for the next renderer, and no sound device open.
  DropSound();
  m_pGB->SetDefaultSyncSource();
  IPin* rendererIn = m_pRenderer->GetPin(0);
  m_pGB->Disconnect(m_pVideoOut);
  if (rendererIn) m_pGB->Disconnect(rendererIn);
  m_pGB->RemoveFilter(m_pRenderer);
  IGraphBuilder* graph = m_pGB;
  graph->AddRef();
  IPin* out = m_pVideoOut;
  m_pVideoOut = nullptr;
  ReleaseGraph();
  m_nState = Closed;
  m_bEnded = false;
  m_pKeeper->Keep(graph, out, m_szFile);
  return hr;
}

void CFilmGraph::ShowNextPicture() {
  if (m_pRenderer) m_pRenderer->ShowNextPreroll();
}

void CFilmGraph::SetCallback(void* pContext, SampleCallback pfnCallback,
                             FrameBeginCallback pfnBegin, FrameEndCallback pfnEnd) {
  if (m_pRenderer) m_pRenderer->SetCallback(pContext, pfnCallback, pfnBegin, pfnEnd);
}

HRESULT CFilmGraph::RenderFile(const WCHAR* pwszFile) {
  // Pictures enter through our own source; everything else through the graph manager. An
  // empty path names the start-up picture built into the module.
  HRESULT hr = S_OK;
  const bool inUse = wcscmp(pwszFile, kInUsePictureW) == 0;
  const bool builtIn = !pwszFile[0] || inUse;
  // A picture that WIC knows but refused goes no further: the graph manager's own decoders
  // would try it again without the size limit, and a picture too large for the address
  // space aborts the process inside them.
  HRESULT hrPicture = S_FALSE;
  CStillSource* still = inUse     ? CStillSource::CreateBuiltIn(IDR_IN_USE_PICTURE)
                        : builtIn ? CStillSource::CreateStartupPicture()
                                  : CStillSource::CreateFromFile(pwszFile, &hrPicture);
  if (FAILED(hrPicture)) {
    hr = hrPicture == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                 hrPicture == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
             ? VFW_E_INVALID_FILE_FORMAT
             : hrPicture;
  } else if (still) {
    return RenderPicture(still);
  } else if (builtIn) {
    hr = E_FAIL;
  } else {
    // The video goes to our renderer first and the sound outputs are rendered after it: the
    // graph manager's RenderFile would build its own video renderer, window and all, only for
    // us to cut it off (most of a film's opening time).
    hr = RenderVideoOnly(pwszFile);
    if (SUCCEEDED(hr) && m_bSound) {
      RenderSound();
      m_pGB->SetDefaultSyncSource();
    }
    return hr;
  }
  ModuleTrace(kRenderFileFailed, hr);
  return hr;
}

namespace {

// The pin's connection is sound.
bool CarriesSound(IPin* pPin) {
  AM_MEDIA_TYPE mt = {};
  if (FAILED(pPin->ConnectionMediaType(&mt))) return false;
  const bool sound = mt.majortype == MEDIATYPE_Audio;
  FreeMediaType(mt);
  return sound;
}

// The pin offers sound first among its types.
bool OffersSound(IPin* pPin) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pPin->EnumMediaTypes(&types)) || !types) return false;
  AM_MEDIA_TYPE* mt = nullptr;
  bool sound = false;
  if (types->Next(1, &mt, nullptr) == S_OK && mt) {
    sound = mt->majortype == MEDIATYPE_Audio;
    DeleteMediaType(mt);
  }
  types->Release();
  return sound;
}

int CountPins(IBaseFilter* pFilter, PIN_DIRECTION dir) {
  int n = 0;
  IPin* pin = nullptr;
  while (SUCCEEDED(FindNthPin(pFilter, dir, n, &pin))) {
    pin->Release();
    ++n;
  }
  return n;
}

}  // namespace

// A picture goes straight from its source to our renderer: the graph manager's own video
// renderer, which Render would add and we would cut off again, costs a window and handles
// that the platform does not all give back when the graph goes.
HRESULT CFilmGraph::RenderPicture(CStillSource* pStill) {
  HRESULT hr = m_pGB->AddFilter(pStill, L"Still Picture");
  IPin* out = nullptr;
  if (SUCCEEDED(hr)) hr = FindNthPin(pStill, PINDIR_OUTPUT, 0, &out);
  pStill->Release();
  if (FAILED(hr)) {
    ModuleTrace(kRenderFileFailed, hr);
    return hr;
  }
  hr = m_pRenderer ? m_pGB->AddFilter(m_pRenderer, L"Renderer") : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    ModuleTrace("FAILED(hr=0x%x) in m_pGB->AddFilter(m_pRenderer, L\"Renderer\")\n", hr);
    out->Release();
    return hr;
  }
  IPin* rendererIn = m_pRenderer->GetPin(0);
  hr = rendererIn ? m_pGB->Connect(out, rendererIn) : E_FAIL;
  out->Release();
  if (FAILED(hr)) {
    ModuleTrace("FAILED(hr=0x%x) in m_pGB->Connect(pVideoOut, pIn)\n", hr);
    return hr;
  }
  return S_OK;
}

HRESULT CFilmGraph::RenderVideoOnly(const WCHAR* pwszFile) {
  IBaseFilter* source = nullptr;
  HRESULT hr = m_pGB->AddSourceFilter(pwszFile, L"Source", &source);
  if (FAILED(hr)) {
    ModuleTrace("FAILED(hr=0x%x) in m_pGB->AddSourceFilter(lpwstrFile, L\"Source\", &pSource)\n",
                hr);
    return hr;
  }
  hr = m_pRenderer ? m_pGB->AddFilter(m_pRenderer, L"Renderer") : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    ModuleTrace("FAILED(hr=0x%x) in m_pGB->AddFilter(m_pRenderer, L\"Renderer\")\n", hr);
    source->Release();
    return hr;
  }
  // The graph manager puts the splitter and any decoder between; the splitter's sound
  // outputs stay unconnected, so no sound renderer joins the graph.
  IPin* rendererIn = m_pRenderer->GetPin(0);
  hr = E_FAIL;
  IPin* out = nullptr;
  for (int n = 0; rendererIn && FAILED(hr) && SUCCEEDED(FindNthPin(source, PINDIR_OUTPUT, n, &out));
       ++n) {
    hr = m_pGB->Connect(out, rendererIn);
    out->Release();
  }
  source->Release();
  if (FAILED(hr)) ModuleTrace("FAILED(hr=0x%x) in m_pGB->Connect(pVideoOut, pIn)\n", hr);
  return FAILED(hr) ? hr : S_OK;
}

namespace {

constexpr int kMaxSoundChains = 16;

// The graph's renderers of sound, referenced for the caller (found may be NULL: counted
// only). Collected first: an enumeration does not survive a change of the graph.
int FindSoundRenderers(IGraphBuilder* pGB, IBaseFilter** found) {
  IEnumFilters* filters = nullptr;
  if (FAILED(pGB->EnumFilters(&filters))) return 0;
  int count = 0;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    IPin* in = nullptr;
    if (count < kMaxSoundChains && CountPins(filter, PINDIR_OUTPUT) == 0 &&
        SUCCEEDED(FindNthPin(filter, PINDIR_INPUT, 0, &in)) && CarriesSound(in)) {
      if (found) {
        found[count] = filter;
        filter = nullptr;
      }
      ++count;
    }
    SafeRelease(in);
    SafeRelease(filter);
  }
  filters->Release();
  return count;
}

// The graph's unconnected outputs that offer sound, referenced for the caller (found may be
// NULL: counted only).
int FindSoundOutputs(IGraphBuilder* pGB, IPin** found) {
  IEnumFilters* filters = nullptr;
  if (FAILED(pGB->EnumFilters(&filters))) return 0;
  int count = 0;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    IPin* out = nullptr;
    for (int n = 0;
         count < kMaxSoundChains && SUCCEEDED(FindNthPin(filter, PINDIR_OUTPUT, n, &out)); ++n) {
      IPin* peer = nullptr;
      if (FAILED(out->ConnectedTo(&peer)) && OffersSound(out)) {
        if (found) {
          found[count] = out;
          out = nullptr;
        }
        ++count;
      }
      SafeRelease(peer);
      SafeRelease(out);
    }
    filter->Release();
  }
  filters->Release();
  return count;
}

// The sound renderer joins the output straight away; only when it refuses the output does
// the graph manager look for a chain. Its search creates and drops candidate filters, whose
// handles the platform keeps: ~37 for every film shown again with sound.
HRESULT RenderSoundOutput(IGraphBuilder* pGB, IPin* pOut) {
  HRESULT hr = E_FAIL;
  IBaseFilter* sound = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 reinterpret_cast<void**>(&sound)))) {
    IPin* in = nullptr;
    if (SUCCEEDED(pGB->AddFilter(sound, L"Sound")) &&
        SUCCEEDED(FindNthPin(sound, PINDIR_INPUT, 0, &in)))
      hr = pGB->ConnectDirect(pOut, in, nullptr);
    SafeRelease(in);
    if (FAILED(hr)) pGB->RemoveFilter(sound);
    sound->Release();
  }
  return SUCCEEDED(hr) ? hr : pGB->Render(pOut);
}

}  // namespace

HRESULT CFilmGraph::DropSound() {
  IBaseFilter* renderers[kMaxSoundChains] = {};
  const int count = FindSoundRenderers(m_pGB, renderers);
  for (int i = 0; i < count; ++i) {
    // Up the chain while a filter fed nothing but the sound renderer: the splitter, with
    // the video on another output, stays.
    IBaseFilter* cur = renderers[i];
    while (cur) {
      IBaseFilter* next = nullptr;
      IPin* in = nullptr;
      IPin* up = nullptr;
      if (SUCCEEDED(FindNthPin(cur, PINDIR_INPUT, 0, &in)) && SUCCEEDED(in->ConnectedTo(&up)) &&
          up) {
        PIN_INFO info = {};
        if (SUCCEEDED(up->QueryPinInfo(&info)) && info.pFilter) next = info.pFilter;
        m_pGB->Disconnect(up);
        m_pGB->Disconnect(in);
      }
      SafeRelease(up);
      SafeRelease(in);
      const HRESULT hr = m_pGB->RemoveFilter(cur);
      if (FAILED(hr)) ModuleTrace("FAILED(hr=0x%x) in m_pGB->RemoveFilter(pSound)\n", hr);
      cur->Release();
      cur = nullptr;
      if (next && CountPins(next, PINDIR_OUTPUT) == 1 && CountPins(next, PINDIR_INPUT) > 0)
        cur = next;
      else
        SafeRelease(next);
    }
  }
  return S_OK;
}

HRESULT CFilmGraph::RenderSound() {
  IPin* outs[kMaxSoundChains] = {};
  const int count = FindSoundOutputs(m_pGB, outs);
  for (int i = 0; i < count; ++i) {
    // A machine without a sound device renders nothing here; the video plays all the same.
    const HRESULT hr = RenderSoundOutput(m_pGB, outs[i]);
    if (FAILED(hr)) ModuleTrace("FAILED(hr=0x%x) in m_pGB->Render(pSoundOut)\n", hr);
    outs[i]->Release();
  }
  return S_OK;
}

HRESULT CFilmGraph::SetSound(bool bOn) {
  if (bOn == m_bSound) return S_OK;
  m_bSound = bOn;
  // Pictures have no sound; a closed player builds the next graph with the setting.
  if (!m_pGB || !m_pMC || !m_pMS || m_llDuration <= 0) return S_OK;
  // A film without sound keeps playing untouched.
  if ((bOn ? FindSoundOutputs(m_pGB, nullptr) : FindSoundRenderers(m_pGB, nullptr)) == 0)
    return S_OK;
  OAFilterState state = State_Stopped;
  m_pMC->GetState(1000, &state);
  LONGLONG pos = 0;
  m_pMS->GetCurrentPosition(&pos);
  HRESULT hr = m_pMC->Stop();
  if (FAILED(hr)) {
    ModuleTrace("FAILED(hr=0x%x) in m_pMC->Stop()\n", hr);
    return hr;
  }
  hr = bOn ? RenderSound() : DropSound();
  // The sound renderer may have been the graph's clock.
  m_pGB->SetDefaultSyncSource();
  m_pMS->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  HRESULT hrState = S_OK;
  if (state == State_Running)
    hrState = m_pMC->Run();
  else if (state == State_Paused)
    hrState = m_pMC->Pause();
  // A state change still on its way (S_FALSE) completes as usual.
  if (FAILED(hr)) return hr;
  return FAILED(hrState) ? hrState : S_OK;
}
