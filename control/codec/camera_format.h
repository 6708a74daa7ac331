// The numbers of the camera's own format, 320 x 240 RGB24 at 15 frames a second: what it sends
// until an application chooses another. The pin makes its format value of them
// (kDefaultVideoFormat, sources/pin_format.h); a client that links nothing of the camera (the
// capture application) reads them here.
#pragma once

#include <cstdint>

namespace corva {

inline constexpr int32_t kCameraWidth = 320;
inline constexpr int32_t kCameraHeight = 240;
inline constexpr int64_t kCameraFrameInterval = 666670;  // 100 ns

}  // namespace corva
