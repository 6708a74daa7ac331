// The pin's mailbox dispatcher: each command taken from the mailbox is carried out on the
// worker thread, the only one that replaces the source while the stream runs; m_csSource
// keeps the source's calls apart from the test and application threads that look at it. A
// source without a play position answers E_NOTIMPL to the position calls, and a message
// about the position then changes nothing.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/feed_ring.h"
#include "dshow/trace.h"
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

// A message that chooses what is shown goes ahead of a switch still on its way (and
// supersedes it); every other message waits until the source chosen last is shown, so that
// it applies to that source, as it would have had the switch been made at once.
bool ChoosesSource(uint32_t type) {
  const corva::CommandKind* kind = corva::FindCommandKind(type);
  return kind && kind->choosesSource;
}

// Whether each command of the catalogue has a row, and each row a command of the catalogue.
template <typename Row, size_t N>
constexpr bool EveryCommandHasOne(const Row (&rows)[N]) {
  for (const corva::CommandKind& kind : corva::kCommandKinds) {
    bool found = false;
    for (const Row& row : rows) found = found || row.type == kind.type;
    if (!found) return false;
  }
  for (const Row& row : rows)
    if (!corva::FindCommandKind(row.type)) return false;
  return N == corva::kCommandKindCount;
}

}  // namespace

HRESULT CVidStream::ShowFile(const char* pszPath, size_t cbPath) {
  {
    CAutoLock lock(&m_csSource);
    static_assert(sizeof(m_szPlayFile) == corva::kMaxPathBytes + 1, "play file buffer");
    memset(m_szPlayFile, 0, sizeof(m_szPlayFile));
    memcpy(m_szPlayFile, pszPath, cbPath);
  }
  SwitchSource(corva::SOURCE_FILE);
  PostNotify(corva::NOTIFY_POSITION);
  return S_OK;
}

void CVidStream::ShowScreen(int nFitMode, BOOL bFollowCursor, HWND hWnd, const RECT* prcArea) {
  const bool hasArea = prcArea != nullptr;
  const RECT area = hasArea ? *prcArea : RECT{};
  SwitchSource(corva::SOURCE_SCREEN, [=](CStreamImp* source) {
    source->SetArea(nFitMode, bFollowCursor, hWnd, hasArea ? &area : nullptr);
  });
}

// The frames another program sends under a name; "" is the default feed. A name that could
// not name a feed changes nothing.
HRESULT CVidStream::OnSelectFeed(const corva::ControlCommand& cmd) {
  if (!SetFeedName(cmd.pathLength ? cmd.path : corva::kFeedDefaultName)) return E_INVALIDARG;
  m_bIdle = FALSE;
  SwitchSource(corva::SOURCE_FEED);
  return S_OK;
}

HRESULT CVidStream::OnSelectSource(const corva::ControlCommand& cmd) {
  m_bIdle = FALSE;
  SwitchSource(cmd.selector);
  return S_OK;
}

HRESULT CVidStream::OnSetRepeat(const corva::ControlCommand& cmd) {
  m_bRepeat = cmd.setting != 0;
  m_Worker.bStateDirty = TRUE;
  return S_OK;
}

HRESULT CVidStream::OnSetSound(const corva::ControlCommand& cmd) {
  const BOOL on = cmd.setting != 0;
  if (on == m_bSound) return S_OK;
  m_bSound = on;
  m_Worker.bStateDirty = TRUE;
  // A film that plays changes its graph at once; the pin repeats its last frame meanwhile.
  CAutoLock lock(&m_csSource);
  if (Source()) Source()->SetSound(on);
  return S_OK;
}

// The user's idle picture replaces the picture on show while the camera is idle.
HRESULT CVidStream::OnSetPicture(const corva::ControlCommand& cmd) {
  memset(m_szIdlePicture, 0, sizeof(m_szIdlePicture));
  memcpy(m_szIdlePicture, cmd.path, cmd.pathLength);
  if (!m_bIdle || m_nSource != corva::SOURCE_FILE) return S_OK;
  const char* path = m_szIdlePicture;
  if (!path[0]) path = m_pszStartup ? m_pszStartup : "";
  if (strcmp(path, m_szPlayFile) == 0) return S_OK;
  return ShowFile(path, ClampedPath(path));
}

