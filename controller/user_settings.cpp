#include "controller/user_settings.h"

#include <windows.h>

#include <string>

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

// Everything of a camera's settings but its sound, which camera 1 keeps apart.
void ReadCamera(HKEY key, CameraSettings* s) {
  DWORD v = 0;
  if (ReadDword(key, "Repeat", &v)) s->bRepeat = v != 0;
  if (ReadDword(key, "FileFit", &v) && v <= corva::FILE_FIT_FILL) s->nFileFit = v;
  if (ReadDword(key, "Mirror", &v)) s->bMirror = v != 0;
  char path[corva::kMaxPathBytes + 2] = {};
  DWORD type = 0, cb = corva::kMaxPathBytes + 1;
  if (RegQueryValueExA(key, "Picture", nullptr, &type, reinterpret_cast<BYTE*>(path), &cb) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    path[cb <= corva::kMaxPathBytes + 1 ? cb : corva::kMaxPathBytes + 1] = 0;
    s->strPicture = path;
    if (s->strPicture.size() > corva::kMaxPathBytes) s->strPicture.clear();
  }
}

void WriteCamera(HKEY key, const CameraSettings& s) {
  WriteDword(key, "Repeat", s.bRepeat);
  WriteDword(key, "FileFit", s.nFileFit);
  WriteDword(key, "Mirror", s.bMirror);
  RegSetValueExA(key, "Picture", 0, REG_SZ, reinterpret_cast<const BYTE*>(s.strPicture.c_str()),
                 static_cast<DWORD>(s.strPicture.size() + 1));
}

// Cameras 2 and up keep all their settings in a subkey of their own.
std::string CameraKey(uint32_t nCamera, const char* pszSection) {
  std::string key = kSettingsKey;
  if (pszSection && pszSection[0]) {
    key += "\\Sections\\";
    for (const char* p = pszSection; *p; ++p) key += *p == '\\' ? '_' : *p;
  }
  return key + "\\Camera " + std::to_string(nCamera);
}

}  // namespace

UserSettings LoadUserSettings(const char* pszSection) {
  UserSettings s;
  s.camera.bSound = LoadSoundSetting(pszSection);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  ReadCamera(key, &s.camera);
  DWORD v = 0;
  if (ReadDword(key, "Loop", &v)) s.bLoop = v != 0;
  RegCloseKey(key);
  return s;
}

void SaveUserSettings(const UserSettings& s, const char* pszSection) {
  SaveSoundSetting(pszSection, s.camera.bSound);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  WriteCamera(key, s.camera);
  WriteDword(key, "Loop", s.bLoop);
  RegCloseKey(key);
}

CameraSettings LoadCameraSettings(uint32_t nCamera, const char* pszSection) {
  if (nCamera <= 1) return LoadUserSettings(pszSection).camera;
  CameraSettings s;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, CameraKey(nCamera, pszSection).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return s;
  ReadCamera(key, &s);
  DWORD v = 0;
  if (ReadDword(key, "Sound", &v)) s.bSound = v != 0;
  RegCloseKey(key);
  return s;
}

void SaveCameraSettings(uint32_t nCamera, const CameraSettings& s, const char* pszSection) {
  if (nCamera <= 1) {
    UserSettings u = LoadUserSettings(pszSection);
    u.camera = s;
    return SaveUserSettings(u, pszSection);
  }
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, CameraKey(nCamera, pszSection).c_str(), 0, nullptr, 0,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  WriteCamera(key, s);
  WriteDword(key, "Sound", s.bSound);
  RegCloseKey(key);
}
