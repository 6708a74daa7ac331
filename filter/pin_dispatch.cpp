// The pin's mailbox dispatcher: each command taken from the mailbox is carried out on the
// worker thread.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/feed_ring.h"
#include "filter/ansi_text.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

#include <cstring>
#include <memory>

namespace {

struct MessageDeleter {
  void operator()(corva::CTRLMSG* pMsg) const { CControlChannel::FreeMessage(pMsg); }
};
using MessagePtr = std::unique_ptr<corva::CTRLMSG, MessageDeleter>;

// The worker thread, the only one that replaces the source, dispatches the messages;
// m_csSource keeps the source's calls apart from the test and application threads that
// look at it. A source without a play position answers E_NOTIMPL to the position calls,
// and a message about the position then changes nothing.

// Plays a path of at most 255 bytes (empty: the module's start-up picture).
HRESULT ShowFile(CVidStream& pin, const char* path, size_t len) {
  {
    CAutoLock lock(&pin.m_csSource);
    static_assert(sizeof(pin.m_szPlayFile) == corva::kMaxPathBytes + 1, "play file buffer");
    memset(pin.m_szPlayFile, 0, sizeof(pin.m_szPlayFile));
    memcpy(pin.m_szPlayFile, path, len);
  }
  pin.SwitchSource(corva::SOURCE_FILE);
  pin.PostNotify(corva::NOTIFY_POSITION);
  return S_OK;
}

// The background picture: the user's idle picture, else the installation's.
HRESULT PlayFile(CVidStream& pin, const corva::ControlCommand& cmd) {
  if (cmd.pathLength != 0) {
    pin.m_bIdle = FALSE;
    return ShowFile(pin, cmd.path, cmd.pathLength);
  }
  const char* path = pin.m_szIdlePicture[0] ? pin.m_szIdlePicture : pin.m_pszBackground;
  if (!path) path = "";
  pin.m_bIdle = TRUE;
  return ShowFile(pin, path, ClampedPath(path));
}

// The user's idle picture replaces the picture on show while the camera is idle.
HRESULT SetPicture(CVidStream& pin, const corva::ControlCommand& cmd) {
  memset(pin.m_szIdlePicture, 0, sizeof(pin.m_szIdlePicture));
  memcpy(pin.m_szIdlePicture, cmd.path, cmd.pathLength);
  if (!pin.m_bIdle || pin.m_nSource != corva::SOURCE_FILE) return S_OK;
  const char* path = pin.m_szIdlePicture;
  if (!path[0]) path = pin.m_pszStartup ? pin.m_pszStartup : "";
  if (strcmp(path, pin.m_szPlayFile) == 0) return S_OK;
  return ShowFile(pin, path, ClampedPath(path));
}

// The screen messages select the screen source (a new one each time) and then its area.
void ShowScreen(CVidStream& pin, int nFitMode, BOOL bFollowCursor, HWND hWnd, const RECT* prcArea) {
  const bool hasArea = prcArea != nullptr;
  const RECT area = hasArea ? *prcArea : RECT{};
  pin.SwitchSource(corva::SOURCE_SCREEN, [=](CStreamImp* source) {
    source->SetArea(nFitMode, bFollowCursor, hWnd, hasArea ? &area : nullptr);
  });
}

// The messages that choose what is shown. They go ahead of a switch still on its way (and
// supersede it); every other message waits until the source chosen last is shown, so that
// it applies to that source, as it would have had the switch been made at once.
bool ChoosesSource(uint32_t type) {
  switch (type) {
    case corva::CTRL_SELECT_SOURCE:
    case corva::CTRL_PLAY_FILE:
    case corva::CTRL_SCREEN_CURSOR:
    case corva::CTRL_SCREEN_WINDOW:
    case corva::CTRL_SCREEN_RECT:
    case corva::CTRL_SELECT_FEED:
      return true;
    default:
      return false;
  }
}

// The frames another program sends under a name; "" is the default feed. A name that could
// not name a feed changes nothing.
HRESULT ShowFeed(CVidStream& pin, const corva::ControlCommand& cmd) {
  const char* name = cmd.pathLength ? cmd.path : corva::kFeedDefaultName;
  if (!corva::IsValidFeedName(name)) return E_INVALIDARG;
  static_assert(sizeof(pin.m_szFeedName) == corva::kFeedMaxNameBytes + 1, "feed name buffer");
  {
    CAutoLock lock(&pin.m_csSource);
    memset(pin.m_szFeedName, 0, sizeof(pin.m_szFeedName));
    memcpy(pin.m_szFeedName, name, strlen(name));
  }
  pin.m_bIdle = FALSE;
  pin.SwitchSource(corva::SOURCE_FEED);
  return S_OK;
}

HRESULT Dispatch(CVidStream& pin, const corva::ControlCommand& cmd) {
  switch (cmd.type) {
    case corva::CTRL_SELECT_FEED:
      return ShowFeed(pin, cmd);
    case corva::CTRL_SELECT_SOURCE:
      pin.m_bIdle = FALSE;
      pin.SwitchSource(cmd.selector);
      return S_OK;
    case corva::CTRL_SET_REPEAT:
      pin.m_bRepeat = cmd.setting != 0;
      pin.m_bStateDirty = TRUE;
      return S_OK;
    case corva::CTRL_SET_SOUND: {
      const BOOL on = cmd.setting != 0;
      if (on == pin.m_bSound) return S_OK;
      pin.m_bSound = on;
      pin.m_bStateDirty = TRUE;
      // A film that plays changes its graph at once; the pin repeats its last frame meanwhile.
      CAutoLock lock(&pin.m_csSource);
      if (pin.m_pSource) pin.m_pSource->SetSound(on);
      return S_OK;
    }
    case corva::CTRL_SET_PICTURE:
      return SetPicture(pin, cmd);
    case corva::CTRL_SET_FILE_FIT: {
      static_assert(corva::FILE_FIT_STRETCH == kFileFitStretch &&
                        corva::FILE_FIT_BARS == kFileFitBars &&
                        corva::FILE_FIT_FILL == kFileFitFill,
                    "the renderer's fits are the protocol's");
      // An unknown fit is the default, as the renderer would take it.
      CAutoLock lock(&pin.m_csSource);
      pin.m_nFileFit = cmd.setting <= corva::FILE_FIT_FILL ? cmd.setting : corva::FILE_FIT_STRETCH;
      pin.m_bMirror = cmd.mirror != 0;
      if (pin.m_pSource) pin.m_pSource->SetFileFit(pin.m_nFileFit, pin.m_bMirror);
      pin.m_bStateDirty = TRUE;
      return S_OK;
    }
    case corva::CTRL_PLAY_FILE:
      return PlayFile(pin, cmd);
    case corva::CTRL_SET_RATE: {
      CAutoLock lock(&pin.m_csSource);
      const HRESULT hr = pin.m_pSource ? pin.m_pSource->SetRate(cmd.rate) : E_NOTIMPL;
      return hr == E_NOTIMPL ? S_OK : hr;
    }
    case corva::CTRL_SEEK: {
      CAutoLock lock(&pin.m_csSource);
      const REFERENCE_TIME pos = corva::SeekPosition(cmd);
      CStreamImp::Showing showing;
      if (pin.m_pSource) pin.m_pSource->Describe(&showing);
      const bool ended = showing.ended;
      const HRESULT hr = pin.m_pSource ? pin.m_pSource->SetPosition(pos) : E_NOTIMPL;
      if (hr == E_NOTIMPL) return S_OK;
      pin.m_rtSyncPos = pos;
      // A file that played to its end is held rewound; a seek starts it again, so that a
      // control program loops a file by seeking it back to its start when it ends.
      if (ended && pin.m_nRunState == State_Running) pin.m_pSource->Run();
      pin.m_bStateDirty = TRUE;
      return hr;
    }
    case corva::CTRL_PAUSE:
      if (pin.m_pSource) pin.m_pSource->Pause();
      pin.m_bStateDirty = TRUE;
      return S_OK;
    case corva::CTRL_STOP:
      if (pin.m_pSource) pin.m_pSource->Stop();
      pin.m_bStateDirty = TRUE;
      pin.PostNotify(corva::NOTIFY_POSITION);
      return S_OK;
    case corva::CTRL_SCREEN_CURSOR:
      pin.m_bIdle = FALSE;
      ShowScreen(pin, kFitCopy, TRUE, nullptr, nullptr);
      return S_OK;
    case corva::CTRL_SCREEN_WINDOW:
      pin.m_bIdle = FALSE;
      // The handle travels as its 32-bit value, which is all of a window handle's meaning
      // in either bitness; a 64-bit process sign-extends it.
      ShowScreen(pin, static_cast<int>(cmd.fit), FALSE,
                 reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<int32_t>(cmd.window))),
                 nullptr);
      return S_OK;
    case corva::CTRL_SCREEN_RECT: {
      pin.m_bIdle = FALSE;
      const RECT area = {cmd.rect.left, cmd.rect.top, cmd.rect.right, cmd.rect.bottom};
      ShowScreen(pin, static_cast<int>(cmd.fit), FALSE, nullptr, &area);
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

}  // namespace

HRESULT CVidStream::ProcessControl() {
  try {
    m_Channel.Flush();
    // While a switch is on its way, only a message that chooses a source again is taken; any
    // other waits in the mailbox, where the control program sees that it is not carried out
    // yet.
    if (!SwitchSettled() && GetTickCount() - m_dwSwitchAskedAt < kHoldMs &&
        !ChoosesSource(m_Channel.Waiting()))
      return S_OK;
    corva::CTRLMSG* pReceived = nullptr;
    if (!m_Channel.Receive(&pReceived)) return S_OK;
    const MessagePtr msg(pReceived);
    // Every command taken is answered by a report, whatever becomes of it. A source chosen
    // is answered once it shows (or what shows instead): until then the reports tell the
    // command before the switch, so that a script that waits learns what the switch became.
    const BOOL plannedBefore = m_bPlanned;
    const DWORD previous = m_dwTakenStamp;
    m_dwTakenStamp = msg->dwTime;
    m_bStateDirty = TRUE;
    // A message too short for its type's payload is refused whole: nothing past its cbSize
    // is read, and no field of it is guessed.
    corva::ControlCommand cmd;
    if (corva::DecodeCommand(msg.get(), msg->cbSize, &cmd, IsLeadByte) != corva::DecodeStatus::kOk)
      return E_INVALIDARG;
    const HRESULT hr = Dispatch(*this, cmd);
    if (m_bPlanned && !plannedBefore) m_dwStampBeforeSwitch = previous;
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}