HRESULT CVidStream::OnSetFileFit(const corva::ControlCommand& cmd) {
  static_assert(corva::FILE_FIT_STRETCH == kFileFitStretch &&
                    corva::FILE_FIT_BARS == kFileFitBars && corva::FILE_FIT_FILL == kFileFitFill,
                "the renderer's fits are the protocol's");
  // An unknown fit is the default, as the renderer would take it.
  CAutoLock lock(&m_csSource);
  m_nFileFit = cmd.setting <= corva::FILE_FIT_FILL ? cmd.setting : corva::FILE_FIT_STRETCH;
  m_bMirror = cmd.mirror != 0;
  if (Source()) Source()->SetFileFit(m_nFileFit, m_bMirror);
  m_Worker.bStateDirty = TRUE;
  return S_OK;
}

// A path plays; none plays the background picture: the user's idle picture, else the
// installation's.
HRESULT CVidStream::OnPlayFile(const corva::ControlCommand& cmd) {
  if (cmd.pathLength != 0) {
    m_bIdle = FALSE;
    return ShowFile(cmd.path, cmd.pathLength);
  }
  const char* path = m_szIdlePicture[0] ? m_szIdlePicture : m_pszBackground;
  if (!path) path = "";
  m_bIdle = TRUE;
  return ShowFile(path, ClampedPath(path));
}

HRESULT CVidStream::OnSetRate(const corva::ControlCommand& cmd) {
  CAutoLock lock(&m_csSource);
  const HRESULT hr = Source() ? Source()->SetRate(cmd.rate) : E_NOTIMPL;
  return hr == E_NOTIMPL ? S_OK : hr;
}

HRESULT CVidStream::OnSeek(const corva::ControlCommand& cmd) {
  CAutoLock lock(&m_csSource);
  const REFERENCE_TIME pos = corva::SeekPosition(cmd);
  CStreamImp::Showing showing;
  if (Source()) Source()->Describe(&showing);
  const bool ended = showing.ended;
  const HRESULT hr = Source() ? Source()->SetPosition(pos) : E_NOTIMPL;
  if (hr == E_NOTIMPL) return S_OK;
  m_rtSyncPos = pos;
  // A file that played to its end is held rewound; a seek starts it again, so that a
  // control program loops a file by seeking it back to its start when it ends.
  if (ended && m_Worker.nRunState == State_Running) Source()->Run();
  m_Worker.bStateDirty = TRUE;
  return hr;
}

HRESULT CVidStream::OnPause(const corva::ControlCommand&) {
  {
    CAutoLock lock(&m_csSource);
    if (Source()) Source()->Pause();
  }
  m_Worker.bStateDirty = TRUE;
  return S_OK;
}

HRESULT CVidStream::OnStop(const corva::ControlCommand&) {
  {
    CAutoLock lock(&m_csSource);
    if (Source()) Source()->Stop();
  }
  m_Worker.bStateDirty = TRUE;
  PostNotify(corva::NOTIFY_POSITION);
  return S_OK;
}

HRESULT CVidStream::OnScreenCursor(const corva::ControlCommand&) {
  m_bIdle = FALSE;
  ShowScreen(kFitCopy, TRUE, nullptr, nullptr);
  return S_OK;
}

HRESULT CVidStream::OnScreenWindow(const corva::ControlCommand& cmd) {
  m_bIdle = FALSE;
  // The handle travels as its 32-bit value, which is all of a window handle's meaning in
  // either bitness; a 64-bit process sign-extends it.
  ShowScreen(static_cast<int>(cmd.fit), FALSE,
             reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<int32_t>(cmd.window))),
             nullptr);
  return S_OK;
}

