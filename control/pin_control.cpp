// The capture pin's side of the control protocol: the install directory and its pictures,
// the start of the control program, the notifications and the dispatcher.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/install_names.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"

#include <shellapi.h>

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

HRESULT PlayFile(CVidStream& pin, const corva::ControlCommand& cmd) {
  const char* path = cmd.path;
  size_t len = cmd.pathLength;
  if (len == 0) {
    path = pin.m_pszBackground ? pin.m_pszBackground : "";
    len = corva::ClampText(path, strlen(path), corva::kMaxPathBytes, IsLeadByte);
  }
  {
    CAutoLock lock(&pin.m_csSource);
    static_assert(sizeof(pin.m_szPlayFile) == corva::kMaxPathBytes + 1, "play file buffer");
    memset(pin.m_szPlayFile, 0, sizeof(pin.m_szPlayFile));
    memcpy(pin.m_szPlayFile, path, len);
  }
  pin.SwitchSource(corva::SOURCE_FILE);
  {
    CAutoLock lock(&pin.m_csSource);
    pin.m_rtSyncPos = 0;
    LONGLONG duration = 0;
    if (pin.m_pSource) pin.m_pSource->GetDuration(&duration);
    pin.m_rtDuration = duration;
  }
  pin.PostNotify(corva::NOTIFY_POSITION);
  return S_OK;
}

// The screen messages select the screen source (a new one each time) and then its area.
void ShowScreen(CVidStream& pin, int nFitMode, BOOL bFollowCursor, HWND hWnd, const RECT* prcArea) {
  pin.SwitchSource(corva::SOURCE_SCREEN);
  if (pin.m_pSource) pin.m_pSource->SetArea(nFitMode, bFollowCursor, hWnd, prcArea);
}

HRESULT Dispatch(CVidStream& pin, const corva::ControlCommand& cmd) {
  switch (cmd.type) {
    case corva::CTRL_SELECT_SOURCE:
      pin.SwitchSource(cmd.selector);
      return S_OK;
    case corva::CTRL_PLAY_FILE:
      return PlayFile(pin, cmd);
    case corva::CTRL_SET_RATE: {
      CAutoLock lock(&pin.m_csSource);
      const HRESULT hr = pin.m_pSource ? pin.m_pSource->SetRate(cmd.rate) : E_NOTIMPL;
      return hr == E_NOTIMPL ? S_OK : hr;
    }
    case corva::CTRL_SEEK: {
      CAutoLock lock(&pin.m_csSource);
      const REFERENCE_TIME pos = static_cast<REFERENCE_TIME>(cmd.seconds) * 10000000;
      const HRESULT hr = pin.m_pSource ? pin.m_pSource->SetPosition(pos) : E_NOTIMPL;
      if (hr == E_NOTIMPL) return S_OK;
      pin.m_rtSyncPos = pos;
      return hr;
    }
    case corva::CTRL_PAUSE:
      if (pin.m_pSource) pin.m_pSource->Pause();
      return S_OK;
    case corva::CTRL_STOP:
      if (pin.m_pSource) pin.m_pSource->Stop();
      pin.PostNotify(corva::NOTIFY_POSITION);
      return S_OK;
    case corva::CTRL_SCREEN_CURSOR:
      ShowScreen(pin, kFitCopy, TRUE, nullptr, nullptr);
      return S_OK;
    case corva::CTRL_SCREEN_WINDOW:
      // The handle travels as its 32-bit value, which is all of a window handle's meaning
      // in either bitness; a 64-bit process sign-extends it.
      ShowScreen(pin, static_cast<int>(cmd.fit), FALSE,
                 reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<int32_t>(cmd.window))),
                 nullptr);
      return S_OK;
    case corva::CTRL_SCREEN_RECT: {
      const RECT area = {cmd.rect.left, cmd.rect.top, cmd.rect.right, cmd.rect.bottom};
      ShowScreen(pin, static_cast<int>(cmd.fit), FALSE, nullptr, &area);
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

}  // namespace

void CVidStream::ReadInstallDirectory() {
  m_szPlayFile[0] = '\0';
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, &key) != ERROR_SUCCESS) return;
  char dir[sizeof(m_szPlayFile)] = {};
  DWORD type = 0, cb = sizeof(dir) - 1;
  const LONG rc =
      RegQueryValueExA(key, corva::kRegInstall, nullptr, &type, reinterpret_cast<BYTE*>(dir), &cb);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !dir[0]) return;
  dir[sizeof(dir) - 1] = '\0';
  if (!EndsWithBackslash(dir)) strncat(dir, "\\", sizeof(dir) - 1 - strlen(dir));
  // The start-up picture's path must fit the play file, or the pin would play a cut path.
  if (strlen(dir) + strlen(corva::kStartupPicture) >= sizeof(m_szPlayFile)) return;
  strcpy(m_szPlayFile, dir);
  m_pszFileError = JoinPath(dir, corva::kFileErrorPicture);
  m_pszFileNotFound = JoinPath(dir, corva::kFileNotFoundPicture);
  m_pszBackground = JoinPath(dir, corva::kBackgroundPicture);
}

// Only the program inside the install directory is started, by its full path: a bare name
// would be looked up in the host application's directories, where anybody may plant one.
void CVidStream::LaunchControlProgram() {
  const int slot = ControlSlot();
  if (g_launchRecord != 0 || slot <= 0 || !m_szPlayFile[0]) return;
  char* program = JoinPath(m_szPlayFile, corva::kControlProgram);
  if (!program) return;
  char args[16];
  snprintf(args, sizeof(args), "%d", slot);
  g_launchRecord = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", program, args, m_szPlayFile, SW_SHOW));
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
    case corva::NOTIFY_COMPLETE:
      m_Channel.Post(
          CControlChannel::AllocMessage(corva::NOTIFY_COMPLETE, corva::kNotifyCompleteSize));
      m_rtSyncPos = m_rtDuration;
      return S_OK;
    case corva::NOTIFY_POSITION: {
      if (m_nSource != corva::SOURCE_FILE) return S_OK;
      CAutoLock lock(&m_csSource);
      LONGLONG pos = 0;
      const HRESULT hr = m_pSource ? m_pSource->GetPosition(&pos) : E_NOTIMPL;
      if (hr == E_NOTIMPL) return S_OK;
      if (FAILED(hr)) return hr;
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
    corva::CTRLMSG* pReceived = nullptr;
    if (!m_Channel.Receive(&pReceived)) return S_OK;
    const MessagePtr msg(pReceived);
    // A message too short for its type's payload is refused whole: nothing past its cbSize
    // is read, and no field of it is guessed.
    corva::ControlCommand cmd;
    if (corva::DecodeCommand(msg.get(), msg->cbSize, &cmd, IsLeadByte) != corva::DecodeStatus::kOk)
      return E_INVALIDARG;
    return Dispatch(*this, cmd);
  } catch (...) {
    return E_UNEXPECTED;
  }
}
