#include "controller/controller_model.h"

#include <cstdio>
#include <cstring>

#include "control/codec/mailbox_layout.h"
#include "controller/sound_setting.h"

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

}  // namespace

CControllerModel::CControllerModel(int nSlot, const char* pszSection)
    : m_Channel(TRUE, nSlot, pszSection),
      m_nSlot(m_Channel.IsConnected() ? nSlot : 0),
      m_strSection(pszSection ? pszSection : ""),
      m_bSound(LoadSoundSetting(pszSection)) {
  if (m_Channel.IsConnected())
    m_View.Open(pszSection ? pszSection : corva::kSectionName, corva::kSectionSize);
}

bool CControllerModel::Send(const ControlCommand& cmd) {
  if (!Connected()) return false;
  uint8_t buf[corva::kMaxMessageSize];
  uint32_t cb = corva::EncodeCommand(cmd, buf, sizeof buf);
  if (cb == 0) return false;
  corva::CTRLMSG* pMsg = CControlChannel::AllocMessage(cmd.type, cb);
  if (!pMsg) return false;
  std::memcpy(pMsg, buf, cb);
  if (!m_Channel.Post(pMsg)) return false;
  m_Channel.Flush();
  Describe(cmd);
  return true;
}

DecodeStatus CControllerModel::SendRaw(const void* pBytes, size_t cb, ControlCommand* pSent) {
  ControlCommand cmd;
  DecodeStatus st = corva::DecodeCommand(pBytes, cb, &cmd, LeadByte);
  if (st != DecodeStatus::kOk) return st;
  if (!Send(cmd)) return DecodeStatus::kBadSize;
  if (pSent) *pSent = cmd;
  return DecodeStatus::kOk;
}

void CControllerModel::Describe(const ControlCommand& cmd) {
  char text[400];
  switch (cmd.type) {
    case corva::CTRL_SELECT_SOURCE:
      if (corva::IsCameraSelector(cmd.selector)) {
        std::snprintf(text, sizeof text, "camera %u", cmd.selector);
      } else if (cmd.selector == corva::SOURCE_FILE) {
        std::snprintf(text, sizeof text, "file %s", m_strPlayFile.c_str());
      } else if (cmd.selector == corva::SOURCE_SCREEN) {
        std::snprintf(text, sizeof text, "screen");
      } else {
        std::snprintf(text, sizeof text, "none (selector %u)", cmd.selector);
      }
      m_bFileSource = cmd.selector == corva::SOURCE_FILE;
      break;
    case corva::CTRL_PLAY_FILE:
      m_strPlayFile = cmd.path;
      if (cmd.pathLength == 0)
        std::snprintf(text, sizeof text, "background picture");
      else
        std::snprintf(text, sizeof text, "file %s", cmd.path);
      m_bFileSource = true;
      break;
    case corva::CTRL_SCREEN_CURSOR:
      std::snprintf(text, sizeof text, "screen: following the cursor");
      m_bFileSource = false;
      break;
    case corva::CTRL_SCREEN_WINDOW:
      std::snprintf(text, sizeof text, "screen: window 0x%08X, fit %s", cmd.window,
                    FitName(cmd.fit));
      m_bFileSource = false;
      break;
    case corva::CTRL_SCREEN_RECT:
      std::snprintf(text, sizeof text, "screen: rectangle %d,%d,%d,%d, fit %s", cmd.rect.left,
                    cmd.rect.top, cmd.rect.right, cmd.rect.bottom, FitName(cmd.fit));
      m_bFileSource = false;
      break;
    case corva::CTRL_SET_SOUND:
      // The companion's "sound" arrives here as a raw command.
      if (m_bSound != (cmd.setting != 0)) {
        m_bSound = cmd.setting != 0;
        SaveSoundSetting(m_strSection.c_str(), m_bSound);
      }
      text[0] = 0;
      break;
    default:
      text[0] = 0;
      break;
  }
  if (text[0]) m_strSource = text;
  // Whatever moves the play position, or changes the source, ends the "end of file" state.
  if (cmd.type != corva::CTRL_SET_RATE && cmd.type != corva::CTRL_PAUSE &&
      cmd.type != corva::CTRL_SET_SOUND)
    m_bEndOfFile = false;
  ++m_nSent;
}

bool CControllerModel::PlayFile(const char* pszPath) {
  ControlCommand c = Command(corva::CTRL_PLAY_FILE);
  size_t len = pszPath ? std::strlen(pszPath) : 0;
  if (len > corva::kMaxPathBytes) return false;
  if (len) std::memcpy(c.path, pszPath, len);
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

bool CControllerModel::SetSound(bool bOn) {
  // Kept even without a camera to tell: the next one that announces itself is told.
  if (m_bSound != bOn) {
    m_bSound = bOn;
    SaveSoundSetting(m_strSection.c_str(), bOn);
  }
  ControlCommand c = Command(corva::CTRL_SET_SOUND);
  c.setting = bOn ? 1 : 0;
  return Send(c);
}

bool CControllerModel::Poll() {
  if (!Connected()) return false;
  bool changed = false;
  size_t before = m_Channel.PendingCount();
  m_Channel.Flush();
  if (m_Channel.PendingCount() != before) changed = true;

  corva::CTRLMSG* pMsg = nullptr;
  if (!m_Channel.Receive(&pMsg)) return changed;
  corva::Notification n;
  if (corva::DecodeNotification(pMsg, pMsg->cbSize, &n) == DecodeStatus::kOk) {
    if (n.type == corva::NOTIFY_HOST) {
      m_strHost = n.hostPath;
      changed = true;
      // A camera that announces itself learns the user's choice.
      SetSound(m_bSound);
    } else if (n.type == corva::NOTIFY_COMPLETE) {
      ++m_nCompletions;
      changed = true;
      if (m_bLoop && m_bFileSource) {
        Seek(0);  // starts the file again; the end will be reported anew
      } else {
        m_bEndOfFile = true;
      }
    }
  }
  CControlChannel::FreeMessage(pMsg);
  return changed;
}

bool CControllerModel::MailboxEmpty() const {
  uint32_t type = 0;
  if (!m_View.LoadAcquire(m_Channel.OutboxOffset(), &type)) return true;
  return type == 0;
}

std::string CControllerModel::StatusText() const {
  char text[1024];
  std::snprintf(text, sizeof text,
                "slot=%d\nconnected=%s\nhost=%s\nsource=%s\nend_of_file=%s\ncompletions=%u\n"
                "loop=%s\nsound=%s\npending=%u\nmailbox=%s\nsent=%u\n",
                m_nSlot, Connected() ? "yes" : "no", m_strHost.c_str(), m_strSource.c_str(),
                m_bEndOfFile ? "yes" : "no", m_nCompletions, m_bLoop ? "on" : "off",
                m_bSound ? "on" : "off", static_cast<unsigned>(Pending()),
                MailboxEmpty() ? "empty" : "full", m_nSent);
  return text;
}
