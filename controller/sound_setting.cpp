#include "controller/sound_setting.h"

#include <windows.h>

#include <string>

namespace {

constexpr char kSettingsKey[] = "Software\\Corvane\\ZOZevazor";
constexpr char kSoundValue[] = "Sound";

std::string KeyName(const char* pszSection) {
  std::string key = kSettingsKey;
  if (pszSection && pszSection[0]) {
    key += "\\Sections\\";
    for (const char* p = pszSection; *p; ++p) key += *p == '\\' ? '_' : *p;
  }
  return key;
}

}  // namespace

bool LoadSoundSetting(const char* pszSection) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyName(pszSection).c_str(), 0, KEY_READ, &hKey) !=
      ERROR_SUCCESS)
    return true;
  DWORD value = 1, type = 0, cb = sizeof value;
  const LONG rc =
      RegQueryValueExA(hKey, kSoundValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb);
  RegCloseKey(hKey);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || cb != sizeof value) return true;
  return value != 0;
}

void SaveSoundSetting(const char* pszSection, bool bOn) {
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyName(pszSection).c_str(), 0, nullptr, 0, KEY_WRITE,
                      nullptr, &hKey, nullptr) != ERROR_SUCCESS)
    return;
  const DWORD value = bOn ? 1 : 0;
  RegSetValueExA(hKey, kSoundValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                 sizeof value);
  RegCloseKey(hKey);
}
