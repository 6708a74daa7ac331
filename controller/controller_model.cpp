/*
 * Sends commands to one camera through its mailbox and keeps the last state the camera reported.
 * The command methods fill a ControlCommand and pass it to Send, which encodes, queues and records
 * it; SendRaw decodes and checks foreign bytes first. In the other direction Poll notices the end
 * of the application, pushes queued commands out and takes in one notification, with TakeState
 * replacing m_State. The text methods read that state and fall back on m_strAsked or fixed words
 * before the first report. Poll has to be called regularly, since a command that finds the mailbox
 * full waits in the queue for a later Flush.
 */
#include "controller/controller_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/codec/feed_ring.h"
#include "control/codec/mailbox_layout.h"
#include "controller/feed_info.h"
#include "controller/settings_table.h"
#include "controller/vfw_drivers.h"

using corva::ControlCommand;
using corva::DecodeStatus;

namespace {

bool LeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

ControlCommand Command(uint32_t type) {
  ControlCommand c;
  c.type = type;
  return c;
}

const char* FitName(uint32_t fit) {
  switch (fit) {
    case corva::SCREEN_FIT_COPY:
      return "copy";
    case corva::SCREEN_FIT_STRETCH:
      return "stretch";
    case corva::SCREEN_FIT_ASPECT:
      return "aspect";
    default:
      return "?";
  }
}

// The title is read at the time of the call. Describe stores the result, so a later change of the
// title does not show in the text.
std::string WindowName(uint32_t handle) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  char title[200] = {};
  if (IsWindow(hwnd) && GetWindowTextA(hwnd, title, sizeof title) > 0)
    return std::string("\"") + title + "\"";
  return "a window that is gone";
}

// The executable of a running process, for an application whose camera announced itself
// before this program started (its host notification went to the program that ran then).
std::string ImagePathOf(DWORD pid) {
  // The limited right is enough to ask for the image path, and Windows grants it for more
  // processes than the full query right.
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return std::string();
  char path[MAX_PATH] = {};
  // On entry cch is the size of the buffer, on success the length without the terminating zero,
  // which is why the string is built from path and cch.
  DWORD cch = sizeof path;
  const bool ok = QueryFullProcessImageNameA(h, 0, path, &cch) != FALSE;
  CloseHandle(h);
  return ok ? std::string(path, cch) : std::string();
}

std::string BaseName(const std::string& path) {
  size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

// Seek and rate bounds that the camera's player takes.
constexpr double kMinRate = 0.1;
// Check accepts both bounds themselves. Its sentence for the user spells the two numbers out, so a
// change here needs one there too.
constexpr double kMaxRate = 10.0;

// Times count units of 100 ns, 10,000,000 to the second, and fractions are cut off. 650,000,000 is
// 65 s and gives "1:05"; 37,250,000,000 is 3725 s and gives "1:02:05". A negative time shows as
// "0:00".
std::string FormatSeconds(int64_t t) {
  if (t < 0) t = 0;
  const int64_t s = t / 10000000;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  else
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return text;
}

const char* SourceKeyword(uint32_t source) {
  switch (source) {
    case corva::STATE_SOURCE_FILE:
      return "file";
    case corva::STATE_SOURCE_PICTURE:
      return "picture";
    case corva::STATE_SOURCE_SCREEN:
      return "screen";
    case corva::STATE_SOURCE_CAMERA:
      return "camera";
    case corva::STATE_SOURCE_FEED:
      return "feed";
    default:
      return "none";
  }
}

const char* FallbackKeyword(uint32_t fallback) {
  switch (fallback) {
    case corva::STATE_FALLBACK_NOT_FOUND:
      return "not_found";
    case corva::STATE_FALLBACK_CANNOT_PLAY:
      return "cannot_play";
    case corva::STATE_FALLBACK_NO_DRIVER:
      return "no_driver";
    case corva::STATE_FALLBACK_FEED_ENDED:
      return "feed_ended";
    case corva::STATE_FALLBACK_FEED_WAITING:
      return "feed_waiting";
    case corva::STATE_FALLBACK_IN_USE:
      return "in_use";
    default:
      return "none";
  }
}

const char* PlayKeyword(uint32_t play) {
  switch (play) {
    case corva::STATE_PLAY_PLAYING:
      return "playing";
    case corva::STATE_PLAY_PAUSED:
      return "paused";
    case corva::STATE_PLAY_ENDED:
      return "ended";
    default:
      return "stopped";
  }
}

const char* FileFitKeyword(uint32_t fit) {
  // Word gives a null pointer for a value it has no word for, and the callers put the result
  // straight into text, so it is replaced here.
  const char* word = kFitSetting.Word(fit);
  return word ? word : "unknown";
}

// A FOURCC holds its first character in the lowest byte: 0x32595559 yields 59, 55, 59, 32 in hex,
// which reads "YUY2". Bytes outside printable ASCII become "?", so that a strange code cannot
// break the lines of the status text. The bit count matters for the RGB formats only: 24 gives
// "RGB24".
std::string FourccName(uint32_t fourcc, uint32_t bits) {
  if (fourcc == 0 /* BI_RGB */ || fourcc == 3 /* BI_BITFIELDS */)
    return "RGB" + std::to_string(bits);
  char s[5];
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    s[i] = (c >= 32 && c < 127) ? c : '?';
  }
  s[4] = 0;
  return s;
}

