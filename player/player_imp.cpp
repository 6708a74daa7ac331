#include "player/player_imp.h"

bool IsFileNotFound(HRESULT hr) {
  return hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

CPlayerImp::CPlayerImp(IPinPort* pPort, HRESULT*) : CStreamImp(pPort) {
  m_player.SetCallback(this, OnFrame);
}

CPlayerImp::~CPlayerImp() = default;

HRESULT CPlayerImp::Init() { return 1; }

HRESULT CPlayerImp::Open() {
  try {
    const HRESULT hr = m_player.OpenFile(m_pPort->PlayFile());
    if (SUCCEEDED(hr)) return S_OK;
    const char* fallback =
        IsFileNotFound(hr) ? m_pPort->FileNotFoundPicture() : m_pPort->FileErrorPicture();
    // The failed attempt may have left our renderer in its graph, where the picture could
    // not reach it: the picture gets a graph of its own.
    m_player.Close();
    m_player.OpenFile(fallback);
  } catch (...) {
  }
  return S_OK;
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

HRESULT CPlayerImp::SetRate(double dRate) { return m_player.SetRate(dRate); }

void CPlayerImp::HandleEvents(BOOL* pbComplete) { m_player.HandleEvents(pbComplete); }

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
  self->m_pPort->AddSample(pSample, pBits);
  return 1;
}
