// The pin's reports to the control program: the notifications (host, end of file, play
// position) and the state report.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/feed_ring.h"
#include "filter/ansi_text.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

#include <cstring>

HRESULT CVidStream::PostNotify(DWORD nCode) {
  switch (nCode) {
    case corva::NOTIFY_HOST: {
      corva::CTRLMSG* pMsg =
          CControlChannel::AllocMessage(corva::NOTIFY_HOST, corva::kNotifyHostSize);
      if (!pMsg) return S_OK;
      char host[corva::kHostPathField] = {};
      GetModuleFileNameA(nullptr, host, corva::kMaxPathBytes);
      host[corva::kMaxPathBytes] = '\0';
      // Zeros after the path: no bytes of this process's memory go into the mailbox.
      corva::EncodeNotifyHost(host, pMsg, pMsg->cbSize, IsLeadByte);
      m_Channel.Post(pMsg);
      return S_OK;
    }
    case corva::NOTIFY_COMPLETE: {
      // The end position first: a control program that reacts to the notice finds it.
      {
        CAutoLock lock(&m_csSource);
        m_rtSyncPos = m_rtDuration;
      }
      m_Channel.Post(
          CControlChannel::AllocMessage(corva::NOTIFY_COMPLETE, corva::kNotifyCompleteSize));
      return S_OK;
    }
    case corva::NOTIFY_POSITION: {
      if (m_nSource != corva::SOURCE_FILE) return S_OK;
      CAutoLock lock(&m_csSource);
      LONGLONG pos = 0;
      const HRESULT hr = Source() ? Source()->GetPosition(&pos) : E_NOTIMPL;
      if (hr == E_NOTIMPL) return S_OK;
      if (FAILED(hr)) return hr;
      // A file that played to its end is held rewound until it plays again; its position
      // stays the end that was reported, not the start where it waits.
      CStreamImp::Showing showing;
      Source()->Describe(&showing);
      if (showing.ended && m_rtSyncPos == m_rtDuration) return hr;
      // m_rtSyncPos equal to m_rtDuration tells the worker loop that the end has been
      // reported. The last frames reach the end position before the loop sees the end, and
      // taking it over from them would keep the end from ever being reported: the end
      // position of a file with a length is left to the end report.
      if (m_rtDuration > 0 && pos == m_rtDuration && m_rtSyncPos != m_rtDuration) return hr;
      // Follow the position in steps of more than half a second, and its jumps.
      const LONGLONG delta = pos - m_rtSyncPos;
      if (delta > 5000000 || delta < -5000000 || m_rtSyncPos == 0) {
        m_rtSyncPos = pos;
        return S_OK;
      }
      return hr;
    }
    default:
      return S_FALSE;
  }
}

