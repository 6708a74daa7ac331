// The formats of the Media Foundation camera: NV12, YUY2 and RGB32, each at 640 x 480,
// 1280 x 720 and 1920 x 1080, each at 30 and 15 frames a second; NV12 at 640 x 480 and 30
// first, the type in force until a client chooses. Frames are top-down with tight rows.
#pragma once

#include <windows.h>

#include <mfidl.h>

#include <cstddef>
#include <cstdint>

#include "imaging/color_convert.h"

namespace corva::mf {

struct CameraFormat {
  const GUID* subtype;
  imaging::PixelFormat pixels;
  UINT32 width;
  UINT32 height;
  UINT32 fps;

  // 100 ns units.
  LONGLONG Interval() const { return 10000000LL / fps; }
  size_t FrameBytes() const;
  // Bytes from one row of the first plane to the next.
  LONG Stride() const;
};

size_t CameraFormatCount();
const CameraFormat& CameraFormatAt(size_t i);

// A media type describing the format, as the stream lists it.
HRESULT MakeMediaType(const CameraFormat& f, IMFMediaType** ppType);

// The index of the format a type asks for, or -1: its subtype and frame size must be one of
// ours; a frame rate, when given, 30 or 15 (a type without one takes 30).
int FindCameraFormat(IMFMediaType* pType);

// The picture a frame of the format has in buf.
bool LayoutFrame(const CameraFormat& f, uint8_t* buf, imaging::Picture* pOut);

}  // namespace corva::mf
