// The control program's settings, one row each: the word ZOZctl sets it by, its code in a
// companion request (kCopySetting), the registry value it is kept under, its default, and the
// command that takes it to the camera. ZOZctl, the window, the stored settings and what is
// sent to each camera all read these rows, so a new on/off setting is one row here plus the
// pin's handler of its command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "control/codec/ctrl_messages.h"
#include "controller/companion_protocol.h"
#include "controller/controller_model.h"

// An on/off setting, stored as a REG_DWORD 0 or 1.
struct SwitchSetting {
  const char* verb;       // ZOZctl's word: "<verb> on|off"
  uint32_t code;          // CompanionSetting
  const char* valueName;  // the registry value
  bool defaultOn;         // when nothing (or not a DWORD) is stored
  // The command that carries it to the camera; 0 for the program's own (the loop). A
  // command with a setting payload carries it alone; CTRL_SET_FILE_FIT carries it with the fit.
  uint32_t commandType;
  // Where a camera keeps it; nullptr for the program's own, which is one for every camera.
  bool CameraSettings::*member;
  // Camera 1's is kept under the section's own key rather than the program's (the sound, which
  // a control program for tests keeps apart); every other camera's lies in its own key.
  bool sectionKeyForCamera1;
};

inline constexpr SwitchSetting kSwitchSettings[] = {
    {"loop", corva::kSettingLoop, "Loop", false, 0, nullptr, false},
    {"repeat", corva::kSettingRepeat, "Repeat", true, corva::CTRL_SET_REPEAT,
     &CameraSettings::bRepeat, false},
    {"sound", corva::kSettingSound, "Sound", true, corva::CTRL_SET_SOUND, &CameraSettings::bSound,
     true},
    {"mirror", corva::kSettingMirror, "Mirror", false, corva::CTRL_SET_FILE_FIT,
     &CameraSettings::bMirror, false},
};

// The row of a verb or of a companion code; nullptr when there is none.
const SwitchSetting* FindSwitchByVerb(const std::string& verb);
const SwitchSetting* FindSwitch(uint32_t code);

// A setting that is not on/off: the fit of a film (a FILE_FIT_* value) and the idle picture
// (an ANSI path, empty for the installation's).
struct ValueSetting {
  const char* verb;
  uint32_t code;  // CompanionSetting; 0 when it has a request of its own (kCopyPicture)
  const char* valueName;
  uint32_t commandType;
};

inline constexpr ValueSetting kFitSetting = {"fit", corva::kSettingFileFit, "FileFit",
                                             corva::CTRL_SET_FILE_FIT};
inline constexpr ValueSetting kPictureSetting = {"picture", 0, "Picture", corva::CTRL_SET_PICTURE};