// m_nSlot is set from m_Channel, so m_Channel must stay declared before it in the class. An
// endpoint that got no mailbox has slot 0 and no view.
CControllerModel::CControllerModel(int nSlot, const char* pszSection)
    : m_Channel(TRUE, nSlot, pszSection), m_nSlot(m_Channel.IsConnected() ? nSlot : 0) {
  if (m_Channel.IsConnected())
    m_View.Open(pszSection ? pszSection : corva::kSectionName, corva::kSectionSize);
}

CControllerModel::~CControllerModel() {
  if (m_hProcess) CloseHandle(m_hProcess);
}

// Looks at the command and the last report and sends nothing. *pWhy is written on success too,
// where it becomes empty. PlayFile, Seek and the other direct methods go to Send without this
// check, so a caller that wants a refusal with a reason has to ask here first.
Refusal CControllerModel::Check(const ControlCommand& cmd, std::string* pWhy) const {
  std::string why;
  Refusal r = Refusal::kNone;
  if (!Connected()) {
    r = Refusal::kNotConnected;
    why = "the camera cannot be reached";
  } else if (cmd.type == corva::CTRL_PLAY_FILE && cmd.pathLength &&
             GetFileAttributesA(cmd.path) == INVALID_FILE_ATTRIBUTES) {
    r = Refusal::kNoFile;
    why = std::string("the file does not exist: ") + cmd.path;
  } else if (cmd.type == corva::CTRL_SEEK) {
    // The upper limit holds only while the camera reports a file with a known length; otherwise
    // any position from 0 on passes. A seek to exactly the duration is allowed.
    const bool file = m_bHaveState && m_State.source == corva::STATE_SOURCE_FILE;
    const int64_t at = corva::SeekPosition(cmd);
    if (at < 0) {
      r = Refusal::kOutOfRange;
      why = "the position cannot be negative";
    } else if (file && m_State.duration > 0 && at > m_State.duration) {
      r = Refusal::kOutOfRange;
      why = "the file is only " + FormatSeconds(m_State.duration) + " long";
    }
  } else if (cmd.type == corva::CTRL_SET_RATE) {
    // The finite test is needed for NaN, which is neither below the minimum nor above the maximum
    // and would pass the two comparisons.
    if (!std::isfinite(cmd.rate) || cmd.rate < kMinRate || cmd.rate > kMaxRate) {
      r = Refusal::kOutOfRange;
      why = "the rate must lie between 0.1 and 10";
    }
  } else if (cmd.type == corva::CTRL_SELECT_SOURCE) {
    if (corva::IsCameraSelector(cmd.selector)) {
      bool installed = false;
      // The drivers are listed anew for each check, so the answer follows what is installed now. A
      // listed entry counts only when it is also marked as installed.
      for (const VfwDriver& d : ListVfwDrivers())
        if (d.nIndex == static_cast<int>(cmd.selector) && d.bInstalled) installed = true;
      if (!installed) {
        r = Refusal::kNoDriver;
        why = "no camera driver is installed as number " + std::to_string(cmd.selector);
      }
    } else if (cmd.selector != corva::SOURCE_FILE && cmd.selector != corva::SOURCE_SCREEN) {
      r = Refusal::kOutOfRange;
      why = "the source is a camera 0 to 9, the file or the screen";
    }
  }
  if (pWhy) *pWhy = why;
  return r;
}

