#include "player/player_imp.h"

#include "dshow/streams.h"
#include "player/film_size.h"

#include <cstring>

bool IsFileNotFound(HRESULT hr) {
  return hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

CPlayerImp::CPlayerImp(IPinPort* pPort, HRESULT*, CFilmKeeper* pKeeper) : CStreamImp(pPort) {
  m_player.SetCallback(this, OnFrame, BeginFrame, EndFrame);
  m_player.SetKeeper(pKeeper);
}

CPlayerImp::~CPlayerImp() = default;

HRESULT CPlayerImp::Init() { return 1; }

void CPlayerImp::ShowInstead(const char* pszPicture, DWORD nReason) {
  m_pszInstead = pszPicture ? pszPicture : "";
  m_nInsteadReason = nReason;
}

bool CPlayerImp::IsOwnPicture(const char* pszFile) const {
  if (m_nFallback != kShown || !pszFile[0]) return true;
  // The start-up and the background picture are one file on Windows.
  const char* own = m_pPort->BackgroundPicture();
  return own && _stricmp(own, pszFile) == 0;
}

HRESULT CPlayerImp::OpenShown(const char* pszFile) {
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
HRESULT CPlayerImp::Open() {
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
        // A film waits paused on its first picture, so that the pin's run starts it at once;
        // a picture's one frame is pushed when its graph runs.
        LONGLONG duration = 0;
        if (SUCCEEDED(m_player.GetDuration(&duration)) && duration > 0) m_player.Preroll();
        return S_OK;
      }
      const bool missing = IsFileNotFound(hr);
      m_nFallback = missing ? kNotFound : kCannotPlay;
      file = missing ? m_pPort->FileNotFoundPicture() : m_pPort->FileErrorPicture();
    }
    if (file && file[0]) {
      hr = OpenShown(file);
      if (SUCCEEDED(hr)) return S_OK;
    }
    return OpenShown("");
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// A 32-bit host shares its 2 GB with the platform's decoders, which allocate their pictures
// outside our reach and end the process when an allocation fails: a 4K H.264 film does that
// once it runs (its decoder holds a dozen 12 MB pictures), and already while its graph is
// built in a host that has played other films before. Films larger than 2560 x 1440 are
// not played there; the picture that says the file cannot be played shows instead. Still
// pictures are decoded by our own source and are not limited here.
bool CPlayerImp::Affordable() {
  LONGLONG duration = 0;
  m_player.GetDuration(&duration);
  if (sizeof(void*) > 4 || duration <= 0) return true;
  const CTransRenderer* renderer = m_player.Renderer();
  VideoPicture input;
  if (!renderer || FAILED(DescribeVideoPicture(renderer->InputType(), &input))) return true;
  return static_cast<LONGLONG>(input.width) * input.height <= kMaxFilmPixels32;
}

bool CPlayerImp::AffordableFile(const char* pszFile) {
  LONG width = 0, height = 0;
  return sizeof(void*) > 4 || !PeekFilmSize(pszFile, &width, &height) ||
         static_cast<LONGLONG>(width) * height <= kMaxFilmPixels32;
}

// The renderer makes frames of the pin's type at the pin's rate. A type the renderer cannot
// make (a camera's compressed format, kept from an earlier source) gets the default picture,
// which the queue fits into its buffers.
void CPlayerImp::TakeOutputFormat() {
  CTransRenderer* renderer = m_player.Renderer();
  if (!renderer) return;
  CAutoLock lock(&m_pPort->SourceLock());
  VideoPicture out;
  if (FAILED(DescribeVideoPicture(m_pPort->MediaType(), &out))) out = DefaultVideoPicture();
  renderer->SetOutput(out);
  renderer->SetFrameInterval(10LL * m_pPort->FrameInterval());
}

// The pin mirrors what it sends, whatever the source: the renderer only fits.
void CPlayerImp::SetFileFit(DWORD nFit, BOOL) {
  m_nFileFit = nFit;
  // Without a graph, the next Open sets the fit of what it shows.
  const bool own = m_player.Graph() && IsOwnPicture(m_szShown);
  if (CTransRenderer* renderer = m_player.Renderer())
    renderer->SetFit(own ? kFileFitBars : nFit, false);
}

HRESULT CPlayerImp::Close() {
  m_player.Close();
  return S_OK;
}

void CPlayerImp::Run() { m_player.PlayPause(); }

void CPlayerImp::Pause() { m_player.PlayPause(); }

void CPlayerImp::Stop() { m_player.Stop(); }

HRESULT CPlayerImp::GetDuration(LONGLONG* pDuration) { return m_player.GetDuration(pDuration); }

HRESULT CPlayerImp::GetPosition(LONGLONG* pPosition) { return m_player.GetPosition(pPosition); }

HRESULT CPlayerImp::SetPosition(REFERENCE_TIME rtPosition) {
  return m_player.SetPosition(rtPosition);
}

void CPlayerImp::SetSound(BOOL bOn) { m_player.SetSound(bOn != FALSE); }

HRESULT CPlayerImp::SetRate(double dRate) { return m_player.SetRate(dRate); }

void CPlayerImp::HandleEvents(BOOL* pbComplete) { m_player.HandleEvents(pbComplete); }

void CPlayerImp::Describe(Showing* pShowing) {
  LONGLONG duration = 0;
  m_player.GetDuration(&duration);
  pShowing->picture = duration <= 0;
  pShowing->fallback = m_nFallback;
  pShowing->path = m_szShown;
  pShowing->ended = m_player.Ended();
  pShowing->paused = m_player.State() != CMyPlayer::Running;
  pShowing->stopped = m_player.State() == CMyPlayer::Stopped && !pShowing->ended;
  pShowing->rate = m_player.Rate();
}

namespace {

// The longest a frame waits for the capture stream to begin.
constexpr REFERENCE_TIME kMaxStartWait = 5000000;

}  // namespace

// The graph manager starts a run a little after the command, and the queue drops frames
// stamped before the start. The file may already be playing then, and a still picture has
// only one frame: hold it until the capture stream has begun.
void CPlayerImp::AwaitStreamStart() {
  CRefTime now;
  if (SUCCEEDED(m_pPort->StreamTime(now)) && now.m_time < 0 && now.m_time > -kMaxStartWait)
    Sleep(static_cast<DWORD>(-now.m_time / 10000 + 1));
}

int CPlayerImp::OnFrame(void* pContext, IMediaSample* pSample, BYTE* pBits, DWORD cbBits) {
  auto* self = static_cast<CPlayerImp*>(pContext);
  self->AwaitStreamStart();
  self->m_pPort->AddSample(pSample, pBits, cbBits);
  return 1;
}

int CPlayerImp::BeginFrame(void* pContext, IMediaSample* pSample, DWORD cbFrame, BYTE** ppFrame) {
  auto* self = static_cast<CPlayerImp*>(pContext);
  self->AwaitStreamStart();
  const HRESULT hr = self->m_pPort->BeginSample(pSample, cbFrame, ppFrame);
  return hr == S_OK ? 1 : hr == S_FALSE ? 0 : -1;
}

void CPlayerImp::EndFrame(void* pContext, BYTE* pFrame, bool bFilled) {
  static_cast<CPlayerImp*>(pContext)->m_pPort->EndSample(pFrame, bFilled ? TRUE : FALSE);
}
