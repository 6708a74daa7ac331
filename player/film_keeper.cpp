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

void CFilmKeeper::Keep(IGraphBuilder* pGraph, IPin* pVideoOut, const WCHAR* pwszFile) {
  Clear();
  Stamp stamp;
  if (wcslen(pwszFile) >= MAX_PATH || !StampOf(pwszFile, &stamp)) {
    SafeRelease(pVideoOut);
    SafeRelease(pGraph);
    return;
  }
  CAutoLock lock(&m_lock);
  m_pGraph = pGraph;
  m_pVideoOut = pVideoOut;
  wcscpy(m_szFile, pwszFile);
  m_dwKeptAt = GetTickCount();
  m_stamp = stamp;
}

IGraphBuilder* CFilmKeeper::Take(const WCHAR* pwszFile, IPin** ppVideoOut) {
  *ppVideoOut = nullptr;
  Stamp stamp;
  const bool known = StampOf(pwszFile, &stamp);
  IGraphBuilder* graph = nullptr;
  {
    CAutoLock lock(&m_lock);
    if (!m_pGraph || _wcsicmp(m_szFile, pwszFile) != 0) return nullptr;
    const bool same = known && stamp.size == m_stamp.size &&
                      CompareFileTime(&stamp.written, &m_stamp.written) == 0;
    graph = m_pGraph;
    *ppVideoOut = m_pVideoOut;
    m_pGraph = nullptr;
    m_pVideoOut = nullptr;
    if (same) return graph;
  }
  SafeRelease(*ppVideoOut);
  SafeRelease(graph);
  return nullptr;
}

void CFilmKeeper::Expire(DWORD dwMaxAgeMs) {
  {
    CAutoLock lock(&m_lock);
    if (!m_pGraph || GetTickCount() - m_dwKeptAt < dwMaxAgeMs) return;
  }
  Clear();
}

bool CFilmKeeper::Expired(DWORD dwMaxAgeMs) {
  CAutoLock lock(&m_lock);
  return m_pGraph && GetTickCount() - m_dwKeptAt >= dwMaxAgeMs;
}

void CFilmKeeper::Clear() {
  IGraphBuilder* graph;
  IPin* out;
  {
    CAutoLock lock(&m_lock);
    graph = m_pGraph;
    out = m_pVideoOut;
    m_pGraph = nullptr;
    m_pVideoOut = nullptr;
  }
  SafeRelease(out);
  SafeRelease(graph);
}
