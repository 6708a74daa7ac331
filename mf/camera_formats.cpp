/*
 * Builds a fixed table of picture formats and translates between its entries and Media Foundation
 * media types. MakeMediaType writes an entry as a type and FindCameraFormat maps a type back to an
 * index, so the attributes used for matching must agree in both. Frame size and layout both come
 * from imaging::LayoutPicture, which keeps the announced sample size in step with the buffers that
 * LayoutFrame divides up.
 */
#include "mf/camera_formats.h"

#include <mfapi.h>

#include "dshow/com_ptr.h"

namespace corva::mf {
namespace {

using imaging::PixelFormat;

struct Size {
  UINT32 width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
constexpr UINT32 kRates[] = {30, 15};

struct Subtype {
  const GUID* guid;
  PixelFormat pixels;
};
const Subtype kSubtypes[] = {
    {&MFVideoFormat_NV12, PixelFormat::kNv12},
    {&MFVideoFormat_YUY2, PixelFormat::kYuy2},
    {&MFVideoFormat_RGB32, PixelFormat::kRgb32},
};

// 18 entries: 3 subtypes by 3 sizes by 2 rates. The leading 3 stands for the rows of kSubtypes and
// must change with them, or the constructor of Table no longer fills the array exactly.
constexpr size_t kCount =
    3 * (sizeof kSizes / sizeof kSizes[0]) * (sizeof kRates / sizeof kRates[0]);

struct Table {
  CameraFormat formats[kCount];
  Table() {
    size_t n = 0;
    // The rate varies fastest, then the size: index 1 is NV12 640 x 480 at 15, index 2 is NV12
    // 1280 x 720 at 30.
    for (const Subtype& s : kSubtypes)
      for (const Size& z : kSizes)
        for (UINT32 fps : kRates) formats[n++] = {s.guid, s.pixels, z.width, z.height, fps};
  }
};

const Table& Formats() {
  static const Table table;
  return table;
}

}  // namespace

// With no buffer and no picture to fill, LayoutPicture serves just to compute the byte count.
size_t CameraFormat::FrameBytes() const {
  return imaging::LayoutPicture(pixels, static_cast<int>(width), static_cast<int>(height), false,
                                static_cast<uint8_t*>(nullptr), nullptr);
}

// A width of 640 gives 2560 for RGB32, 1280 for YUY2 and 640 for NV12, whose luma plane has one
// byte a pixel.
LONG CameraFormat::Stride() const {
  switch (pixels) {
    case PixelFormat::kRgb32:
      return static_cast<LONG>(width * 4);
    case PixelFormat::kYuy2:
      return static_cast<LONG>(width * 2);
    default:
      return static_cast<LONG>(width);
  }
}

size_t CameraFormatCount() { return kCount; }
// An index out of range answers entry 0.
const CameraFormat& CameraFormatAt(size_t i) { return Formats().formats[i < kCount ? i : 0]; }

HRESULT MakeMediaType(const CameraFormat& f, IMFMediaType** ppType) {
  if (!ppType) return E_POINTER;
  *ppType = nullptr;
  ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(&type);
  if (FAILED(hr)) return hr;
  const struct {
    const GUID& key;
    UINT64 value;
  } sizes[] = {
      {MF_MT_FRAME_SIZE, (UINT64{f.width} << 32) | f.height},
      {MF_MT_FRAME_RATE, (UINT64{f.fps} << 32) | 1},
      {MF_MT_PIXEL_ASPECT_RATIO, (UINT64{1} << 32) | 1},
  };
  hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, *f.subtype);
  for (const auto& s : sizes)
    if (SUCCEEDED(hr)) hr = type->SetUINT64(s.key, s.value);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(f.FrameBytes()));
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(f.Stride()));
  // The largest entry, RGB32 1920 x 1080 at 30, gives 8294400 * 8 * 30 = 1990656000 bits, which
  // fits; the clamp is for larger entries.
  const uint64_t bits = uint64_t{f.FrameBytes()} * 8 * f.fps;
  if (SUCCEEDED(hr))
    hr = type->SetUINT32(MF_MT_AVG_BITRATE,
                         static_cast<UINT32>(bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : bits));
  if (FAILED(hr)) return hr;
  *ppType = type.Detach();
  return S_OK;
}

int FindCameraFormat(IMFMediaType* pType) {
  if (!pType) return -1;
  GUID major = GUID_NULL, subtype = GUID_NULL;
  // A type without a major type passes; one that names another than video does not.
  if (SUCCEEDED(pType->GetGUID(MF_MT_MAJOR_TYPE, &major)) && major != MFMediaType_Video) return -1;
  if (FAILED(pType->GetGUID(MF_MT_SUBTYPE, &subtype))) return -1;
  UINT64 size = 0;
  if (FAILED(pType->GetUINT64(MF_MT_FRAME_SIZE, &size))) return -1;
  UINT64 rate = 0;
  UINT32 fps = 30;
  if (SUCCEEDED(pType->GetUINT64(MF_MT_FRAME_RATE, &rate))) {
    const UINT32 num = static_cast<UINT32>(rate >> 32), den = static_cast<UINT32>(rate);
    if (den == 0) return -1;
    // 30000/1001 and the like count as 30.
    fps = (num + den / 2) / den;
  }
  for (size_t i = 0; i < kCount; ++i) {
    const CameraFormat& f = Formats().formats[i];
    if (*f.subtype == subtype && f.width == static_cast<UINT32>(size >> 32) &&
        f.height == static_cast<UINT32>(size) && f.fps == fps)
      return static_cast<int>(i);
  }
  return -1;
}

bool LayoutFrame(const CameraFormat& f, uint8_t* buf, imaging::Picture* pOut) {
  return imaging::LayoutPicture(f.pixels, static_cast<int>(f.width), static_cast<int>(f.height),
                                false, buf, pOut) != 0;
}

}  // namespace corva::mf