HRESULT CVidStream::OnScreenRect(const corva::ControlCommand& cmd) {
  m_bIdle = FALSE;
  const RECT area = {cmd.rect.left, cmd.rect.top, cmd.rect.right, cmd.rect.bottom};
  ShowScreen(static_cast<int>(cmd.fit), FALSE, nullptr, &area);
  return S_OK;
}

// The pin's handler of each command of the catalogue (corva::kCommandKinds).
constexpr CVidStream::CommandHandler CVidStream::kHandlers[] = {
    {corva::CTRL_SELECT_FEED, &CVidStream::OnSelectFeed},
    {corva::CTRL_SELECT_SOURCE, &CVidStream::OnSelectSource},
    {corva::CTRL_SET_REPEAT, &CVidStream::OnSetRepeat},
    {corva::CTRL_SET_SOUND, &CVidStream::OnSetSound},
    {corva::CTRL_SET_PICTURE, &CVidStream::OnSetPicture},
    {corva::CTRL_SET_FILE_FIT, &CVidStream::OnSetFileFit},
    {corva::CTRL_PLAY_FILE, &CVidStream::OnPlayFile},
    {corva::CTRL_SET_RATE, &CVidStream::OnSetRate},
    {corva::CTRL_SEEK, &CVidStream::OnSeek},
    {corva::CTRL_PAUSE, &CVidStream::OnPause},
    {corva::CTRL_STOP, &CVidStream::OnStop},
    {corva::CTRL_SCREEN_CURSOR, &CVidStream::OnScreenCursor},
    {corva::CTRL_SCREEN_WINDOW, &CVidStream::OnScreenWindow},
    {corva::CTRL_SCREEN_RECT, &CVidStream::OnScreenRect},
};

const CVidStream::CommandHandler* CVidStream::FindHandler(uint32_t type) {
  static_assert(EveryCommandHasOne(kHandlers), "a command of the catalogue without a handler");
  for (const CommandHandler& h : kHandlers)
    if (h.type == type) return &h;
  return nullptr;
}

bool CVidStream::HandlesCommand(uint32_t type) { return FindHandler(type) != nullptr; }

HRESULT CVidStream::Dispatch(const corva::ControlCommand& cmd) {
  const CommandHandler* handler = FindHandler(cmd.type);
  return handler ? (this->*handler->handle)(cmd) : E_INVALIDARG;
}

HRESULT CVidStream::ProcessControl() {
  try {
    m_Channel.Flush();
    // While a switch is on its way, only a message that chooses a source again is taken; any
    // other waits in the mailbox, where the control program sees that it is not carried out
    // yet.
    if (!SwitchSettled() && GetTickCount() - m_Worker.dwSwitchAskedAt < kHoldMs &&
        !ChoosesSource(m_Channel.Waiting()))
      return S_OK;
    corva::CTRLMSG* pReceived = nullptr;
    if (!m_Channel.Receive(&pReceived)) return S_OK;
    const MessagePtr msg(pReceived);
    // Every command taken is answered by a report, whatever becomes of it. A source chosen
    // is answered once it shows (or what shows instead): until then the reports tell the
    // command before the switch, so that a script that waits learns what the switch became.
    const BOOL plannedBefore = m_Worker.bPlanned;
    const DWORD previous = m_Worker.dwTakenStamp;
    m_Worker.dwTakenStamp = msg->dwTime;
    m_Worker.bStateDirty = TRUE;
    // A message too short for its type's payload is refused whole: nothing past its cbSize
    // is read, and no field of it is guessed.
    corva::ControlCommand cmd;
    if (corva::DecodeCommand(msg.get(), msg->cbSize, &cmd, IsLeadByte) != corva::DecodeStatus::kOk)
      return E_INVALIDARG;
    const HRESULT hr = Dispatch(cmd);
    if (m_Worker.bPlanned && !plannedBefore) m_Worker.dwStampBeforeSwitch = previous;
    return hr;
  } catch (...) {
    // The message is gone; the report that follows tells the control program it was taken.
    ModuleTrace("FAILED(hr=0x%x) in a command of the mailbox\n", E_UNEXPECTED);
    return E_UNEXPECTED;
  }
}
