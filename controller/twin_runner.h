// The producer of the Media Foundation twin in the user's desktop session: while the twin is
// installed (the "MFCamera" value of the camera's key, and CorvaTwin.exe in the install
// directory), the control program keeps one CorvaTwin running on the twin's feed, showing the
// source the user chose last — for the twin alone (ZOZctl twin) or for an application's
// camera (a file, a picture, the screen) — and before any choice the picture an idle camera
// shows. A new choice, or a change of the settings it depends on, starts the twin again with
// it. The twin ends with the control program: told to by its stop event, and by itself when
// the control program's process ends however it ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "control/codec/ctrl_codec.h"
#include "controller/controller_model.h"

class CTwinRunner {
 public:
  // pszSection: a control program on a section of its own (tests) keeps its choice apart.
  explicit CTwinRunner(const char* pszSection);
  // Stops the twin.
  ~CTwinRunner();
  CTwinRunner(const CTwinRunner&) = delete;
  CTwinRunner& operator=(const CTwinRunner&) = delete;

  // Takes a command that chooses a source: a file or picture (CTRL_PLAY_FILE, an empty path
  // the idle picture), the screen (CTRL_SELECT_SOURCE with SOURCE_SCREEN: all of it) or an
  // area of it (CTRL_SCREEN_*). The choice is kept for the user. False for any other command,
  // which changes nothing (the twin cannot show a camera driver or another feed).
  bool Choose(const corva::ControlCommand& cmd);

  // One turn, as often as the caller likes: looks at the installation now and then, and
  // starts, restarts or stops the twin as it and the choice ask. Never waits.
  void Poll(const CameraSettings& settings);

  // Ends the twin: its stop event, then, after a few seconds, TerminateProcess.
  void Stop();

  // "key=value" lines: installed, running, pid, feed, source, path, starts.
  std::string StatusText() const;

  // A companion's request (kCopyTwin, kCopyTwinStatus): the answer, and the text to reply.
  LRESULT Answer(const COPYDATASTRUCT* pcds, std::string* pReply);

  // The arguments CorvaTwin gets after --feed, --parent and --stop-event for a choice; empty
  // when there is nothing to show (a path that cannot be passed). pszInstall ends with a
  // backslash.
  static std::string SourceArguments(const corva::ControlCommand& choice,
                                     const CameraSettings& settings, const std::string& install);

 private:
  void LookAtInstallation();
  bool Start(const std::string& source);
  void AskToStop();
  void Reap();

  std::string m_strSection;
  corva::ControlCommand m_Choice;  // type 0: none yet, the idle picture

  // What the installation says, looked at every few seconds.
  DWORD m_dwLookedAt = 0;
  bool m_bLooked = false;
  bool m_bInstalled = false;
  std::string m_strInstall;  // with its backslash
  std::string m_strFeed;

  // The twin that runs.
  HANDLE m_hProcess = nullptr;
  DWORD m_dwPid = 0;
  HANDLE m_hStop = nullptr;
  std::string m_strRunning;  // its source arguments
  DWORD m_dwStarted = 0;
  DWORD m_dwStopAsked = 0;  // 0: not asked
  unsigned m_nStarts = 0;
  bool m_bStopped = false;  // Stop was called: nothing starts again

  // A twin that ended by itself is started again after a pause that doubles up to 30 s.
  DWORD m_dwRetryAt = 0;
  bool m_bRetryWait = false;
  DWORD m_dwBackoffMs = 1000;
};
