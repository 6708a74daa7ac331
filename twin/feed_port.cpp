/*
 * Both frame entry points, AddFrame and AddSample, lead to Send, which fits the data to the frame
 * size set in the constructor and hands it to the feed.
 */
#include "twin/feed_port.h"

#include "sources/pin_format.h"

#include <cstring>

CFeedPort::CFeedPort(corva_feed* pFeed, LONG nWidth, LONG nHeight, double fps, DWORD nSelector,
                     const std::string& strPlayFile)
    : m_pFeed(pFeed),
      m_nIntervalUs(static_cast<LONG>(1e6 / fps + 0.5)),
      m_nSelector(nSelector),
      m_strPlayFile(strPlayFile),
      m_dwStart(GetTickCount()) {
  // In 100 ns units, rounded to nearest: 30 fps gives 333333, against 33333 in the microsecond
  // field.
  const REFERENCE_TIME interval = static_cast<REFERENCE_TIME>(1e7 / fps + 0.5);
  // On failure m_cbFrame stays 0, so Valid() is false and Send drops every frame.
  if (SUCCEEDED(MakeVideoType(MEDIASUBTYPE_NV12, nWidth, nHeight, interval, &m_mt)))
    m_cbFrame = VideoFrameBytes(m_mt);
}

// Milliseconds times 10000 give 100 ns units; 250 ms becomes 2500000.
HRESULT CFeedPort::StreamTime(CRefTime& rtStream) {
  // The stream runs from the start of the program.
  rtStream = CRefTime(static_cast<REFERENCE_TIME>(GetTickCount() - m_dwStart) * 10000);
  return S_OK;
}

HRESULT CFeedPort::Send(const BYTE* pBits, DWORD cbBits) {
  if (!pBits || !m_cbFrame) return S_FALSE;
  // Also guards m_Padded, which must stay unchanged until the feed call returns.
  CAutoLock lock(&m_csSend);
  if (cbBits != m_cbFrame) {
    // A shorter frame is padded with zeros, a longer one cut, as the pin does.
    m_Padded.assign(m_cbFrame, 0);
    memcpy(m_Padded.data(), pBits, cbBits < m_cbFrame ? cbBits : m_cbFrame);
    pBits = m_Padded.data();
  }
  // S_FALSE still passes SUCCEEDED(), so a refused frame shows only in the count.
  if (corva_feed_send(m_pFeed, pBits, m_cbFrame, -1) != CORVA_FEED_OK) return S_FALSE;
  InterlockedIncrement(&m_nSent);
  return S_OK;
}

HRESULT CFeedPort::AddFrame(const VIDEOHDR* pHdr) {
  if (!pHdr) return E_POINTER;
  return Send(pHdr->lpData, pHdr->dwBytesUsed);
}

HRESULT CFeedPort::AddSample(IMediaSample*, const BYTE* pBits, DWORD cbBits) {
  return Send(pBits, cbBits);
}
