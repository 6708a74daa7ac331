#include "tests/control/install_value.h"

#include "control/codec/install_names.h"

#include <windows.h>

InstallValue::InstallValue(const std::string& dir) {
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, &key) != ERROR_SUCCESS) return;
  char old[MAX_PATH] = {};
  DWORD cb = sizeof(old) - 1, type = 0;
  m_bHad = RegQueryValueExA(key, corva::kRegInstall, nullptr, &type, reinterpret_cast<BYTE*>(old),
                            &cb) == ERROR_SUCCESS;
  m_old = old;
  if (dir.empty())
    RegDeleteValueA(key, corva::kRegInstall);
  else
    RegSetValueExA(key, corva::kRegInstall, 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                   static_cast<DWORD>(dir.size() + 1));
  RegCloseKey(key);
}

InstallValue::~InstallValue() {
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, &key) != ERROR_SUCCESS) return;
  if (m_bHad)
    RegSetValueExA(key, corva::kRegInstall, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_old.c_str()),
                   static_cast<DWORD>(m_old.size() + 1));
  else
    RegDeleteValueA(key, corva::kRegInstall);
  RegCloseKey(key);
}
