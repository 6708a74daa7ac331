/*
 * Holds up to kKeptFilms stopped graphs in m_films, newest first, each with the size and write
 * time its file had when kept. References move rather than multiply: Keep takes over the caller's,
 * Take hands them back, and a film that is refused, replaced, changed or expired goes through
 * Release. The array and its count are touched only under m_lock, while file lookups and graph
 * releases happen outside it, so that other threads do not wait for them.
 */
#include "player/film_keeper.h"

#include "dshow/com_ptr.h"

#include <cwchar>

CFilmKeeper::~CFilmKeeper() { Clear(); }

bool CFilmKeeper::StampOf(const WCHAR* pwszFile, Stamp* pStamp) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(pwszFile, GetFileExInfoStandard, &data)) return false;
  pStamp->size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  pStamp->written = data.ftLastWriteTime;
  return true;
}

void CFilmKeeper::Release(Film* pFilm) {
  SafeRelease(pFilm->pVideoOut);
  SafeRelease(pFilm->pGraph);
}

void CFilmKeeper::Keep(IGraphBuilder* pGraph, IPin* pVideoOut, const WCHAR* pwszFile) {
  Film film;
  film.pGraph = pGraph;
  film.pVideoOut = pVideoOut;
  // szFile has room for 259 characters and the terminator. A refused film is released here, since
  // both references already belong to this call.
  if (wcslen(pwszFile) >= MAX_PATH || !StampOf(pwszFile, &film.stamp)) {
    Release(&film);
    return;
  }
  wcscpy(film.szFile, pwszFile);
  film.dwKeptAt = GetTickCount();
  Film gone;
  {
    CAutoLock lock(&m_lock);
    // The same film kept before goes, else the one kept longest ago when all are taken.
    int out = m_nFilms;
    for (int i = 0; i < m_nFilms; ++i)
      if (_wcsicmp(m_films[i].szFile, pwszFile) == 0) out = i;
    if (out == kKeptFilms) out = kKeptFilms - 1;
    if (out < m_nFilms) {
      gone = m_films[out];
    } else {
      ++m_nFilms;
    }
    // With A, B and C kept and D coming, out is 2: C is in gone, B and A move down one place, and
    // D takes the front.
    for (int i = out; i > 0; --i) m_films[i] = m_films[i - 1];
    m_films[0] = film;
  }
  Release(&gone);
}

IGraphBuilder* CFilmKeeper::Take(const WCHAR* pwszFile, IPin** ppVideoOut) {
  *ppVideoOut = nullptr;
  Stamp stamp;
  const bool known = StampOf(pwszFile, &stamp);
  Film film;
  {
    CAutoLock lock(&m_lock);
    int found = -1;
    for (int i = 0; i < m_nFilms && found < 0; ++i)
      if (_wcsicmp(m_films[i].szFile, pwszFile) == 0) found = i;
    if (found < 0) return nullptr;
    film = m_films[found];
    for (int i = found; i + 1 < m_nFilms; ++i) m_films[i] = m_films[i + 1];
    // The slot past the new end is blanked, so that no pointer stays in the array twice.
    m_films[--m_nFilms] = Film();
  }
  const bool same = known && stamp.size == film.stamp.size &&
                    CompareFileTime(&stamp.written, &film.stamp.written) == 0;
  if (same) {
    *ppVideoOut = film.pVideoOut;
    return film.pGraph;
  }
  Release(&film);
  return nullptr;
}

void CFilmKeeper::Expire(DWORD dwMaxAgeMs) {
  Film gone[kKeptFilms];
  int n = 0;
  {
    CAutoLock lock(&m_lock);
    // The unsigned difference stays right when the tick count wraps: kept at 0xFFFFFF00 and now
    // 0x100 gives 0x200, or 512 ms.
    const DWORD now = GetTickCount();
    // The oldest are last.
    while (m_nFilms > 0 && now - m_films[m_nFilms - 1].dwKeptAt >= dwMaxAgeMs) {
      gone[n++] = m_films[m_nFilms - 1];
      m_films[--m_nFilms] = Film();
    }
  }
  for (int i = 0; i < n; ++i) Release(&gone[i]);
}

bool CFilmKeeper::Expired(DWORD dwMaxAgeMs) {
  CAutoLock lock(&m_lock);
  return m_nFilms > 0 && GetTickCount() - m_films[m_nFilms - 1].dwKeptAt >= dwMaxAgeMs;
}

int CFilmKeeper::Count() {
  CAutoLock lock(&m_lock);
  return m_nFilms;
}

// An unsigned age is at least 0, so every kept film goes.
void CFilmKeeper::Clear() { Expire(0); }
