// Pictures in owned buffers for the converter's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/color_convert.h"

struct OwnedPicture {
  std::vector<uint8_t> bytes;
  corva::imaging::Picture pic;

  OwnedPicture(corva::imaging::PixelFormat format, int width, int height, bool bBottomUp = true,
               uint8_t fill = 0);
  OwnedPicture(const OwnedPicture&) = delete;
  OwnedPicture& operator=(const OwnedPicture&) = delete;
  corva::imaging::ConstPicture View() const;
};

// Y, U, V (or B, G, R for RGB formats) of the pixel at (x, y) as the picture shows it.
struct PixelValue {
  int c[3];
};
PixelValue ReadPixel(const corva::imaging::Picture& pic, int x, int y);
// Sets the pixel's colour (for YUV formats its luma and the chroma of the sample it lies in).
void WritePixel(const corva::imaging::Picture& pic, int x, int y, PixelValue v);

inline constexpr corva::imaging::PixelFormat kAllFormats[] = {
    corva::imaging::PixelFormat::kRgb24, corva::imaging::PixelFormat::kRgb32,
    corva::imaging::PixelFormat::kYuy2,  corva::imaging::PixelFormat::kUyvy,
    corva::imaging::PixelFormat::kNv12,  corva::imaging::PixelFormat::kI420,
    corva::imaging::PixelFormat::kYv12};

const char* FormatName(corva::imaging::PixelFormat format);

// Fills the picture's bytes with a repeatable pseudo-random pattern.
void FillNoise(std::vector<uint8_t>& bytes, uint32_t seed);
