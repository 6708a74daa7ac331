// The camera's values under HKLM\Software\Corvane\Camera that the Media Foundation twin
// reads. The platform's camera service is a 64-bit process on 64-bit Windows, so they live
// in the 64-bit view whichever program writes or reads them.
#pragma once

#include <windows.h>

#include <cstring>

#include "control/codec/install_names.h"
#include "mf/mf_names.h"

namespace corva::mf {

// The value's bytes (REG_SZ or REG_DWORD as asked by flags, RRF_RT_*); false when missing.
inline bool ReadCameraValue(const char* name, DWORD flags, void* buf, DWORD cb) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return false;
  const bool ok = RegGetValueA(key, nullptr, name, flags, nullptr, buf, &cb) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Marks the camera installed (and names its feed, when pszFeed is not null), or removes the
// mark; false when the key cannot be written (not an administrator).
inline bool WriteCameraMarker(bool bInstalled, const char* pszFeed) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc;
  if (bInstalled) {
    const DWORD one = 1;
    rc = RegSetValueExA(key, kRegInstalled, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                        sizeof one);
    if (rc == ERROR_SUCCESS && pszFeed)
      rc = RegSetValueExA(key, kRegFeedName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszFeed),
                          static_cast<DWORD>(std::strlen(pszFeed) + 1));
  } else {
    rc = RegDeleteValueA(key, kRegInstalled);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace corva::mf
