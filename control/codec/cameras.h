// How many cameras the module lists. Camera 1 is the one every installation has; the others
// are numbered 2 to kMaxCameras, each a filter class of its own in the same module.
#pragma once

#include <cstdint>

namespace corva {

inline constexpr uint32_t kMaxCameras = 4;

// How many cameras registration lists: a DWORD under HKEY_LOCAL_MACHINE\<kRegistryKey>, in
// the registry's 64-bit view, so that the modules of both bitnesses list the same cameras.
inline constexpr char kRegCameras[] = "Cameras";

constexpr bool IsValidCamera(uint32_t k) { return k >= 1 && k <= kMaxCameras; }

// What a stored count means: a missing value (0) or one outside 1..kMaxCameras is one camera.
constexpr uint32_t CameraCountOf(uint32_t stored) { return IsValidCamera(stored) ? stored : 1; }

}  // namespace corva
