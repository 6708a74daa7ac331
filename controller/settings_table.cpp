/*
 * Finds a setting's row by scanning the table, gives new camera settings the defaults of their
 * rows, and maps a choice's words to their indexes.
 */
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

// Case matters, and *pValue is left alone on failure; for the fit, "bars" gives 1.
bool ChoiceSetting::Parse(const std::string& word, uint32_t* pValue) const {
  for (uint32_t i = 0; i < kCount; ++i) {
    if (word != words[i]) continue;
    *pValue = i;
    return true;
  }
  return false;
}

std::string ChoiceSetting::Synopsis() const {
  std::string s = "<";
  for (uint32_t i = 0; i < kCount; ++i) s += std::string(i ? "|" : "") + words[i];
  return s + ">";
}
