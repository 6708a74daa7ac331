#include "player/player_imp.h"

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

int CPlayerImp::OnFrame(void* pContext, IMediaSample* pSample, BYTE* pBits) {
  auto* self = static_cast<CPlayerImp*>(pContext);
  CFrameQueue* queue = self->m_pStream->m_pQueue;
  if (queue) queue->AddSample(pSample, pBits);
  return 1;
}
