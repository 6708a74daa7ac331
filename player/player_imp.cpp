#include "player/player_imp.h"

#include <cstring>

bool IsFileNotFound(HRESULT hr) {
  return hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

CPlayerImp::CPlayerImp(IPinPort* pPort, HRESULT*) : CStreamImp(pPort) {
  m_player.SetCallback(this, OnFrame);
}

CPlayerImp::~CPlayerImp() = default;

HRESULT CPlayerImp::Init() { return 1; }

void CPlayerImp::ShowInstead(const char* pszPicture, DWORD nReason) {
  m_pszInstead = pszPicture ? pszPicture : "";
  m_nInsteadReason = nReason;
}

HRESULT CPlayerImp::OpenShown(const char* pszFile) {
  m_player.Close();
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
// where a picture could not reach it.
HRESULT CPlayerImp::Open() {
  m_nFallback = kShown;
  m_szShown[0] = '\0';
  m_player.SetSound(m_pPort->SoundOn() != FALSE);
  try {
    const char* file = m_pszInstead ? m_pszInstead : m_pPort->PlayFile();
    HRESULT hr = E_FAIL;
    if (m_pszInstead) {
      m_nFallback = m_nInsteadReason;
    } else {
      hr = OpenShown(file);
      if (SUCCEEDED(hr)) return S_OK;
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
  pShowing->rate = m_player.Rate();
}

namespace {

// The longest a frame waits for the capture stream to begin.
constexpr REFERENCE_TIME kMaxStartWait = 5000000;

}  // namespace

int CPlayerImp::OnFrame(void* pContext, IMediaSample* pSample, BYTE* pBits) {
  auto* self = static_cast<CPlayerImp*>(pContext);
  // The graph manager starts a run a little after the command, and the queue drops frames
  // stamped before the start. The file may already be playing then, and a still picture has
  // only one frame: hold it until the capture stream has begun.
  CRefTime now;
  if (SUCCEEDED(self->m_pPort->StreamTime(now)) && now.m_time < 0 && now.m_time > -kMaxStartWait)
    Sleep(static_cast<DWORD>(-now.m_time / 10000 + 1));
  self->m_pPort->AddSample(pSample, pBits, kRendererFrameBytes);
  return 1;
}
