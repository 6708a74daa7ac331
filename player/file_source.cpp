#include "player/file_source.h"

#include "dshow/streams.h"
#include "dshow/trace.h"
#include "player/film_size.h"

#include <cstring>

bool IsFileNotFound(HRESULT hr) {
  return hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

CFileSource::CFileSource(IPinPort* pPort, HRESULT*, CFilmKeeper* pKeeper) : CStreamImp(pPort) {
  m_player.SetCallback(this, OnFrame, BeginFrame, EndFrame);
  m_player.SetKeeper(pKeeper);
}

CFileSource::~CFileSource() { DropPreroll(); }

HRESULT CFileSource::Init() { return 1; }

bool CFileSource::ShowInstead(const char* pszPicture, DWORD nReason) {
  m_pszInstead = pszPicture ? pszPicture : "";
  m_nInsteadReason = nReason;
  return true;
}

bool CFileSource::IsOwnPicture(const char* pszFile) const {
  if (m_nFallback != kShown || !pszFile[0]) return true;
  // The start-up and the background picture are one file on Windows.
  const char* own = m_pPort->BackgroundPicture();
  return own && _stricmp(own, pszFile) == 0;
}

HRESULT CFileSource::OpenShown(const char* pszFile) {
  m_player.Close();
  if (CTransRenderer* renderer = m_player.Renderer())
    renderer->SetFit(IsOwnPicture(pszFile) ? kFileFitBars : m_nFileFit, false);
  // Without a graph the setting only waits for the next one.
  m_player.SetSound(m_pPort->SoundOn() != FALSE);
  const HRESULT hr = m_player.OpenFile(pszFile);
  if (SUCCEEDED(hr)) {
    strncpy(m_szShown, pszFile, sizeof(m_szShown) - 1);
    m_szShown[sizeof(m_szShown) - 1] = '\0';
  }
  return hr;
}

// The play file; when it is missing or cannot be played, the picture that says so; when
// that cannot be opened either (no installation), the start-up picture of the module. Each
// attempt gets a graph of its own: a failed attempt may have left our renderer in its graph,
// where a picture could not reach it. A path refused before the graph manager is asked gets
// none; a film shown before plays from its kept graph.
HRESULT CFileSource::Open() {
  m_nFallback = kShown;
  m_szShown[0] = '\0';
  TakeOutputFormat();
  try {
    const char* file = m_pszInstead ? m_pszInstead : m_pPort->PlayFile();
    HRESULT hr = E_FAIL;
    if (m_pszInstead) {
      m_nFallback = m_nInsteadReason;
    } else {
      // What the host cannot afford is not handed to the graph manager at all: its decoder
      // may take the memory already while the graph is built.
      hr = AffordableFile(file) ? OpenShown(file) : E_OUTOFMEMORY;
      if (SUCCEEDED(hr) && !Affordable()) {
        m_player.Close(false);
        hr = E_OUTOFMEMORY;
      }
      if (SUCCEEDED(hr)) {
        Preroll();
        return S_OK;
      }
      const bool missing = IsFileNotFound(hr);
      m_nFallback = missing ? kNotFound : kCannotPlay;
      file = missing ? m_pPort->FileNotFoundPicture() : m_pPort->FileErrorPicture();
    }
    if (file && file[0]) {
      hr = OpenShown(file);
      if (SUCCEEDED(hr)) {
        Preroll();
        return S_OK;
      }
    }
    hr = OpenShown("");
    if (SUCCEEDED(hr)) Preroll();
    return hr;
  } catch (...) {
    ModuleTrace("FAILED(hr=0x%x) in the file source's open\n", E_UNEXPECTED);
    return E_UNEXPECTED;
  }
}

// A 32-bit host shares its 2 GB with the platform's decoders, which allocate their pictures
// outside our reach and end the process when an allocation fails: a 4K H.264 film does that
// once it runs (its decoder holds a dozen 12 MB pictures), and already while its graph is
// built in a host that has played other films before. Films larger than 2560 x 1440 are
// not played there; the picture that says the file cannot be played shows instead. Still
// pictures are decoded by our own source and are not limited here.
bool CFileSource::Affordable() {
  LONGLONG duration = 0;
  m_player.GetDuration(&duration);
  if (sizeof(void*) > 4 || duration <= 0) return true;
  const CTransRenderer* renderer = m_player.Renderer();
  VideoPicture input;
  if (!renderer || FAILED(DescribeVideoPicture(renderer->InputType(), &input))) return true;
  return static_cast<LONGLONG>(input.width) * input.height <= kMaxFilmPixels32;
}

bool CFileSource::AffordableFile(const char* pszFile) {
  LONG width = 0, height = 0;
  return sizeof(void*) > 4 || !PeekFilmSize(pszFile, &width, &height) ||
         static_cast<LONGLONG>(width) * height <= kMaxFilmPixels32;
}

// The renderer makes frames of the pin's type at the pin's rate. A type the renderer cannot
// make (a camera's compressed format, kept from an earlier source) gets the default picture,
// which the queue fits into its buffers.
void CFileSource::TakeOutputFormat() {
  CTransRenderer* renderer = m_player.Renderer();
  if (!renderer) return;
  CAutoLock lock(&m_pPort->SourceLock());
  VideoPicture out;
  if (FAILED(DescribeVideoPicture(m_pPort->MediaType(), &out))) out = DefaultVideoPicture();
  renderer->SetOutput(out);
  renderer->SetFrameInterval(10LL * m_pPort->FrameInterval());
}

// The pin mirrors what it sends, whatever the source: the renderer only fits.
void CFileSource::SetFileFit(DWORD nFit, BOOL) {
  m_nFileFit = nFit;
  // Without a graph, the next Open sets the fit of what it shows.
  const bool own = m_player.Graph() && IsOwnPicture(m_szShown);
  if (CTransRenderer* renderer = m_player.Renderer())
    renderer->SetFit(own ? kFileFitBars : nFit, false);
}

void CFileSource::Preroll() {
  {
    CAutoLock lock(&m_csPreroll);
    m_bCatchPreroll = true;
  }
  m_evPrerolled.Reset();
  if (CTransRenderer* renderer = m_player.Renderer()) renderer->ShowNextPreroll();
  m_player.Preroll();
  // Open returns with the picture in hand when the graph gets there in time; the renderer
  // hands it over just after it says it is paused.
  if (m_player.WaitForState(kPrerollWaitMs) == S_OK) m_evPrerolled.Wait(kPrerollWaitMs / 10);
}

void CFileSource::DropPreroll() {
  IMediaSample *sample, *pushed;
  {
    CAutoLock lock(&m_csPreroll);
    m_bCatchPreroll = false;
    sample = m_pPrerollSample;
    pushed = m_pPushedSample;
    m_pPrerollSample = m_pPushedSample = nullptr;
    m_PrerollBits.clear();
  }
  if (sample) sample->Release();
  if (pushed) pushed->Release();
}

HRESULT CFileSource::Close() {
  DropPreroll();
  m_player.Close();
  return S_OK;
}

void CFileSource::Run() {
  IMediaSample* sample;
  std::vector<BYTE> bits;
  {
    CAutoLock lock(&m_csPreroll);
    m_bCatchPreroll = false;
    sample = m_pPrerollSample;
    m_pPrerollSample = nullptr;
    bits.swap(m_PrerollBits);
  }
  if (sample) {
    m_pPort->AddSample(sample, bits.data(), static_cast<DWORD>(bits.size()));
    // The graph shows the prerolled sample again once it runs: that one is not a new frame.
    // Held, the sample cannot come back from its allocator as another frame meanwhile.
    CAutoLock lock(&m_csPreroll);
    if (m_pPushedSample) m_pPushedSample->Release();
    m_pPushedSample = sample;
  }
  m_player.PlayPause();
}

void CFileSource::Pause() {
  DropPreroll();
  m_player.PlayPause();
}

void CFileSource::Stop() {
  DropPreroll();
  m_player.Stop();
}

HRESULT CFileSource::GetDuration(LONGLONG* pDuration) { return m_player.GetDuration(pDuration); }

HRESULT CFileSource::GetPosition(LONGLONG* pPosition) { return m_player.GetPosition(pPosition); }

HRESULT CFileSource::SetPosition(REFERENCE_TIME rtPosition) {
  return m_player.SetPosition(rtPosition);
}

void CFileSource::SetSound(BOOL bOn) { m_player.SetSound(bOn != FALSE); }

HRESULT CFileSource::SetRate(double dRate) { return m_player.SetRate(dRate); }

void CFileSource::HandleEvents(BOOL* pbComplete) { m_player.HandleEvents(pbComplete); }

void CFileSource::Describe(Showing* pShowing) {
  LONGLONG duration = 0;
  m_player.GetDuration(&duration);
  pShowing->picture = duration <= 0;
  pShowing->fallback = m_nFallback;
  pShowing->path = m_szShown;
  pShowing->ended = m_player.Ended();
  pShowing->paused = m_player.State() != CPrivateGraph::Running;
  pShowing->stopped = m_player.State() == CPrivateGraph::Stopped && !pShowing->ended;
  pShowing->rate = m_player.Rate();
}

int CFileSource::OnFrame(void* pContext, IMediaSample* pSample, BYTE* pBits, DWORD cbBits) {
  auto* self = static_cast<CFileSource*>(pContext);
  {
    CAutoLock lock(&self->m_csPreroll);
    if (self->m_bCatchPreroll) {
      if (!self->m_pPrerollSample) {
        try {
          self->m_PrerollBits.assign(pBits, pBits + cbBits);
        } catch (...) {
          return 1;
        }
        pSample->AddRef();
        self->m_pPrerollSample = pSample;
        self->m_evPrerolled.Set();
      }
      return 1;
    }
    if (IMediaSample* pushed = self->m_pPushedSample) {
      self->m_pPushedSample = nullptr;
      pushed->Release();
      if (pushed == pSample) return 1;
    }
  }
  // A frame that comes after the pin was told to run and before its clock starts takes the
  // first slot (the queue sees to that), so it goes on at once.
  self->m_pPort->AddSample(pSample, pBits, cbBits);
  return 1;
}

// The prerolled picture is kept whole and the one pushed at Run is not a new frame: both go
// by OnFrame, where they are told apart; every other frame is converted straight into the
// pin's buffer.
int CFileSource::BeginFrame(void* pContext, IMediaSample* pSample, DWORD cbFrame, BYTE** ppFrame) {
  auto* self = static_cast<CFileSource*>(pContext);
  {
    CAutoLock lock(&self->m_csPreroll);
    if (self->m_bCatchPreroll || self->m_pPushedSample) return -1;
  }
  const HRESULT hr = self->m_pPort->BeginSample(pSample, cbFrame, ppFrame);
  return hr == S_OK ? 1 : hr == S_FALSE ? 0 : -1;
}

void CFileSource::EndFrame(void* pContext, BYTE* pFrame, bool bFilled) {
  static_cast<CFileSource*>(pContext)->m_pPort->EndSample(pFrame, bFilled ? TRUE : FALSE);
}