// True means that the command was queued, not that the camera took it; MailboxEmpty and the
// reported state tell more about that.
bool CControllerModel::Send(const ControlCommand& cmd) {
  if (!Connected()) return false;
  uint8_t buf[corva::kMaxMessageSize];
  uint32_t cb = corva::EncodeCommand(cmd, buf, sizeof buf);
  // A size of 0 means that the encoder did not accept the command, so nothing is allocated or
  // queued.
  if (cb == 0) return false;
  corva::CTRLMSG* pMsg = CControlChannel::AllocMessage(cmd.type, cb);
  if (!pMsg) return false;
  std::memcpy(pMsg, buf, cb);
  if (!m_Channel.Post(pMsg)) return false;
  // Tries to deliver at once instead of waiting for the next Poll. What does not fit stays queued.
  m_Channel.Flush();
  // Comes after Post, so that a command that was not queued changes neither the text of what was
  // asked for nor the count of commands sent.
  Describe(cmd);
  return true;
}

// The bytes pass through a ControlCommand and Send encodes them afresh, so the caller's buffer
// itself is never copied into a mailbox. *pSent is written only when the command was queued.
Refusal CControllerModel::SendRaw(const void* pBytes, size_t cb, ControlCommand* pSent,
                                  std::string* pWhy) {
  ControlCommand cmd;
  if (corva::DecodeCommand(pBytes, cb, &cmd, LeadByte) != DecodeStatus::kOk) {
    if (pWhy) *pWhy = "not a command the camera knows";
    return Refusal::kBadCommand;
  }
  Refusal r = Check(cmd, pWhy);
  if (r != Refusal::kNone) return r;
  if (!Send(cmd)) {
    if (pWhy) *pWhy = "the command could not be queued";
    return Refusal::kBadCommand;
  }
  if (pSent) *pSent = cmd;
  return Refusal::kNone;
}

// Keeps the local record of a queued command. Commands that do not choose a source, such as pause,
// seek, rate and the settings, leave both m_strAsked and m_nCompletions as they are.
void CControllerModel::Describe(const ControlCommand& cmd) {
  switch (cmd.type) {
    case corva::CTRL_SELECT_SOURCE:
    case corva::CTRL_PLAY_FILE:
    case corva::CTRL_SCREEN_CURSOR:
    case corva::CTRL_SCREEN_WINDOW:
    case corva::CTRL_SCREEN_RECT:
      // A source asked for anew, the same file too, has not yet played to its end.
      m_nCompletions = 0;
      break;
    default:
      break;
  }
  switch (cmd.type) {
    case corva::CTRL_SELECT_SOURCE:
      if (corva::IsCameraSelector(cmd.selector))
        m_strAsked = "camera " + std::to_string(cmd.selector);
      else if (cmd.selector == corva::SOURCE_FILE)
        m_strAsked = "the file again";
      else if (cmd.selector == corva::SOURCE_SCREEN)
        m_strAsked = "screen";
      break;
    case corva::CTRL_PLAY_FILE:
      m_strAsked = cmd.pathLength ? std::string("file ") + cmd.path : "background picture";
      break;
    case corva::CTRL_SELECT_FEED:
      m_strAsked = std::string("feed ") + (cmd.pathLength ? cmd.path : corva::kFeedDefaultName);
      break;
    case corva::CTRL_SCREEN_CURSOR:
      m_strAsked = "screen around the cursor";
      break;
    case corva::CTRL_SCREEN_WINDOW:
      m_strAsked = "screen: window " + WindowName(cmd.window) + ", fit " + FitName(cmd.fit);
      break;
    case corva::CTRL_SCREEN_RECT: {
      char text[160];
      std::snprintf(text, sizeof text, "screen: rectangle %d,%d,%d,%d, fit %s", cmd.rect.left,
                    cmd.rect.top, cmd.rect.right, cmd.rect.bottom, FitName(cmd.fit));
      m_strAsked = text;
      break;
    }
    default:
      break;
  }
  // Counts every queued command, so one SendSettings raises it by several.
  ++m_nSent;
}

