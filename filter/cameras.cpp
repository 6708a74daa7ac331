/*
 * Looks up each camera's class, name and device path in constant tables indexed by number minus
 * one, and reads the configured camera count from the registry. A number outside the valid range
 * is treated as camera 1, while the reverse lookup answers 0 for a foreign class.
 */
#include "filter/cameras.h"

#include "control/codec/install_names.h"

namespace {

// Constant data, in place before dynamic initialization, when g_Templates calls CameraClsid and
// CameraName.
const CLSID kClsids[corva::kMaxCameras] = {CameraClsidOf(1), CameraClsidOf(2), CameraClsidOf(3),
                                           CameraClsidOf(4)};
const WCHAR* const kNames[corva::kMaxCameras] = {L"Corvane虚拟摄像头", L"Corvane虚拟摄像头 2",
                                                 L"Corvane虚拟摄像头 3", L"Corvane虚拟摄像头 4"};
static_assert(corva::kMaxCameras == 4, "one CLSID and one name for every camera");

uint32_t Index(uint32_t k) { return corva::IsValidCamera(k) ? k - 1 : 0; }

}  // namespace

const CLSID& CameraClsid(uint32_t k) { return kClsids[Index(k)]; }

const WCHAR* CameraName(uint32_t k) { return kNames[Index(k)]; }

std::wstring CameraDevicePath(uint32_t k) {
  return L"\\\\?\\corvane#camera#" + std::to_wstring(Index(k) + 1);
}

uint32_t CameraOfClsid(REFCLSID clsid) {
  for (uint32_t k = 1; k <= corva::kMaxCameras; ++k)
    if (clsid == kClsids[k - 1]) return k;
  return 0;
}

uint32_t ConfiguredCameraCount() {
  HKEY key = nullptr;
  // The 64-bit view is named explicitly, so 32-bit and 64-bit hosts read the same value.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &key) != ERROR_SUCCESS)
    return 1;
  DWORD value = 0, type = 0, cb = sizeof value;
  const LONG rc = RegQueryValueExA(key, corva::kRegCameras, nullptr, &type,
                                   reinterpret_cast<BYTE*>(&value), &cb);
  RegCloseKey(key);
  // A missing value, another type or another size counts as one camera.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || cb != sizeof value) return 1;
  return corva::CameraCountOf(value);
}
