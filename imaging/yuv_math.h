// BT.601 limited-range arithmetic of one pixel, in the fixed point that the vector rows use
// too, so that every routine gives the same bytes. Internal to imaging/ and its tests.
#pragma once

#include <cstdint>

namespace corva::imaging::yuv {

// RGB to YUV, 8 fractional bits.
constexpr int kYr = 66, kYg = 129, kYb = 25;
constexpr int kUr = -38, kUg = -74, kUb = 112;
constexpr int kVr = 112, kVg = -94, kVb = -18;

// YUV to RGB, 6 fractional bits. Luma is scaled by (Y * 257 * kYScale) >> 16, which is
// Y * 1.164 * 64; kYBias takes off 16 * 1.164 * 64 and adds the rounding half.
constexpr int kYScale = 18997;
constexpr int kYBias = -1160;
constexpr int kUToB = 129;  // 2.018
constexpr int kUToG = 25;   // 0.391
constexpr int kVToG = 52;   // 0.813
constexpr int kVToR = 102;  // 1.596

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline uint8_t RgbToY(int r, int g, int b) {
  return static_cast<uint8_t>(((kYr * r + kYg * g + kYb * b + 128) >> 8) + 16);
}
inline uint8_t RgbToU(int r, int g, int b) {
  return static_cast<uint8_t>((kUr * r + kUg * g + kUb * b + 0x8080) >> 8);
}
inline uint8_t RgbToV(int r, int g, int b) {
  return static_cast<uint8_t>((kVr * r + kVg * g + kVb * b + 0x8080) >> 8);
}

inline uint8_t Avg(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

inline int LumaTerm(int y) { return ((y * 257 * kYScale) >> 16) + kYBias; }

// Writes B, G, R.
inline void YuvToBgr(int y, int u, int v, uint8_t* pBgr) {
  const int l = LumaTerm(y);
  const int d = u - 128;
  const int e = v - 128;
  pBgr[0] = Clamp255((l + kUToB * d) >> 6);
  pBgr[1] = Clamp255((l - kUToG * d - kVToG * e) >> 6);
  pBgr[2] = Clamp255((l + kVToR * e) >> 6);
}

}  // namespace corva::imaging::yuv
