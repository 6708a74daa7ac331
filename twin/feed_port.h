#pragma once
// A pin's port whose frames go into a feed instead of a frame queue: a frame source of the
// camera (the screen, a file) run outside any filter graph, so that a reader of the feed in
// another process (the Media Foundation twin of the camera, in the platform's camera
// service) shows what the DirectShow camera would show. The frames are NV12 of the feed's
// size, top-down, as the feed takes them.

#include "dshow/mediatype.h"
#include "dshow/sync.h"
#include "feed/corva_feed.h"
#include "sources/pin_port.h"

#include <string>
#include <vector>

class CFeedPort : public IPinPort {
 public:
  // The feed must be open for width x height NV12 at fps frames a second.
  CFeedPort(corva_feed* pFeed, LONG nWidth, LONG nHeight, double fps, DWORD nSelector,
            const std::string& strPlayFile);
  bool Valid() const { return m_cbFrame != 0; }
  DWORD FramesSent() const {
    return static_cast<DWORD>(InterlockedCompareExchange(&m_nSent, 0, 0));
  }

  CCritSec& SourceLock() override { return m_csSource; }
  const CMediaType& MediaType() const override { return m_mt; }
  LONG FrameInterval() const override { return m_nIntervalUs; }
  LONG BufferCount() const override { return 4; }
  DWORD SourceSelector() const override { return m_nSelector; }
  HRESULT StreamTime(CRefTime& rtStream) override;
  HRESULT AddFrame(const VIDEOHDR* pHdr) override;
  HRESULT AddSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits) override;
  const char* PlayFile() const override { return m_strPlayFile.c_str(); }
  const char* FileNotFoundPicture() const override { return nullptr; }
  const char* FileErrorPicture() const override { return nullptr; }
  const char* BackgroundPicture() const override { return nullptr; }
  // A film's sound stays off: the twin shows pictures only.
  BOOL SoundOn() const override { return FALSE; }

 private:
  HRESULT Send(const BYTE* pBits, DWORD cbBits);

  CCritSec m_csSource;
  CCritSec m_csSend;  // one sender at a time
  corva_feed* m_pFeed;
  CMediaType m_mt;
  DWORD m_cbFrame = 0;
  LONG m_nIntervalUs;
  DWORD m_nSelector;
  std::string m_strPlayFile;
  std::vector<BYTE> m_Padded;
  DWORD m_dwStart;
  mutable LONG m_nSent = 0;
};
