// One application that uses the camera, as the control program sees it: the endpoint on the
// mailbox of its camera, the commands sent to it, and what the camera reports it shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "control/codec/cameras.h"
#include "control/codec/ctrl_codec.h"
#include "control/control_channel.h"

// The settings of the control program that every camera gets when it announces itself. The
// on/off ones start at their defaults in controller/settings_table.h.
struct CameraSettings {
  CameraSettings();
  bool bRepeat;
  bool bSound;
  std::string strPicture;  // the user's idle picture; empty: the installation's
  uint32_t nFileFit = corva::FILE_FIT_STRETCH;
  bool bMirror;
};

// Why a request is refused before it reaches the camera.
enum class Refusal {
  kNone,
  kNotConnected,  // no mailbox
  kBadCommand,    // not a complete command of the catalogue
  kNoFile,        // the file to play does not exist
  kOutOfRange,    // a seek beyond the file, a rate or a source outside what the camera takes
  kNoDriver,      // no camera driver with that index
  kNoShortName,   // a name the code page cannot hold, on a volume without short names
};

class CControllerModel {
 public:
  // pszSection names another section than the camera's, for tests.
  CControllerModel(int nSlot, const char* pszSection = nullptr);
  ~CControllerModel();
  CControllerModel(const CControllerModel&) = delete;
  CControllerModel& operator=(const CControllerModel&) = delete;

  bool Connected() const { return m_Channel.IsConnected(); }
  int Slot() const { return m_nSlot; }

  // Checks a command against what the camera reports; Refusal::kNone when it may go, else
  // why not, with a sentence for the user in *pWhy.
  Refusal Check(const corva::ControlCommand& cmd, std::string* pWhy) const;
  // Queues one command of the catalogue and sends it as soon as the mailbox is free. False,
  // sending nothing, when there is no mailbox or the command is not in the catalogue.
  bool Send(const corva::ControlCommand& cmd);
  // A raw command as the companion hands it over: decoded, checked and encoded again, so
  // that only complete catalogue messages leave.
  Refusal SendRaw(const void* pBytes, size_t cb, corva::ControlCommand* pSent, std::string* pWhy);

  bool PlayFile(const char* pszPath);  // "" plays the background picture
  bool SelectSource(uint32_t nSelector);
  bool ScreenCursor();
  bool ScreenWindow(uint32_t nFit, HWND hwnd);
  bool ScreenRect(uint32_t nFit, const RECT& rc);
  bool Pause();
  bool Stop();
  bool Seek(int32_t nSeconds);
  bool SetRate(double rate);
  // Sends every setting (repeat, sound, picture, file fit).
  void SendSettings(const CameraSettings& s);

  void SetLoop(bool bLoop) { m_bLoop = bLoop; }
  bool Loop() const { return m_bLoop; }

  // One turn: the oldest queued command goes out when mailbox A is free, and one
  // notification is taken from mailbox B. True when something that is shown changed.
  bool Poll();
  // True once when the camera has announced itself (a new application, or one found
  // running): the caller sends it the settings then.
  bool TakeAnnounced();

  // The application: known once the camera has reported its state.
  DWORD HostPid() const { return m_State.pid; }
  bool HasState() const { return m_bHaveState; }
  // True once the camera has said anything (its host or its state).
  bool Heard() const { return m_bHaveState || !m_strHost.empty(); }
  // True while the application is known and its process runs.
  bool InUse() const;
  const std::string& HostPath() const { return m_strHost; }
  std::string HostName() const;  // the executable's file name
  const corva::StateReport& State() const { return m_State; }
  // The number of the camera the application opened; 1 until it has reported.
  uint32_t Camera() const {
    return m_bHaveState && corva::IsValidCamera(m_State.camera) ? m_State.camera : 1;
  }

  // What the camera shows, in words: from its report, else from the last command.
  std::string SourceText() const;
  // Why a stand-in picture shows; empty when what was asked for shows.
  std::string FallbackText() const;
  // Playing, paused, ended or stopped, with position and duration where a file plays.
  std::string PlayText() const;
  // "640x480 YUY2, 30.00 fps"; empty before the first report.
  std::string FormatText() const;

  bool EndOfFile() const;
  unsigned Completions() const { return m_nCompletions; }
  size_t Pending() const { return m_Channel.PendingCount(); }
  unsigned Sent() const { return m_nSent; }
  // True when the camera has taken the last message written into mailbox A.
  bool MailboxEmpty() const;

  // "key=value" lines for the companion's status command; bInternal adds the mailbox's
  // own fields (pending, mailbox, slot), which the companion's --wait uses.
  std::string StatusText(bool bInternal) const;

 private:
  void Describe(const corva::ControlCommand& cmd);
  void TakeState(const corva::StateReport& r);
  void WatchProcess(DWORD pid);

  CControlChannel m_Channel;
  CSharedMemory m_View;  // the same section, to see whether the camera took our message
  int m_nSlot;
  bool m_bLoop = false;
  unsigned m_nCompletions = 0;
  unsigned m_nSent = 0;
  bool m_bAnnounced = false;
  bool m_bHaveState = false;
  corva::StateReport m_State;
  HANDLE m_hProcess = nullptr;  // the application, to see it end
  DWORD m_dwGonePid = 0;        // an application that ended; its slot may still be marked
  std::string m_strHost;
  std::string m_strAsked;  // the last source asked for, until the camera reports
};

// Text helpers shared by the window and the companion.
std::string FormatSeconds(int64_t t100ns);
const char* SourceKeyword(uint32_t source);
const char* FallbackKeyword(uint32_t fallback);
const char* PlayKeyword(uint32_t play);
const char* FileFitKeyword(uint32_t fit);  // the words of ZOZctl fit
std::string FourccName(uint32_t fourcc, uint32_t bits);
