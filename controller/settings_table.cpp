#include "controller/settings_table.h"

const SwitchSetting* FindSwitchByVerb(const std::string& verb) {
  for (const SwitchSetting& s : kSwitchSettings)
    if (verb == s.verb) return &s;
  return nullptr;
}

const SwitchSetting* FindSwitch(uint32_t code) {
  for (const SwitchSetting& s : kSwitchSettings)
    if (s.code == code) return &s;
  return nullptr;
}

CameraSettings::CameraSettings() {
  for (const SwitchSetting& s : kSwitchSettings)
    if (s.member) this->*s.member = s.defaultOn;
}
