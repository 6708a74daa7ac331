// How the command-line companion talks to the running control program: WM_COPYDATA to the
// control program's main window, so that the control program stays the only writer of the
// mailboxes.
#pragma once

#include <windows.h>

#include <cstdint>

namespace corva {

inline constexpr char kControllerWindowClass[] = "CorvaneZOZevazor";
inline constexpr char kCompanionReplyClass[] = "CorvaneZOZctlReply";

// Registered message: the window answers a hash of the name of its section (SectionTag), so
// that a program for tests is told apart from the camera's.
inline constexpr char kQuerySectionMessage[] = "Corvane.ZOZevazor.QuerySection";

constexpr uint32_t SectionTag(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
  return h | 1;  // never 0, which SendMessage answers for no answer
}

// COPYDATASTRUCT::dwData of the requests and replies. Requests about one application start
// with its process id (uint32; 0: the only one).
enum CompanionRequest : uint32_t {
  // uint32 pid, then one catalogue command exactly as it goes into the mailbox (dwTime and
  // nSlot are stamped by the control program).
  kCopyCommand = 0x5A4F5A11,
  // uint32 pid, uint32 flags (kStatusInternal); wParam is the companion's reply window,
  // which receives kCopyTextReply.
  kCopyStatus = 0x5A4F5A12,
  // No data; the reply lists the applications, one a line: "pid<TAB>source<TAB>host".
  kCopyList = 0x5A4F5A13,
  // uint32 setting (kSetting*), uint32 value: a setting of every camera, persisted.
  kCopySetting = 0x5A4F5A14,
  // The user's idle picture: an ANSI path, zero-terminated ("" the installation's).
  kCopyPicture = 0x5A4F5A15,
  // uint32 slot: a camera announces itself on this slot (a second start of the program).
  kCopyAttach = 0x5A4F5A16,
  // No data: the control program closes.
  kCopyQuit = 0x5A4F5A17,
  // No data: the window opens (a start by the user while the program runs).
  kCopyOpen = 0x5A4F5A18,
  // One catalogue command that chooses a source, exactly as it goes into a mailbox: the
  // source of the Media Foundation twin (see twin_runner.h).
  kCopyTwin = 0x5A4F5A19,
  // No data; wParam is the companion's reply window: the twin's state as "key=value" lines.
  kCopyTwinStatus = 0x5A4F5A1A,
  kCopyTextReply = 0x5A4F5A20,
};

inline constexpr uint32_t kStatusInternal = 1;

enum CompanionSetting : uint32_t {
  kSettingLoop = 1,
  kSettingRepeat = 2,
  kSettingFileFit = 3,  // FILE_FIT_*
  kSettingMirror = 4,
  kSettingSound = 5,
};

// What the control program answers to a WM_COPYDATA request.
enum CompanionResult : LRESULT {
  kResultOk = 1,
  kResultUnknownRequest = 0,
  kResultNotConnected = -1,  // no mailbox
  kResultBadCommand = -2,    // not a complete message of the catalogue
  kResultNoFile = -3,        // the file to play does not exist
  kResultOutOfRange = -4,    // seek beyond the file, rate or source outside what the camera takes
  kResultNoDriver = -5,      // no camera driver with that index
  kResultNoSuchApp = -6,     // no application with that process id uses the camera
  kResultAmbiguous = -7,     // no process id given, and several applications use the camera
  kResultNoApp = -8,         // no application uses the camera
};

}  // namespace corva
