#include "controller/twin_runner.h"

#include <cstdio>
#include <cstring>

#include "control/codec/feed_ring.h"
#include "control/codec/install_names.h"
#include "control/codec/mailbox_layout.h"
#include "controller/companion_protocol.h"
#include "controller/settings_table.h"
#include "mf/camera_settings.h"
#include "mf/mf_names.h"

namespace {

constexpr char kTwinProgram[] = "CorvaTwin.exe";
constexpr char kChoiceValue[] = "TwinChoice";

// How often the installation is looked at: an install or removal of the twin shows within
// this long.
constexpr DWORD kLookMs = 2000;
// How long a twin told to stop has before it is ended.
constexpr DWORD kStopMs = 5000;
// A twin that ran this long before it ended by itself starts again after the shortest pause.
constexpr DWORD kSteadyMs = 30000;
constexpr DWORD kMaxBackoffMs = 30000;

std::string SettingsKey(const std::string& section) {
  std::string key = "Software\\Corvane\\ZOZevazor";
  if (section.empty()) return key;
  key += "\\Sections\\";
  for (char c : section) key += c == '\\' ? '_' : c;
  return key;
}

// The "Install" value of one registry view, with a backslash at its end.
bool InstallIn(REGSAM view, std::string* pDir) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, KEY_QUERY_VALUE | view, &key) !=
      ERROR_SUCCESS)
    return false;
  char dir[MAX_PATH + 2] = {};
  DWORD cb = MAX_PATH;
  const bool ok = RegGetValueA(key, nullptr, corva::kRegInstall, RRF_RT_REG_SZ, nullptr, dir,
                               &cb) == ERROR_SUCCESS &&
                  dir[0];
  RegCloseKey(key);
  if (!ok) return false;
  *pDir = dir;
  if (pDir->back() != '\\') *pDir += '\\';
  return true;
}

bool Exists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A path as one argument of CorvaTwin's command line. A path that holds a quote, or ends with
// a backslash (which would escape the closing quote), cannot be one; no file's path does.
bool Quoted(const std::string& path, std::string* pOut) {
  if (path.empty() || path.find('"') != std::string::npos || path.back() == '\\') return false;
  *pOut = "\"" + path + "\"";
  return true;
}

const char* ScreenFitWord(uint32_t fit) {
  switch (fit) {
    case corva::SCREEN_FIT_STRETCH:
      return "stretch";
    case corva::SCREEN_FIT_ASPECT:
      return "aspect";
    default:
      return "copy";
  }
}

bool LeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

bool Running(HANDLE process) { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

}  // namespace

CTwinRunner::CTwinRunner(const char* pszSection) : m_strSection(pszSection ? pszSection : "") {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey(m_strSection).c_str(), 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return;
  uint8_t bytes[corva::kMaxMessageSize] = {};
  DWORD cb = sizeof bytes, type = 0;
  corva::ControlCommand cmd;
  // The kept choice is read like a message from a peer: only a whole command that chooses a
  // source counts.
  if (RegQueryValueExA(key, kChoiceValue, nullptr, &type, bytes, &cb) == ERROR_SUCCESS &&
      type == REG_BINARY &&
      corva::DecodeCommand(bytes, cb, &cmd, LeadByte) == corva::DecodeStatus::kOk &&
      !SourceArguments(cmd, CameraSettings(), "C:\\").empty())
    m_Choice = cmd;
  RegCloseKey(key);
}

CTwinRunner::~CTwinRunner() { Stop(); }

