#pragma once
// The uncompressed video types that the grabbing renderer takes from decoders and renders into:
// which picture layout a type describes, and whether its header agrees with its subtype.

#include "imaging/color_convert.h"

#include <windows.h>
#include <dshow.h>

struct VideoPicture {
  corva::imaging::PixelFormat format = corva::imaging::PixelFormat::kRgb24;
  int width = 0;
  int height = 0;          // rows, always positive
  bool bBottomUp = false;  // RGB with a positive biHeight
  DWORD cbFrame = 0;       // bytes of one picture, laid out as LayoutPicture lays it out
};

// What a VIDEOINFOHEADER type of a known uncompressed subtype describes. VFW_E_TYPE_NOT_ACCEPTED
// for another major or format type, an unknown subtype, or a header that contradicts its subtype
// (a bit depth or compression of another layout, an image size too small for the picture);
// E_FAIL for a size the layout cannot hold (none, odd where the chroma is subsampled, too
// large) and for top-down RGB, which no decoder here offers.
HRESULT DescribeVideoPicture(const AM_MEDIA_TYPE& mt, VideoPicture* pOut);

// The default picture of the camera: 320 x 240 RGB24 bottom-up.
VideoPicture DefaultVideoPicture();

bool IsYuvPicture(corva::imaging::PixelFormat format);
