#pragma once
// Frames that carry their own number: 16 vertical bars across the picture, white for a 1 bit
// and black for a 0, the highest bit at the left; every row the same. Black (0) is no number,
// so that the stand-in picture reads as 0.

#include <cstdint>
#include <vector>

constexpr int kNumberBars = 16;

// A top-down RGB24 (B, G, R) or NV12 frame of w x h showing n.
inline std::vector<uint8_t> NumberedFrame(int w, int h, bool nv12, uint32_t n) {
  if (!nv12) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int bar = x * kNumberBars / w;
        const uint8_t v = (n >> (kNumberBars - 1 - bar)) & 1 ? 255 : 0;
        uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = p[1] = p[2] = v;
      }
    return f;
  }
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int bar = x * kNumberBars / w;
      f[static_cast<size_t>(y) * w + x] = (n >> (kNumberBars - 1 - bar)) & 1 ? 235 : 16;
    }
  return f;
}
