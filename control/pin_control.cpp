// The capture pin's side of the control protocol: the install directory and its pictures,
// the start of the control program, the notifications and the dispatcher.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/feed_ring.h"
#include "control/codec/install_names.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The control program is started at most once per process, by the first pin.
INT_PTR g_launchRecord = 0;

char* JoinPath(const char* dir, const char* name) {
  const size_t n = strlen(dir) + strlen(name) + 1;
  char* s = new (std::nothrow) char[n];
  if (s) snprintf(s, n, "%s%s", dir, name);
  return s;
}

// True when the text ends with a backslash character (not the trail byte of a DBCS pair).
bool EndsWithBackslash(const char* s) {
  const char* last = nullptr;
  for (const char* p = s; *p; p = CharNextA(p)) last = p;
  return last && *last == '\\';
}

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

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

size_t Clamped(const char* path) {
  return corva::ClampText(path, strlen(path), corva::kMaxPathBytes, IsLeadByte);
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
  return ShowFile(pin, path, Clamped(path));
}

// The user's idle picture replaces the picture on show while the camera is idle.
HRESULT SetPicture(CVidStream& pin, const corva::ControlCommand& cmd) {
  memset(pin.m_szIdlePicture, 0, sizeof(pin.m_szIdlePicture));
  memcpy(pin.m_szIdlePicture, cmd.path, cmd.pathLength);
  if (!pin.m_bIdle || pin.m_nSource != corva::SOURCE_FILE) return S_OK;
  const char* path = pin.m_szIdlePicture;
  if (!path[0]) path = pin.m_pszStartup ? pin.m_pszStartup : "";
  if (strcmp(path, pin.m_szPlayFile) == 0) return S_OK;
  return ShowFile(pin, path, Clamped(path));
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

namespace {

// The "Install" value in one registry view; false when that view has none.
bool ReadInstallValue(REGSAM view, char* dir, DWORD cbDir) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, KEY_QUERY_VALUE | view, &key) !=
      ERROR_SUCCESS)
    return false;
  memset(dir, 0, cbDir);
  DWORD type = 0, cb = cbDir - 1;
  const LONG rc =
      RegQueryValueExA(key, corva::kRegInstall, nullptr, &type, reinterpret_cast<BYTE*>(dir), &cb);
  RegCloseKey(key);
  dir[cbDir - 1] = '\0';
  return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && dir[0];
}

}  // namespace

// Both bitnesses install into one directory, but a value written by a program of the
// other bitness lies only in that bitness's view of the registry: the own view first,
// then the other.
void CVidStream::ReadInstallDirectory() {
  m_szPlayFile[0] = '\0';
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, &key) == ERROR_SUCCESS)
    RegCloseKey(key);
  char dir[sizeof(m_szPlayFile)] = {};
  const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  if (!ReadInstallValue(0, dir, sizeof(dir)) && !ReadInstallValue(other, dir, sizeof(dir))) return;
  if (!EndsWithBackslash(dir)) strncat(dir, "\\", sizeof(dir) - 1 - strlen(dir));
  // The start-up picture's path must fit the play file, or the pin would play a cut path.
  if (strlen(dir) + strlen(corva::kStartupPicture) >= sizeof(m_szPlayFile)) return;
  strcpy(m_szPlayFile, dir);
  m_pszFileError = JoinPath(dir, corva::kFileErrorPicture);
  m_pszFileNotFound = JoinPath(dir, corva::kFileNotFoundPicture);
  m_pszBackground = JoinPath(dir, corva::kBackgroundPicture);
  m_pszStartup = JoinPath(dir, corva::kStartupPicture);
}

