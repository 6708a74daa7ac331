#include "player/player_imp.h"

#include "filter/corvacap.h"
#include "filter/frame_queue.h"
#include "filter/vid_stream.h"

bool IsFileNotFound(HRESULT hr) {
  return hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

CPlayerImp::CPlayerImp(CVidStream* pStream, HRESULT*) : CStreamImp(pStream) {
  m_player.SetCallback(this, OnFrame);
}

CPlayerImp::~CPlayerImp() = default;

HRESULT CPlayerImp::Init() { return 1; }

HRESULT CPlayerImp::Open() {
  try {
    const HRESULT hr = m_player.OpenFile(m_pStream->m_szPlayFile);
    if (SUCCEEDED(hr)) return S_OK;
    const char* fallback =
        IsFileNotFound(hr) ? m_pStream->m_pszFileNotFound : m_pStream->m_pszFileError;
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

namespace {

// The longest a frame waits for the capture stream to begin.
constexpr REFERENCE_TIME kMaxStartWait = 5000000;

}  // namespace

int CPlayerImp::OnFrame(void* pContext, IMediaSample* pSample, BYTE* pBits) {
  auto* self = static_cast<CPlayerImp*>(pContext);
  CFrameQueue* queue = self->m_pStream->m_pQueue;
  if (!queue) return 1;
  // The graph manager starts a run a little after the command, and the queue drops frames
  // stamped before the start. The file may already be playing then, and a still picture has
  // only one frame: hold it until the capture stream has begun.
  CRefTime now;
  if (SUCCEEDED(self->m_pStream->Filter()->StreamTime(now)) && now.m_time < 0 &&
      now.m_time > -kMaxStartWait)
    Sleep(static_cast<DWORD>(-now.m_time / 10000 + 1));
  queue->AddSample(pSample, pBits);
  return 1;
}