std::string CTwinRunner::SourceArguments(const corva::ControlCommand& c, const CameraSettings& s,
                                         const std::string& install) {
  std::string path;
  char area[96];
  switch (c.type) {
    case 0:
    case corva::CTRL_PLAY_FILE: {
      const char* fit = kFitSetting.Word(s.nFileFit);
      if (!fit) fit = kFitSetting.Word(corva::FILE_FIT_STRETCH);
      // An empty path is the idle picture: the user's, else the installation's.
      const std::string file = c.type && c.pathLength  ? std::string(c.path)
                               : !s.strPicture.empty() ? s.strPicture
                               : install.empty()       ? std::string()
                                                       : install + corva::kStartupPicture;
      if (!Quoted(file, &path)) return std::string();
      return "file " + path + " --file-fit " + fit;
    }
    case corva::CTRL_SELECT_SOURCE:
      return c.selector == corva::SOURCE_SCREEN ? "screen" : std::string();
    case corva::CTRL_SCREEN_CURSOR:
      return "screen --cursor";
    case corva::CTRL_SCREEN_WINDOW:
      std::snprintf(area, sizeof area, "screen --window 0x%lX --fit %s",
                    static_cast<unsigned long>(c.window), ScreenFitWord(c.fit));
      return c.window ? area : std::string();
    case corva::CTRL_SCREEN_RECT:
      if (c.rect.right <= c.rect.left || c.rect.bottom <= c.rect.top) return std::string();
      std::snprintf(area, sizeof area, "screen --rect %ld,%ld,%ld,%ld --fit %s",
                    static_cast<long>(c.rect.left), static_cast<long>(c.rect.top),
                    static_cast<long>(c.rect.right), static_cast<long>(c.rect.bottom),
                    ScreenFitWord(c.fit));
      return area;
    default:
      return std::string();
  }
}

bool CTwinRunner::Choose(const corva::ControlCommand& cmd) {
  if (cmd.type == 0 || SourceArguments(cmd, CameraSettings(), "C:\\").empty()) return false;
  m_Choice = cmd;
  // A new choice is tried at once, also after a twin that kept failing.
  m_bRetryWait = false;
  m_dwBackoffMs = 1000;
  uint8_t bytes[corva::kMaxMessageSize];
  const uint32_t cb = corva::EncodeCommand(cmd, bytes, sizeof bytes);
  HKEY key = nullptr;
  if (cb && RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey(m_strSection).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, kChoiceValue, 0, REG_BINARY, bytes, cb);
    RegCloseKey(key);
  }
  return true;
}

void CTwinRunner::LookAtInstallation() {
  DWORD installed = 0;
  std::string dir;
  // The program that reads this is a 32- or 64-bit one: the "Install" value of its own view,
  // else of the other (both bitnesses install into one directory).
  const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  const bool haveDir = InstallIn(0, &dir) || InstallIn(other, &dir);
  m_bInstalled = corva::mf::ReadCameraValue(corva::mf::kRegInstalled, RRF_RT_REG_DWORD, &installed,
                                            sizeof installed) &&
                 installed == 1 && haveDir && Exists(dir + kTwinProgram);
  m_strInstall = haveDir ? dir : std::string();
  char feed[corva::kFeedMaxNameBytes + 2] = {};
  if (!corva::mf::ReadCameraValue(corva::mf::kRegFeedName, RRF_RT_REG_SZ, feed, sizeof feed - 1) ||
      !corva::IsValidFeedName(feed))
    std::strcpy(feed, corva::kFeedDefaultName);
  m_strFeed = feed;
}

bool CTwinRunner::Start(const std::string& source) {
  static LONG s_nEvents = 0;
  char event[80];
  std::snprintf(event, sizeof event, "Local\\Corvane.CorvaTwin.Stop.%lu.%ld",
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<long>(InterlockedIncrement(&s_nEvents)));
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, event);
  if (!stop) return false;
  // Only the program in the install directory, by its full path; it inherits no handle of
  // ours, and none of our standard handles either.
  const std::string program = m_strInstall + kTwinProgram;
  char parent[16];
  std::snprintf(parent, sizeof parent, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
  std::string command = "\"" + program + "\" --feed " + m_strFeed + " --parent " + parent +
                        " --stop-event " + event + " " + source;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE, nullptr, m_strInstall.c_str(),
                      &si, &pi)) {
    CloseHandle(stop);
    return false;
  }
  CloseHandle(pi.hThread);
  m_hProcess = pi.hProcess;
  m_dwPid = pi.dwProcessId;
  m_hStop = stop;
  m_strRunning = source;
  m_dwStarted = GetTickCount();
  m_dwStopAsked = 0;
  ++m_nStarts;
  return true;
}

void CTwinRunner::AskToStop() {
  if (!m_hProcess || m_dwStopAsked) return;
  SetEvent(m_hStop);
  m_dwStopAsked = GetTickCount() | 1;
}