// Only the program inside the install directory is started, by its full path: a bare name
// would be looked up in the host application's directories, where anybody may plant one.
// It inherits none of the host's handles: a host whose output goes into a pipe would keep
// that pipe open for as long as the control program runs.
void CVidStream::LaunchControlProgram() {
  const int slot = ControlSlot();
  if (g_launchRecord != 0 || slot <= 0 || !m_szPlayFile[0]) return;
  char* program = JoinPath(m_szPlayFile, corva::kControlProgram);
  if (!program) return;
  const size_t cchCommand = strlen(program) + 32;
  char* command = new (std::nothrow) char[cchCommand];
  if (!command) {
    delete[] program;
    return;
  }
  snprintf(command, cchCommand, "\"%s\" %d", program, slot);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessA(program, command, nullptr, nullptr, FALSE,
                     DETACHED_PROCESS | CREATE_DEFAULT_ERROR_MODE, nullptr, m_szPlayFile, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    g_launchRecord = 1;
  } else {
    // Any answer counts as started, as the first pin's attempt is the process's only one.
    const DWORD error = GetLastError();
    g_launchRecord = error ? static_cast<INT_PTR>(error) : -1;
  }
  delete[] command;
  delete[] program;
}

void CVidStream::StorePlayFile() {
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, &key) != ERROR_SUCCESS) return;
  RegSetValueExA(key, corva::kRegPlayFile, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_szPlayFile),
                 static_cast<DWORD>(strlen(m_szPlayFile)));
  RegCloseKey(key);
}

int CVidStream::ControlSlot() const { return m_Channel.Slot(); }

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
      const HRESULT hr = m_pSource ? m_pSource->GetPosition(&pos) : E_NOTIMPL;
      if (hr == E_NOTIMPL) return S_OK;
      if (FAILED(hr)) return hr;
      // A file that played to its end is held rewound until it plays again; its position
      // stays the end that was reported, not the start where it waits.
      CStreamImp::Showing showing;
      m_pSource->Describe(&showing);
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

corva::StateReport CVidStream::BuildState() {
  corva::StateReport r;
  r.selector = m_nSource;
  r.pid = GetCurrentProcessId();
  r.flags = (m_bRepeat ? corva::STATE_FLAG_REPEAT : 0) | (m_bSound ? corva::STATE_FLAG_SOUND : 0) |
            (Streaming() ? corva::STATE_FLAG_STREAMING : 0) |
            (m_bMirror ? corva::STATE_FLAG_MIRROR : 0);
  r.fit = m_nFileFit;
  r.taken = m_bPlanned ? m_dwStampBeforeSwitch : m_dwTakenStamp;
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
  if (!m_pSource) return r;
  CStreamImp::Showing showing;
  m_pSource->Describe(&showing);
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
    if (FAILED(m_pSource->GetDuration(&duration))) duration = 0;
    if (FAILED(m_pSource->GetPosition(&position))) position = 0;
    r.source = showing.picture ? corva::STATE_SOURCE_PICTURE : corva::STATE_SOURCE_FILE;
    static_assert(CStreamImp::kNotFound == corva::STATE_FALLBACK_NOT_FOUND &&
                      CStreamImp::kCannotPlay == corva::STATE_FALLBACK_CANNOT_PLAY &&
                      CStreamImp::kNoDriver == corva::STATE_FALLBACK_NO_DRIVER,
                  "the reasons are those of the state report");
    r.fallback = showing.fallback;
    r.duration = duration;
    r.position = position;
    r.rate = showing.rate;
    const size_t len = Clamped(showing.path);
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
  const bool changed = !m_bStateSent || m_bStateDirty || !SameState(r, m_LastState);
  if (!bForce && !changed && !(playing && now - m_dwLastStateTick >= 1000)) return;
  corva::CTRLMSG* pMsg =
      CControlChannel::AllocMessage(corva::NOTIFY_STATE, corva::kNotifyStateSize);
  if (!pMsg) return;
  corva::EncodeNotifyState(r, pMsg, pMsg->cbSize, IsLeadByte);
  if (!m_Channel.Post(pMsg)) return;
  m_LastState = r;
  m_bStateSent = TRUE;
  m_bStateDirty = FALSE;
  m_dwLastStateTick = now;
}
