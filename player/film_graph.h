#pragma once
// The graph player that the file source uses: the file's video goes to our grabbing
// renderer instead of the renderer the graph manager chose.

#include "player/film_keeper.h"
#include "player/private_graph.h"
#include "player/trans_renderer.h"

class CStillSource;

class CFilmGraph : public CPrivateGraph {
 public:
  CFilmGraph();
  ~CFilmGraph();

  void SetCallback(void* pContext, SampleCallback pfnCallback,
                   FrameBeginCallback pfnBegin = nullptr, FrameEndCallback pfnEnd = nullptr);
  CTransRenderer* Renderer() const { return m_pRenderer; }
  // Where a film's graph goes when the player lets it go, and where the graph of the same
  // film is taken from instead of building it again (NULL: graphs are released).
  void SetKeeper(CFilmKeeper* pKeeper) { m_pKeeper = pKeeper; }

  // A path that names nothing, a directory or an empty file is refused before any graph
  // is made.
  HRESULT OpenFileW(const WCHAR* pwszFile) override;
  // Stops and lets the graph go: a film's graph, without our renderer, to the keeper unless
  // bKeep is false.
  HRESULT Close(bool bKeep = true);

  // Whether a film's sound is rendered (on at first). Off, the graph holds no sound renderer
  // and opens no sound device: only the film's video is built. An open film is changed at
  // once, at its position and in its play state.
  HRESULT SetSound(bool bOn);
  bool Sound() const { return m_bSound; }

 protected:
  HRESULT RenderFile(const WCHAR* pwszFile) override;
  void ShowNextPicture() override;
  // The film's video alone, from its source filter to our renderer.
  HRESULT RenderPicture(CStillSource* pStill);
  HRESULT RenderVideoOnly(const WCHAR* pwszFile);
  // Takes the sound renderers, and the filters that fed only them, out of the stopped graph.
  HRESULT DropSound();
  // Renders the unconnected sound outputs of the stopped graph.
  HRESULT RenderSound();
  // Plays a kept film's graph (taking its reference and the output's): our renderer joins
  // it at the output that fed the renderer before, its sound is rendered when the sound is
  // on, rewound, at the normal rate.
  HRESULT ReuseGraph(IGraphBuilder* pGraph, IPin* pVideoOut);

  CTransRenderer* m_pRenderer = nullptr;  // referenced for the player's whole life
  bool m_bSound = true;
  CFilmKeeper* m_pKeeper = nullptr;
  // The film's output connected to our renderer: set while a film's graph is open.
  IPin* m_pVideoOut = nullptr;
  WCHAR m_szFile[MAX_PATH] = {};
};

// The n-th pin of the given direction (from 0, in enumeration order), referenced for the
// caller; E_FAIL when there is none.
HRESULT FindNthPin(IBaseFilter* pFilter, PIN_DIRECTION dir, int n, IPin** ppPin);
