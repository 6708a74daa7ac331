/*
 * Loads and saves the settings of each camera and of the program itself in the user's registry,
 * driven by the rows of the settings table. Camera 1 shares the program's key, except for switches
 * marked sectionKeyForCamera1, which go through LoadSectionSwitch and SaveSectionSwitch; higher
 * cameras have a subkey each. ReadCamera and WriteCamera serve both cases and must skip the same
 * rows. Loading starts from defaults and replaces only what is stored in a valid form.
 */
#include "controller/user_settings.h"

#include <windows.h>

#include <string>

#include "control/codec/ctrl_messages.h"
#include "controller/settings_table.h"
#include "controller/sound_setting.h"

namespace {

constexpr char kSettingsKey[] = "Software\\Corvane\\ZOZevazor";

// Leaves *pValue alone unless a whole REG_DWORD was read, so the callers keep their defaults.
bool ReadDword(HKEY key, const char* name, DWORD* pValue) {
  DWORD type = 0, v = 0, cb = sizeof v;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || cb != sizeof v)
    return false;
  *pValue = v;
  return true;
}

void WriteDword(HKEY key, const char* name, DWORD v) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// A camera's settings in its key; camera 1's switches kept under the section's key are not.
void ReadCamera(HKEY key, CameraSettings* s, bool bFirst) {
  DWORD v = 0;
  for (const SwitchSetting& row : kSwitchSettings)
    if (row.member && !(bFirst && row.sectionKeyForCamera1) && ReadDword(key, row.valueName, &v))
      s->*row.member = v != 0;
  // Word doubles as the range check: a stored 3 has no word, so the fit keeps its earlier value.
  if (ReadDword(key, kFitSetting.valueName, &v) && kFitSetting.Word(v)) s->nFileFit = v;
  char path[corva::kMaxPathBytes + 2] = {};
  DWORD type = 0, cb = corva::kMaxPathBytes + 1;
  if (RegQueryValueExA(key, kPictureSetting.valueName, nullptr, &type,
                       reinterpret_cast<BYTE*>(path), &cb) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // A registry string may be stored without its terminator, so one is added after the bytes
    // read. The array is one byte larger than the size offered to the query, which leaves room for
    // it.
    path[cb <= corva::kMaxPathBytes + 1 ? cb : corva::kMaxPathBytes + 1] = 0;
    s->strPicture = path;
    // An unterminated value can fill all kMaxPathBytes + 1 bytes; that is one too long, and the
    // idle picture falls back to the empty path.
    if (s->strPicture.size() > corva::kMaxPathBytes) s->strPicture.clear();
  }
}

void WriteCamera(HKEY key, const CameraSettings& s, bool bFirst) {
  for (const SwitchSetting& row : kSwitchSettings)
    if (row.member && !(bFirst && row.sectionKeyForCamera1))
      WriteDword(key, row.valueName, s.*row.member);
  WriteDword(key, kFitSetting.valueName, s.nFileFit);
  RegSetValueExA(key, kPictureSetting.valueName, 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(s.strPicture.c_str()),
                 static_cast<DWORD>(s.strPicture.size() + 1));
}

// The program's own switch (the loop), one for every camera.
bool* ProgramSwitch(UserSettings* s, const SwitchSetting&) { return &s->bLoop; }
// The row is ignored because the loop is the one row without a member; another such row would
// share bLoop unless told apart in both overloads.
bool ProgramSwitch(const UserSettings& s, const SwitchSetting&) { return s.bLoop; }

// Cameras 2 and up keep all their settings in a subkey of their own.
std::string CameraKey(uint32_t nCamera, const char* pszSection) {
  std::string key = kSettingsKey;
  if (pszSection && pszSection[0]) {
    key += "\\Sections\\";
    for (const char* p = pszSection; *p; ++p) key += *p == '\\' ? '_' : *p;
  }
  // Camera 2 of section t lies in Sections\t\Camera 2 below the program's key, and without a
  // section directly in Camera 2.
  return key + "\\Camera " + std::to_string(nCamera);
}

}  // namespace

UserSettings LoadUserSettings(const char* pszSection) {
  UserSettings s;
  // Read before the program's key is opened, so these switches are loaded even when that key does
  // not exist and the function returns early.
  for (const SwitchSetting& row : kSwitchSettings)
    if (row.member && row.sectionKeyForCamera1)
      s.camera.*row.member = LoadSectionSwitch(pszSection, row);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  ReadCamera(key, &s.camera, true);
  DWORD v = 0;
  for (const SwitchSetting& row : kSwitchSettings)
    if (!row.member && ReadDword(key, row.valueName, &v)) *ProgramSwitch(&s, row) = v != 0;
  RegCloseKey(key);
  return s;
}

void SaveUserSettings(const UserSettings& s, const char* pszSection) {
  for (const SwitchSetting& row : kSwitchSettings)
    if (row.member && row.sectionKeyForCamera1)
      SaveSectionSwitch(pszSection, row, s.camera.*row.member);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  WriteCamera(key, s.camera, true);
  for (const SwitchSetting& row : kSwitchSettings)
    if (!row.member) WriteDword(key, row.valueName, ProgramSwitch(s, row));
  RegCloseKey(key);
}

CameraSettings LoadCameraSettings(uint32_t nCamera, const char* pszSection) {
  // Numbers 0 and 1 both mean the first camera.
  if (nCamera <= 1) return LoadUserSettings(pszSection).camera;
  CameraSettings s;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, CameraKey(nCamera, pszSection).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return s;
  ReadCamera(key, &s, false);
  RegCloseKey(key);
  return s;
}

void SaveCameraSettings(uint32_t nCamera, const CameraSettings& s, const char* pszSection) {
  if (nCamera <= 1) {
    // SaveUserSettings writes the loop switch too, so the stored one is loaded first and only the
    // camera part replaced; otherwise saving a camera would reset the loop to its default.
    UserSettings u = LoadUserSettings(pszSection);
    u.camera = s;
    return SaveUserSettings(u, pszSection);
  }
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, CameraKey(nCamera, pszSection).c_str(), 0, nullptr, 0,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  WriteCamera(key, s, false);
  RegCloseKey(key);
}
