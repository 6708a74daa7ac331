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

// The films kept at most: a host that goes round a few films finds each one kept.
constexpr int kKeptFilms = 3;

class CFilmKeeper {
 public:
  CFilmKeeper() = default;
  ~CFilmKeeper();

  CFilmKeeper(const CFilmKeeper&) = delete;
  CFilmKeeper& operator=(const CFilmKeeper&) = delete;

  // Keeps the stopped graph of the file and the output that fed our renderer (taking both
  // references). The graph holds only the platform's filters, and no sound renderer: a kept
  // film holds no sound device open. A graph kept before of the same file is released, and so
  // is the one kept longest ago when kKeptFilms are kept already.
  void Keep(IGraphBuilder* pGraph, IPin* pVideoOut, const WCHAR* pwszFile);
  // The kept graph of this file when the file is unchanged since: the graph and its output
  // with a reference each for the caller, no longer kept. Otherwise NULL; a kept graph of a
  // file that has changed is released.
  IGraphBuilder* Take(const WCHAR* pwszFile, IPin** ppVideoOut);
  // Releases the graphs kept for dwMaxAgeMs.
  void Expire(DWORD dwMaxAgeMs);
  // Whether Expire would release a graph now.
  bool Expired(DWORD dwMaxAgeMs);
  void Clear();
  // Graphs kept now.
  int Count();

 private:
  struct Stamp {
    ULONGLONG size = 0;
    FILETIME written = {};
  };
  struct Film {
    IGraphBuilder* pGraph = nullptr;
    IPin* pVideoOut = nullptr;
    WCHAR szFile[MAX_PATH] = {};
    Stamp stamp;
    DWORD dwKeptAt = 0;
  };
  static bool StampOf(const WCHAR* pwszFile, Stamp* pStamp);
  static void Release(Film* pFilm);

  CCritSec m_lock;
  Film m_films[kKeptFilms];  // the used ones first, the most recently kept first
  int m_nFilms = 0;
};