bool CControllerModel::PlayFile(const char* pszPath) {
  ControlCommand c = Command(corva::CTRL_PLAY_FILE);
  size_t len = pszPath ? std::strlen(pszPath) : 0;
  // A path that is too long is refused before the copy, because c.path is a fixed buffer. A null
  // pointer counts as the empty path.
  if (len > corva::kMaxPathBytes) return false;
  if (len) std::memcpy(c.path, pszPath, len);
  c.pathLength = static_cast<uint32_t>(len);
  return Send(c);
}

bool CControllerModel::SelectSource(uint32_t nSelector) {
  ControlCommand c = Command(corva::CTRL_SELECT_SOURCE);
  c.selector = nSelector;
  return Send(c);
}

bool CControllerModel::ScreenCursor() { return Send(Command(corva::CTRL_SCREEN_CURSOR)); }

bool CControllerModel::ScreenWindow(uint32_t nFit, HWND hwnd) {
  ControlCommand c = Command(corva::CTRL_SCREEN_WINDOW);
  c.fit = nFit;
  // Window handles have 32 significant bits in every bitness.
  c.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
  return Send(c);
}

bool CControllerModel::ScreenRect(uint32_t nFit, const RECT& rc) {
  ControlCommand c = Command(corva::CTRL_SCREEN_RECT);
  c.fit = nFit;
  c.rect = {static_cast<int32_t>(rc.left), static_cast<int32_t>(rc.top),
            static_cast<int32_t>(rc.right), static_cast<int32_t>(rc.bottom)};
  return Send(c);
}

bool CControllerModel::Pause() { return Send(Command(corva::CTRL_PAUSE)); }
bool CControllerModel::Stop() { return Send(Command(corva::CTRL_STOP)); }

bool CControllerModel::Seek(int32_t nSeconds) {
  ControlCommand c = Command(corva::CTRL_SEEK);
  c.seconds = nSeconds;
  return Send(c);
}

bool CControllerModel::SetRate(double rate) {
  ControlCommand c = Command(corva::CTRL_SET_RATE);
  c.rate = rate;
  return Send(c);
}

// Queues several commands in a row. The mailbox is handed one message at a time, so the rest
// normally leave over the following turns of Poll.
void CControllerModel::SendSettings(const CameraSettings& s) {
  // Each switch with a command of its own, then the fit with the mirror, then the picture.
  ControlCommand c;
  for (const SwitchSetting& row : kSwitchSettings) {
    const corva::CommandKind* kind = corva::FindCommandKind(row.commandType);
    // Skips rows that have no value in CameraSettings and rows whose command does not carry a
    // plain setting. The mirror is such a case: it travels inside the fit command below.
    if (!row.member || !kind || kind->payload != corva::Payload::kSetting) continue;
    c = Command(row.commandType);
    // The row's member pointer picks the switch out of s, so a switch added to the table with its
    // own command is sent without a change here.
    c.setting = s.*row.member ? 1 : 0;
    Send(c);
  }
  c = Command(kFitSetting.commandType);
  c.setting = s.nFileFit;
  for (const SwitchSetting& row : kSwitchSettings)
    if (row.member && row.commandType == corva::CTRL_SET_FILE_FIT) c.mirror = s.*row.member ? 1 : 0;
  Send(c);
  c = Command(kPictureSetting.commandType);
  // The size is tested because c.path is a fixed buffer. A longer path is not copied, and the
  // command still goes out without it.
  if (s.strPicture.size() <= corva::kMaxPathBytes) {
    std::memcpy(c.path, s.strPicture.data(), s.strPicture.size());
    c.pathLength = static_cast<uint32_t>(s.strPicture.size());
  }
  Send(c);
}

// Replaces the watched process. The right to wait is all that Poll and InUse need, and while the
// handle is open Windows does not give the process id to another process. With pid 0, or when the
// process cannot be opened, the handle is null and InUse answers false.
void CControllerModel::WatchProcess(DWORD pid) {
  if (m_hProcess) CloseHandle(m_hProcess);
  m_hProcess = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
}

