#pragma once
// The graph player that the file source uses: the file's video goes to our grabbing
// renderer instead of the renderer the graph manager chose.

#include "player/my_player.h"
#include "player/trans_renderer.h"

class CPlayerEx : public CMyPlayer {
 public:
  CPlayerEx();
  ~CPlayerEx();

  void SetCallback(void* pContext, SampleCallback pfnCallback);
  CTransRenderer* Renderer() const { return m_pRenderer; }

 protected:
  HRESULT RenderFile(const WCHAR* pwszFile) override;

  CTransRenderer* m_pRenderer = nullptr;  // referenced for the player's whole life
};

// The n-th pin of the given direction (from 0, in enumeration order), referenced for the
// caller; E_FAIL when there is none.
HRESULT FindNthPin(IBaseFilter* pFilter, PIN_DIRECTION dir, int n, IPin** ppPin);
