// The camera's values under HKLM\Software\Corvane\Camera that the Media Foundation twin
// reads. The platform's camera service is a 64-bit process on 64-bit Windows, so they live
// in the 64-bit view whichever program writes or reads them.
#pragma once

#include <windows.h>

#include "control/codec/install_names.h"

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

}  // namespace corva::mf