void CControllerModel::TakeState(const corva::StateReport& r) {
  // The mailbox can still hold a report written before the process ended; taking it would bring
  // the entry back. The test for 0 is there because a m_dwGonePid of 0 means that no application
  // has ended.
  if (r.pid == m_dwGonePid && r.pid != 0) return;  // a late report of an application that ended
  // A first report and a report from another process both count as an announcement, which makes
  // the list send the settings. Further reports of the same process do not, or the settings would
  // go out again and again.
  if (!m_bHaveState || r.pid != m_State.pid) {
    if (m_bHaveState && r.pid != m_State.pid) {
      // Another application on this mailbox: nothing of the last one applies to it.
      m_Channel.ClearPending();
      m_nCompletions = 0;
      m_strAsked.clear();
    }
    WatchProcess(r.pid);
    // The path from a host notification is kept when there is one; the process itself is asked
    // only when none has come.
    if (m_strHost.empty() && r.pid) m_strHost = ImagePathOf(r.pid);
    m_bAnnounced = true;
  }
  // The count of ends belongs to what was shown: another file, the screen or a picture
  // starts it again.
  if (m_bHaveState && r.pid == m_State.pid &&
      (r.source != m_State.source || std::strcmp(r.path, m_State.path) != 0))
    m_nCompletions = 0;
  // Replaced only here, since the comparisons above need the previous report.
  m_State = r;
  m_bHaveState = true;
  m_dwGonePid = 0;
}

// The end of the process is handled first, so that commands meant for it are dropped before Flush
// could write them. One call takes at most one notification; when several wait, each needs a turn
// of its own.
bool CControllerModel::Poll() {
  if (!Connected()) return false;
  bool changed = false;
  // The application ended: its entry goes, whatever the mailbox still holds.
  if (m_hProcess && WaitForSingleObject(m_hProcess, 0) == WAIT_OBJECT_0) {
    CloseHandle(m_hProcess);
    m_hProcess = nullptr;
    // Has to be saved before m_State is reset two lines below. TakeState uses it to recognise late
    // reports of this process.
    m_dwGonePid = m_State.pid;
    m_bHaveState = false;
    m_State = corva::StateReport();
    m_strHost.clear();
    m_Channel.ClearPending();
    changed = true;
  }
  // Flush is judged by the length of the queue: when it changed, a command has gone out and the
  // pending count that is shown differs.
  size_t before = m_Channel.PendingCount();
  m_Channel.Flush();
  if (m_Channel.PendingCount() != before) changed = true;

  corva::CTRLMSG* pMsg = nullptr;
  if (!m_Channel.Receive(&pMsg)) return changed;
  corva::Notification n;
  // A message that does not decode, or of a kind not handled here, changes nothing but is still
  // freed below.
  if (corva::DecodeNotification(pMsg, pMsg->cbSize, &n) == DecodeStatus::kOk) {
    if (n.type == corva::NOTIFY_HOST) {
      m_strHost = n.hostPath;
      changed = true;
    } else if (n.type == corva::NOTIFY_STATE) {
      TakeState(n.state);
      changed = true;
    } else if (n.type == corva::NOTIFY_COMPLETE) {
      // Only a film ends: a still picture's end is its single frame.
      if (!m_bHaveState || m_State.source == corva::STATE_SOURCE_FILE) {
        // Without any report yet the end is counted as well, because it cannot be told what was
        // playing.
        ++m_nCompletions;
        changed = true;
        // A seek does not reset the count in Describe, so a looping file goes on counting: after
        // three rounds m_nCompletions is 3.
        if (m_bLoop) Seek(0);  // starts the file again; the end will be reported anew
      }
    }
  }
  CControlChannel::FreeMessage(pMsg);
  return changed;
}

bool CControllerModel::TakeAnnounced() {
  // Reading clears the mark, so one announcement leads to one sending of the settings.
  const bool a = m_bAnnounced;
  m_bAnnounced = false;
  return a;
}

