/*
 * Reads and writes one switch of the settings table as a REG_DWORD under HKEY_CURRENT_USER, in the
 * program's key or in a subkey for the section. Both directions build the key with KeyName, so a
 * saved value is found again.
 */
#include "controller/sound_setting.h"

#include <windows.h>

#include <string>

#include "controller/settings_table.h"

namespace {

constexpr char kSettingsKey[] = "Software\\Corvane\\ZOZevazor";

std::string KeyName(const char* pszSection) {
  std::string key = kSettingsKey;
  if (pszSection && pszSection[0]) {
    key += "\\Sections\\";
    // A backslash would open a further level of keys, so section a\b becomes the single subkey
    // a_b.
    for (const char* p = pszSection; *p; ++p) key += *p == '\\' ? '_' : *p;
  }
  return key;
}

}  // namespace

bool LoadSectionSwitch(const char* pszSection, const SwitchSetting& row) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyName(pszSection).c_str(), 0, KEY_READ, &hKey) !=
      ERROR_SUCCESS)
    return row.defaultOn;
  DWORD value = 0, type = 0, cb = sizeof value;
  const LONG rc =
      RegQueryValueExA(hKey, row.valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb);
  RegCloseKey(hKey);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || cb != sizeof value) return row.defaultOn;
  return value != 0;
}

// Creates the key when it is absent; a failure is silent and leaves the stored value as it was.
void SaveSectionSwitch(const char* pszSection, const SwitchSetting& row, bool bOn) {
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyName(pszSection).c_str(), 0, nullptr, 0, KEY_WRITE,
                      nullptr, &hKey, nullptr) != ERROR_SUCCESS)
    return;
  const DWORD value = bOn ? 1 : 0;
  RegSetValueExA(hKey, row.valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                 sizeof value);
  RegCloseKey(hKey);
}
