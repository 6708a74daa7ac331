#include "controller/user_settings.h"

#include <windows.h>

#include "control/codec/ctrl_messages.h"
#include "controller/sound_setting.h"

namespace {

constexpr char kSettingsKey[] = "Software\\Corvane\\ZOZevazor";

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

}  // namespace

UserSettings LoadUserSettings(const char* pszSection) {
  UserSettings s;
  s.camera.bSound = LoadSoundSetting(pszSection);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  DWORD v = 0;
  if (ReadDword(key, "Repeat", &v)) s.camera.bRepeat = v != 0;
  if (ReadDword(key, "FileFit", &v) && v <= corva::FILE_FIT_FILL) s.camera.nFileFit = v;
  if (ReadDword(key, "Mirror", &v)) s.camera.bMirror = v != 0;
  if (ReadDword(key, "Loop", &v)) s.bLoop = v != 0;
  char path[corva::kMaxPathBytes + 2] = {};
  DWORD type = 0, cb = corva::kMaxPathBytes + 1;
  if (RegQueryValueExA(key, "Picture", nullptr, &type, reinterpret_cast<BYTE*>(path), &cb) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    path[cb <= corva::kMaxPathBytes + 1 ? cb : corva::kMaxPathBytes + 1] = 0;
    s.camera.strPicture = path;
    if (s.camera.strPicture.size() > corva::kMaxPathBytes) s.camera.strPicture.clear();
  }
  RegCloseKey(key);
  return s;
}

void SaveUserSettings(const UserSettings& s, const char* pszSection) {
  SaveSoundSetting(pszSection, s.camera.bSound);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  WriteDword(key, "Repeat", s.camera.bRepeat);
  WriteDword(key, "FileFit", s.camera.nFileFit);
  WriteDword(key, "Mirror", s.camera.bMirror);
  WriteDword(key, "Loop", s.bLoop);
  RegSetValueExA(key, "Picture", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(s.camera.strPicture.c_str()),
                 static_cast<DWORD>(s.camera.strPicture.size() + 1));
  RegCloseKey(key);
}
