#pragma once
// Pictures as the camera shows them, for comparing frames by content (defined in
// source_fixture.cpp).

#include <windows.h>

#include <string>
#include <vector>

// A picture file as the camera shows it at its default type: decoded and stretched onto
// 320 x 240 RGB24 (bottom-up). Empty when the picture cannot be decoded.
std::vector<BYTE> PictureAsShown(const std::wstring& path);
// Mean absolute difference of two frames' bytes; a large value when the sizes differ.
double MeanDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b);
