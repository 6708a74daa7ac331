// What the control program knows and does, without its window: the endpoint on the camera's
// slot, the commands it sends, the notifications it takes in and the state it shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "control/codec/ctrl_codec.h"
#include "control/control_channel.h"

class CControllerModel {
 public:
  // pszSection names another section than the camera's, for tests.
  CControllerModel(int nSlot, const char* pszSection = nullptr);

  bool Connected() const { return m_Channel.IsConnected(); }
  int Slot() const { return m_nSlot; }

  // Queues one command of the catalogue and sends it as soon as the mailbox is free. False,
  // sending nothing, when there is no mailbox or the command is not in the catalogue.
  bool Send(const corva::ControlCommand& cmd);
  // A raw command as the companion hands it over: checked, decoded and encoded again, so
  // that only complete catalogue messages leave.
  corva::DecodeStatus SendRaw(const void* pBytes, size_t cb, corva::ControlCommand* pSent);

  bool PlayFile(const char* pszPath);  // "" plays the background picture
  bool SelectSource(uint32_t nSelector);
  bool ScreenCursor();
  bool ScreenWindow(uint32_t nFit, HWND hwnd);
  bool ScreenRect(uint32_t nFit, const RECT& rc);
  bool Pause();
  bool Stop();
  bool Seek(int32_t nSeconds);
  bool SetRate(double rate);

  // Whether a film's sound plays: kept for the user, sent at once and to every camera that
  // announces itself.
  bool SetSound(bool bOn);
  bool Sound() const { return m_bSound; }

  void SetLoop(bool bLoop) { m_bLoop = bLoop; }
  bool Loop() const { return m_bLoop; }

  // One turn: the oldest queued command goes out when mailbox A is free, and one
  // notification is taken from mailbox B. True when something that is shown changed.
  bool Poll();

  const std::string& HostPath() const { return m_strHost; }
  const std::string& SourceText() const { return m_strSource; }
  const std::string& PlayFilePath() const { return m_strPlayFile; }
  bool EndOfFile() const { return m_bEndOfFile; }
  unsigned Completions() const { return m_nCompletions; }
  size_t Pending() const { return m_Channel.PendingCount(); }
  unsigned Sent() const { return m_nSent; }
  // True when the camera has taken the last message written into mailbox A.
  bool MailboxEmpty() const;

  // "key=value" lines for the companion's status command.
  std::string StatusText() const;

 private:
  void Describe(const corva::ControlCommand& cmd);

  CControlChannel m_Channel;
  CSharedMemory m_View;  // the same section, to see whether the camera took our message
  int m_nSlot;
  std::string m_strSection;  // empty: the camera's
  bool m_bLoop = false;
  bool m_bSound = true;
  bool m_bEndOfFile = false;
  unsigned m_nCompletions = 0;
  unsigned m_nSent = 0;
  std::string m_strHost;
  std::string m_strSource = "start-up picture";
  std::string m_strPlayFile;
  bool m_bFileSource = true;
};