// Asks the process itself and not only the stored state, so it can turn false before Poll has
// cleared the entry. A wait of 0 ms that times out means that the process still runs.
bool CControllerModel::InUse() const {
  return m_bHaveState && m_State.pid != 0 && m_hProcess &&
         WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT;
}

std::string CControllerModel::HostName() const {
  // The path is preferred; without one the process id serves as a name, such as "process 1234".
  // Before anything is known the result is empty.
  if (!m_strHost.empty()) return BaseName(m_strHost);
  return m_State.pid ? "process " + std::to_string(m_State.pid) : std::string();
}

bool CControllerModel::EndOfFile() const {
  return m_bHaveState && m_State.source == corva::STATE_SOURCE_FILE &&
         m_State.play == corva::STATE_PLAY_ENDED;
}

// The report wins over the last command, because the camera may show something other than what was
// asked for.
std::string CControllerModel::SourceText() const {
  if (!m_bHaveState) return m_strAsked.empty() ? "start-up picture" : m_strAsked;
  const corva::StateReport& s = m_State;
  switch (s.source) {
    case corva::STATE_SOURCE_FILE:
      return std::string("file ") + s.path;
    case corva::STATE_SOURCE_PICTURE:
      if (s.fallback != corva::STATE_FALLBACK_NONE) return "stand-in picture";
      return s.path[0] ? std::string("picture ") + s.path : "built-in picture";
    case corva::STATE_SOURCE_SCREEN:
      // The report names just the screen as the source, while the last command knows which part.
      // Its text is used only when it starts with "screen"; after a command for another source it
      // would describe the wrong thing.
      return m_strAsked.compare(0, 6, "screen") == 0 ? m_strAsked : "screen";
    case corva::STATE_SOURCE_CAMERA:
      return "camera " + std::to_string(s.selector);
    case corva::STATE_SOURCE_FEED:
      return std::string("feed ") + s.path;
    default:
      return "nothing";
  }
}

std::string CControllerModel::FallbackText() const {
  if (!m_bHaveState) return std::string();
  switch (m_State.fallback) {
    case corva::STATE_FALLBACK_NOT_FOUND:
      return "The file does not exist: the camera shows the not-found picture.";
    case corva::STATE_FALLBACK_CANNOT_PLAY:
      return "The file cannot be played: the camera shows the error picture.";
    case corva::STATE_FALLBACK_NO_DRIVER:
      return "No camera driver with that number: the camera shows the error picture.";
    case corva::STATE_FALLBACK_FEED_ENDED:
      return "The feed ended: the camera shows its stand-in until a program sends again.";
    case corva::STATE_FALLBACK_FEED_WAITING:
      return "No program sends to this feed yet: the camera shows its stand-in.";
    default:
      return std::string();
  }
}

std::string CControllerModel::PlayText() const {
  if (!m_bHaveState) return std::string();
  const corva::StateReport& s = m_State;
  std::string t;
  switch (s.play) {
    case corva::STATE_PLAY_PLAYING:
      t = "Playing";
      break;
    case corva::STATE_PLAY_PAUSED:
      t = "Paused";
      break;
    case corva::STATE_PLAY_ENDED:
      t = "Ended";
      break;
    default:
      t = (s.flags & corva::STATE_FLAG_STREAMING) ? "Stopped"
                                                  : "Stopped (the application is not capturing)";
      break;
  }
  // Position and length appear only for a file whose duration is known. With position 50,000,000,
  // duration 650,000,000 and rate 1.5 a playing file gives "Playing, 0:05 of 1:05, rate 1.50".
  if (s.source == corva::STATE_SOURCE_FILE && s.duration > 0) {
    t += ", " + FormatSeconds(s.position) + " of " + FormatSeconds(s.duration);
    if (s.rate != 1.0) {
      char r[32];
      std::snprintf(r, sizeof r, ", rate %.2f", s.rate);
      t += r;
    }
  }
  if (m_nCompletions == 1)
    t += " (played to its end once)";
  else if (m_nCompletions > 1)
    t += " (played to its end " + std::to_string(m_nCompletions) + " times)";
  return t;
}