corva::StateReport CVidStream::BuildState() {
  corva::StateReport r;
  r.selector = m_nSource;
  r.pid = GetCurrentProcessId();
  r.flags = (m_bRepeat ? corva::STATE_FLAG_REPEAT : 0) | (m_bSound ? corva::STATE_FLAG_SOUND : 0) |
            (Streaming() ? corva::STATE_FLAG_STREAMING : 0) |
            (m_bMirror ? corva::STATE_FLAG_MIRROR : 0);
  r.fit = m_nFileFit;
  r.taken = m_Worker.bPlanned ? m_Worker.dwStampBeforeSwitch : m_Worker.dwTakenStamp;
  r.camera = Filter()->Camera();
  const BOOL stopped = FilterStopped();
  const BOOL paused = !stopped && !Streaming();
  CAutoLock lock(&m_csSource);
  // The type in force; a disconnected pin keeps the block of its last type, which no longer
  // tells anything.
  if (m_mt.IsValid() && *m_mt.FormatType() == FORMAT_VideoInfo &&
      m_mt.FormatLength() >= sizeof(VIDEOINFOHEADER) && m_mt.Format()) {
    const BITMAPINFOHEADER& bih =
        reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format())->bmiHeader;
    r.width = bih.biWidth;
    r.height = bih.biHeight;
    r.fourcc = bih.biCompression;
    r.bits = bih.biBitCount;
  }
  r.interval = static_cast<uint32_t>(m_rtFrameTime);
  const FrameCounts counts = Counts();
  r.delivered = static_cast<uint32_t>(counts.nDelivered);
  r.dropped = static_cast<uint32_t>(counts.nDropped);
  r.play = stopped  ? corva::STATE_PLAY_STOPPED
           : paused ? corva::STATE_PLAY_PAUSED
                    : corva::STATE_PLAY_PLAYING;
  if (!Source()) return r;
  CStreamImp::Showing showing;
  Source()->Describe(&showing);
  if (showing.feed) {
    static_assert(CStreamImp::kFeedEnded == corva::STATE_FALLBACK_FEED_ENDED &&
                      CStreamImp::kFeedWaiting == corva::STATE_FALLBACK_FEED_WAITING,
                  "the feed's reasons are those of the state report");
    r.source = corva::STATE_SOURCE_FEED;
    r.fallback = showing.fallback;
    const size_t len = strnlen(showing.feed, corva::kFeedMaxNameBytes);
    memcpy(r.path, showing.feed, len);
    r.path[len] = '\0';
  } else if (showing.path) {
    LONGLONG duration = 0, position = 0;
    if (FAILED(Source()->GetDuration(&duration))) duration = 0;
    if (FAILED(Source()->GetPosition(&position))) position = 0;
    r.source = showing.picture ? corva::STATE_SOURCE_PICTURE : corva::STATE_SOURCE_FILE;
    static_assert(CStreamImp::kNotFound == corva::STATE_FALLBACK_NOT_FOUND &&
                      CStreamImp::kCannotPlay == corva::STATE_FALLBACK_CANNOT_PLAY &&
                      CStreamImp::kNoDriver == corva::STATE_FALLBACK_NO_DRIVER,
                  "the reasons are those of the state report");
    r.fallback = showing.fallback;
    r.duration = duration;
    r.position = position;
    r.rate = showing.rate;
    const size_t len = ClampedPath(showing.path);
    memcpy(r.path, showing.path, len);
    r.path[len] = '\0';
    if (!stopped && !paused && !showing.picture) {
      // A stopped film in a running graph is told from a stopped graph by the streaming flag.
      if (showing.ended)
        r.play = corva::STATE_PLAY_ENDED;
      else if (showing.stopped)
        r.play = corva::STATE_PLAY_STOPPED;
      else if (showing.paused)
        r.play = corva::STATE_PLAY_PAUSED;
    }
    // An ended film waits rewound, showing its last frame: it is at its end.
    if (showing.ended && duration > 0) r.position = duration;
  } else if (corva::IsCameraSelector(m_nSource)) {
    r.source = corva::STATE_SOURCE_CAMERA;
  } else if (m_nSource == corva::SOURCE_SCREEN) {
    r.source = corva::STATE_SOURCE_SCREEN;
  }
  return r;
}

namespace {

// The fields that change with every frame or tick, left out when looking for a change.
bool SameState(const corva::StateReport& a, const corva::StateReport& b) {
  return a.source == b.source && a.selector == b.selector && a.fallback == b.fallback &&
         a.play == b.play && a.flags == b.flags && a.duration == b.duration && a.rate == b.rate &&
         a.width == b.width && a.height == b.height && a.fourcc == b.fourcc && a.bits == b.bits &&
         a.interval == b.interval && a.fit == b.fit && a.taken == b.taken &&
         strcmp(a.path, b.path) == 0;
}

}  // namespace

// On every change, and about once a second while a file plays. At most one report waits in
// the channel's queue: a control program that never empties its mailbox costs no memory.
void CVidStream::ReportState(BOOL bForce) {
  // Looked at again once the queue has gone out; a change meanwhile is seen then.
  if (m_Channel.PendingCount() != 0) return;
  const corva::StateReport r = BuildState();
  const DWORD now = GetTickCount();
  const bool playing = r.source == corva::STATE_SOURCE_FILE && r.play == corva::STATE_PLAY_PLAYING;
  const bool changed =
      !m_Worker.bStateSent || m_Worker.bStateDirty || !SameState(r, m_Worker.lastState);
  if (!bForce && !changed && !(playing && now - m_Worker.dwLastStateTick >= 1000)) return;
  corva::CTRLMSG* pMsg =
      CControlChannel::AllocMessage(corva::NOTIFY_STATE, corva::kNotifyStateSize);
  if (!pMsg) return;
  corva::EncodeNotifyState(r, pMsg, pMsg->cbSize, IsLeadByte);
  if (!m_Channel.Post(pMsg)) return;
  m_Worker.lastState = r;
  m_Worker.bStateSent = TRUE;
  m_Worker.bStateDirty = FALSE;
  m_Worker.dwLastStateTick = now;
}
