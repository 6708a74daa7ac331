#pragma once
// The file source: plays the pin's play file (a film or a still picture) into the frame
// queue, or a fallback picture when the file is missing or cannot be played.

#include "player/player_ex.h"
#include "sources/stream_imp.h"

class CPlayerImp : public CStreamImp {
 public:
  CPlayerImp(IPinPort* pPort, HRESULT* phr);
  ~CPlayerImp() override;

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

  static int OnFrame(void* pContext, IMediaSample* pSample, BYTE* pBits);

  CPlayerEx m_player;
};

// The graph manager reports a missing file in more than one way.
bool IsFileNotFound(HRESULT hr);
