// The pin's ties to its installation: the install directory and its pictures, the start of
// the control program, and the play file left for the next pin.

#include "control/codec/install_names.h"
#include "filter/vid_stream.h"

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
