// The control program's settings, one row each: the word ZOZctl sets it by and its help, its
// code in a companion request (kCopySetting), the registry value it is kept under, its default,
// the command that takes it to the camera, and how the window shows it. ZOZctl (its parsing and
// its help), the window, the stored settings and what is sent to each camera all read these
// rows, and each row's command is checked below against the catalogue of the mailbox
// (corva::kCommandKinds), which names the settings every command carries. So a new on/off
// setting is one row here, its command in the catalogue, and the pin's handler of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "controller/companion_protocol.h"
#include "controller/controller_model.h"

// Where the window puts a setting's check box: the group of controls it stands in (which
// also places it in the tab order), and its place in the window.
enum class SettingsGroup : uint8_t { kFiles, kPlayback };
struct CheckBoxPlace {
  const char* label;
  SettingsGroup group;
  int x, y, width;
};

// An on/off setting, stored as a REG_DWORD 0 or 1.
struct SwitchSetting {
  const char* verb;       // ZOZctl's word: "<verb> on|off"
  const char* help;       // what ZOZctl's help says it does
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
  CheckBoxPlace box;
};

inline constexpr SwitchSetting kSwitchSettings[] = {
    {"loop",
     "start a file again when it ends",
     corva::kSettingLoop,
     "Loop",
     false,
     0,
     nullptr,
     false,
     {"Loop: start the file again at its end", SettingsGroup::kPlayback, 240, 512, 280}},
    {"repeat",
     "repeat the last frame while nothing new comes",
     corva::kSettingRepeat,
     "Repeat",
     true,
     corva::CTRL_SET_REPEAT,
     &CameraSettings::bRepeat,
     false,
     {"Repeat the last frame", SettingsGroup::kFiles, 320, 197, 180}},
    {"sound",
     "play a film's sound, or open no sound device for it",
     corva::kSettingSound,
     "Sound",
     true,
     corva::CTRL_SET_SOUND,
     &CameraSettings::bSound,
     true,
     {"Sound", SettingsGroup::kPlayback, 420, 481, 120}},
    {"mirror",
     "mirror a file's picture",
     corva::kSettingMirror,
     "Mirror",
     false,
     corva::CTRL_SET_FILE_FIT,
     &CameraSettings::bMirror,
     false,
     {"Mirror", SettingsGroup::kFiles, 240, 197, 70}},
};
inline constexpr size_t kSwitchSettingCount = sizeof kSwitchSettings / sizeof kSwitchSettings[0];

// The row of a verb or of a companion code; nullptr when there is none.
const SwitchSetting* FindSwitchByVerb(const std::string& verb);
const SwitchSetting* FindSwitch(uint32_t code);

// A setting that takes one of a few words: the fit of a film (a FILE_FIT_* value, the index of
// its word), and the labels the window lists it by.
struct ChoiceSetting {
  const char* verb;
  const char* help;
  uint32_t code;  // CompanionSetting
  const char* valueName;
  uint32_t commandType;
  const char* words[3];
  const char* labels[3];

  static constexpr uint32_t kCount = 3;
  // The word of a value; nullptr for a value outside the list.
  const char* Word(uint32_t value) const { return value < kCount ? words[value] : nullptr; }
  // The value of a word; false for a word outside the list.
  bool Parse(const std::string& word, uint32_t* pValue) const;
  // "<a|b|c>", as the help shows the words.
  std::string Synopsis() const;
};

inline constexpr ChoiceSetting kFitSetting = {
    "fit",
    "how a file's picture fills the frame",
    corva::kSettingFileFit,
    "FileFit",
    corva::CTRL_SET_FILE_FIT,
    {"stretch", "bars", "fill"},
    {"Stretch to the frame", "Fit with black bars", "Fill the frame (edges cut)"}};
static_assert(corva::FILE_FIT_STRETCH == 0 && corva::FILE_FIT_BARS == 1 &&
                  corva::FILE_FIT_FILL == kFitSetting.kCount - 1,
              "a fit is the index of its word");

// A setting that names a file: the idle picture, an ANSI path, empty for the installation's,
// which ZOZctl sets by the word defaultWord. It has a request of its own (kCopyPicture).
struct PathSetting {
  const char* verb;
  const char* help;
  const char* defaultWord;
  const char* valueName;
  uint32_t commandType;

  std::string Synopsis() const { return std::string("<file|") + defaultWord + ">"; }
};

inline constexpr PathSetting kPictureSetting = {"picture", "the picture shown while idle",
                                                "default", "Picture", corva::CTRL_SET_PICTURE};

// Each row's command is in the catalogue and carries the row's value, and each value the
// catalogue says a command carries is a row that names that command.
namespace settings_check {

constexpr bool Same(const char* a, const char* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr bool Carries(uint32_t type, const char* valueName) {
  const corva::CommandKind* kind = corva::FindCommandKind(type);
  if (!kind) return false;
  for (const char* stored : kind->stored)
    if (Same(stored, valueName)) return true;
  return false;
}

constexpr bool NamesCommand(const char* valueName, uint32_t type) {
  for (const SwitchSetting& row : kSwitchSettings)
    if (Same(row.valueName, valueName)) return row.commandType == type;
  if (Same(kFitSetting.valueName, valueName)) return kFitSetting.commandType == type;
  if (Same(kPictureSetting.valueName, valueName)) return kPictureSetting.commandType == type;
  return false;
}

constexpr bool RowsMatchTheCatalogue() {
  for (const SwitchSetting& row : kSwitchSettings)
    if (row.commandType != 0 && !Carries(row.commandType, row.valueName)) return false;
  if (!Carries(kFitSetting.commandType, kFitSetting.valueName)) return false;
  if (!Carries(kPictureSetting.commandType, kPictureSetting.valueName)) return false;
  for (const corva::CommandKind& kind : corva::kCommandKinds)
    for (const char* stored : kind.stored)
      if (stored && !NamesCommand(stored, kind.type)) return false;
  return true;
}

}  // namespace settings_check

static_assert(settings_check::RowsMatchTheCatalogue(),
              "every setting's command carries it, and every setting a command carries is a row");
