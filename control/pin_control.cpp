// The capture pin's side of the control protocol: the install directory and its pictures,
// the start of the control program, the notifications and the dispatcher.

#include "control/codec/ctrl_messages.h"
#include "control/codec/install_names.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "player/player_imp.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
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

int CVidStream::ControlSlot() const { return 0; }

HRESULT CVidStream::PostNotify(DWORD nCode) {
  switch (nCode) {
    case corva::NOTIFY_HOST:
      return S_OK;
    case corva::NOTIFY_COMPLETE:
      m_rtSyncPos = m_rtDuration;
      return S_OK;
    case corva::NOTIFY_POSITION: {
      if (m_nSource != corva::SOURCE_FILE) return S_OK;
      CAutoLock lock(&m_csSource);
      auto* file = dynamic_cast<CPlayerImp*>(m_pSource);
      if (!file) return S_OK;
      LONGLONG pos = 0;
      const HRESULT hr = file->m_player.GetPosition(&pos);
      if (FAILED(hr)) return hr;
      // Follow the position in steps of more than half a second, jumps and the end.
      const LONGLONG delta = pos - m_rtSyncPos;
      if (delta > 5000000 || delta < -5000000 || m_rtSyncPos == 0 ||
          (m_rtSyncPos < m_rtDuration && pos == m_rtDuration)) {
        m_rtSyncPos = pos;
        return S_OK;
      }
      return hr;
    }
    default:
      return S_FALSE;
  }
}

HRESULT CVidStream::ProcessControl() { return S_OK; }
