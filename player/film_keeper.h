#pragma once
// The last film's graph, kept stopped once its player has let it go, so that the same film
// shown again is not built again. The platform keeps ~110 handles, two descriptors and over
// a megabyte of a 32-bit host's address space of every film graph it builds, even after the
// graph is released; a host that switches between the same few sources would run out of
// address space after ~650 films.

#include "dshow/streams.h"

// A kept film holds its file open (the platform's reader shares it for reading only), so that
// it cannot be replaced or deleted: it is let go after this long unused.
constexpr DWORD kFilmKeptMs = 10000;

class CFilmKeeper {
 public:
  CFilmKeeper() = default;
  ~CFilmKeeper();

  CFilmKeeper(const CFilmKeeper&) = delete;
  CFilmKeeper& operator=(const CFilmKeeper&) = delete;

  // Keeps the stopped graph of the file and the output that fed our renderer (taking both
  // references). The graph holds only the platform's filters, and no sound renderer: a kept
  // film holds no sound device open. A graph kept before is released.
  void Keep(IGraphBuilder* pGraph, IPin* pVideoOut, const WCHAR* pwszFile);
  // The kept graph when it is of this file and the file is unchanged since: the graph and
  // its output with a reference each for the caller, and the keeper empty. Otherwise NULL;
  // a kept graph of a file that has changed is released.
  IGraphBuilder* Take(const WCHAR* pwszFile, IPin** ppVideoOut);
  // Releases the kept graph once it has been kept for dwMaxAgeMs.
  void Expire(DWORD dwMaxAgeMs);
  // Whether Expire would release a graph now.
  bool Expired(DWORD dwMaxAgeMs);
  void Clear();

 private:
  struct Stamp {
    ULONGLONG size = 0;
    FILETIME written = {};
  };
  static bool StampOf(const WCHAR* pwszFile, Stamp* pStamp);

  CCritSec m_lock;
  IGraphBuilder* m_pGraph = nullptr;
  IPin* m_pVideoOut = nullptr;
  WCHAR m_szFile[MAX_PATH] = {};
  Stamp m_stamp;
  DWORD m_dwKeptAt = 0;
};