// Lets go of a twin that has ended; one that ended without being asked is started again later.
void CTwinRunner::Reap() {
  if (!m_hProcess || Running(m_hProcess)) return;
  const DWORD now = GetTickCount();
  if (!m_dwStopAsked) {
    if (now - m_dwStarted >= kSteadyMs) m_dwBackoffMs = 1000;
    m_dwRetryAt = now + m_dwBackoffMs;
    m_bRetryWait = true;
    m_dwBackoffMs = m_dwBackoffMs * 2 > kMaxBackoffMs ? kMaxBackoffMs : m_dwBackoffMs * 2;
  }
  CloseHandle(m_hProcess);
  CloseHandle(m_hStop);
  m_hProcess = nullptr;
  m_hStop = nullptr;
  m_dwPid = 0;
  m_dwStopAsked = 0;
  m_strRunning.clear();
}

void CTwinRunner::Poll(const CameraSettings& settings) {
  if (m_bStopped) return;
  const DWORD now = GetTickCount();
  Reap();
  if (m_hProcess && m_dwStopAsked && now - m_dwStopAsked >= kStopMs) {
    TerminateProcess(m_hProcess, 1);
    WaitForSingleObject(m_hProcess, 1000);
    Reap();
  }
  if (!m_bLooked || now - m_dwLookedAt >= kLookMs) {
    m_bLooked = true;
    m_dwLookedAt = now;
    LookAtInstallation();
  }
  const std::string wanted =
      m_bInstalled ? SourceArguments(m_Choice, settings, m_strInstall) : std::string();
  if (m_hProcess) {
    // A twin of another choice, or one no longer installed, makes way.
    if (wanted != m_strRunning) AskToStop();
    return;
  }
  if (wanted.empty()) return;
  if (m_bRetryWait && static_cast<LONG>(now - m_dwRetryAt) < 0) return;
  m_bRetryWait = false;
  if (!Start(wanted)) {
    m_dwRetryAt = now + m_dwBackoffMs;
    m_bRetryWait = true;
  }
}

void CTwinRunner::Stop() {
  m_bStopped = true;
  if (!m_hProcess) return;
  AskToStop();
  if (WaitForSingleObject(m_hProcess, kStopMs) == WAIT_TIMEOUT) {
    TerminateProcess(m_hProcess, 1);
    WaitForSingleObject(m_hProcess, 1000);
  }
  m_dwStopAsked = GetTickCount() | 1;  // asked: no start again
  Reap();
}

std::string CTwinRunner::StatusText() const {
  const bool running = Running(m_hProcess) && !m_dwStopAsked;
  std::string source = "picture", path;
  switch (m_Choice.type) {
    case corva::CTRL_PLAY_FILE:
      if (m_Choice.pathLength) {
        source = "file";
        path = m_Choice.path;
      }
      break;
    case 0:
      break;
    default:
      source = "screen";
      break;
  }
  char pid[16];
  std::snprintf(pid, sizeof pid, "%lu", static_cast<unsigned long>(running ? m_dwPid : 0));
  return std::string("installed=") + (m_bInstalled ? "yes" : "no") +
         "\nrunning=" + (running ? "yes" : "no") + "\npid=" + pid + "\nfeed=" + m_strFeed +
         "\nsource=" + source + "\npath=" + path + "\nstarts=" + std::to_string(m_nStarts) + "\n";
}

LRESULT CTwinRunner::Answer(const COPYDATASTRUCT* pcds, std::string* pReply) {
  if (pcds->dwData == corva::kCopyTwinStatus) {
    *pReply = StatusText();
    return corva::kResultOk;
  }
  corva::ControlCommand cmd;
  if (!pcds->lpData ||
      corva::DecodeCommand(pcds->lpData, pcds->cbData, &cmd, LeadByte) != corva::DecodeStatus::kOk)
    return corva::kResultBadCommand;
  if (cmd.type == corva::CTRL_PLAY_FILE && cmd.pathLength && !Exists(cmd.path))
    return corva::kResultNoFile;
  return Choose(cmd) ? corva::kResultOk : corva::kResultBadCommand;
}