std::string CControllerModel::FormatText() const {
  if (!m_bHaveState || m_State.width == 0) return std::string();
  char t[96];
  // The interval is the time of one frame in units of 100 ns: 333,333 gives 30.00 fps. An interval
  // of 0 is shown as 0 fps instead of being divided by.
  const double fps = m_State.interval ? 10000000.0 / m_State.interval : 0;
  // A negative height marks a top-down picture in Windows bitmap headers, so the sign is dropped
  // for display. The temporary string from FourccName lives until the call has returned.
  std::snprintf(t, sizeof t, "%dx%d %s, %.2f fps", m_State.width,
                m_State.height < 0 ? -m_State.height : m_State.height,
                FourccName(m_State.fourcc, m_State.bits).c_str(), fps);
  return t;
}

bool CControllerModel::MailboxEmpty() const {
  uint32_t type = 0;
  // Looks at the message type in the shared section, where 0 means that no message is waiting. A
  // section that cannot be read counts as empty.
  if (!m_View.LoadAcquire(m_Channel.OutboxOffset(), &type)) return true;
  return type == 0;
}

// The keys of the first block are written in every case, with "unknown", "none", an empty value or
// a neutral number before the first report, so that a reader finds the same lines each time. pid
// and connected follow InUse, while the other fields follow the last report.
std::string CControllerModel::StatusText(bool bInternal) const {
  const corva::StateReport& s = m_State;
  const bool have = m_bHaveState;
  char text[1400];
  const double fps = have && s.interval ? 10000000.0 / s.interval : 0;
  std::snprintf(
      text, sizeof text,
      "pid=%lu\nhost=%s\nconnected=%s\nsource=%s\npath=%s\nfallback=%s\nstate=%s\n"
      "position=%.3f\nduration=%.3f\nrate=%.3f\nwidth=%d\nheight=%d\nformat=%s\nfps=%.3f\n"
      "repeat=%s\nsound=%s\nloop=%s\ncompletions=%u\nfit=%s\nmirror=%s\n",
      static_cast<unsigned long>(InUse() ? s.pid : 0), m_strHost.c_str(), InUse() ? "yes" : "no",
      have ? SourceKeyword(s.source) : "unknown", have ? s.path : "",
      have ? FallbackKeyword(s.fallback) : "none", have ? PlayKeyword(s.play) : "unknown",
      have ? s.position / 1e7 : 0.0, have ? s.duration / 1e7 : 0.0, have ? s.rate : 1.0,
      have ? s.width : 0, have ? (s.height < 0 ? -s.height : s.height) : 0,
      have && s.width ? FourccName(s.fourcc, s.bits).c_str() : "", fps,
      have ? ((s.flags & corva::STATE_FLAG_REPEAT) ? "on" : "off") : "unknown",
      have ? ((s.flags & corva::STATE_FLAG_SOUND) ? "on" : "off") : "unknown",
      m_bLoop ? "on" : "off", m_nCompletions, have ? FileFitKeyword(s.fit) : "unknown",
      have ? ((s.flags & corva::STATE_FLAG_MIRROR) ? "on" : "off") : "unknown");
  // Copied out here because the blocks below write into the same buffer again.
  std::string out = text;
  out += "camera=" + std::to_string(Camera()) + "\n";
  if (have && s.source == corva::STATE_SOURCE_FEED) {
    // For a feed, path holds the name of the feed, which is used to look up the program that sends
    // to it.
    const FeedProducerInfo producer = ReadFeedProducer(s.path);
    std::snprintf(text, sizeof text, "feed=%s\nproducer=%lu\nproducer_program=%s\nfeed_format=%s\n",
                  s.path, static_cast<unsigned long>(producer.pid), producer.program.c_str(),
                  producer.format.c_str());
    out += text;
  }
  if (bInternal) {
    // stamp: the time of the last command queued; taken: that of the last one the camera
    // says it took (0: it does not say).
    std::snprintf(text, sizeof text,
                  "slot=%d\npending=%u\nmailbox=%s\nsent=%u\nstamp=%lu\ntaken=%lu\n", m_nSlot,
                  static_cast<unsigned>(Pending()), MailboxEmpty() ? "empty" : "full", m_nSent,
                  static_cast<unsigned long>(m_Channel.LastStamp()),
                  static_cast<unsigned long>(have ? s.taken : 0));
    out += text;
  }
  return out;
}
