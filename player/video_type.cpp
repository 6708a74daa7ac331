#include "player/video_type.h"

using corva::imaging::LayoutPicture;
using corva::imaging::PixelFormat;

// {30323449-0000-0010-8000-00AA00389B71}
const GUID kSubtypeI420Video = {
    0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

namespace {

struct Layout {
  const GUID* subtype;
  PixelFormat format;
  WORD bits;
  DWORD compression;
};

const Layout kLayouts[] = {
    {&MEDIASUBTYPE_RGB24, PixelFormat::kRgb24, 24, BI_RGB},
    {&MEDIASUBTYPE_RGB32, PixelFormat::kRgb32, 32, BI_RGB},
    {&MEDIASUBTYPE_YUY2, PixelFormat::kYuy2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {&MEDIASUBTYPE_UYVY, PixelFormat::kUyvy, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
    {&MEDIASUBTYPE_NV12, PixelFormat::kNv12, 12, MAKEFOURCC('N', 'V', '1', '2')},
    {&kSubtypeI420Video, PixelFormat::kI420, 12, MAKEFOURCC('I', '4', '2', '0')},
    {&MEDIASUBTYPE_IYUV, PixelFormat::kI420, 12, MAKEFOURCC('I', 'Y', 'U', 'V')},
    {&MEDIASUBTYPE_YV12, PixelFormat::kYv12, 12, MAKEFOURCC('Y', 'V', '1', '2')},
};

}  // namespace

bool IsYuvPicture(PixelFormat format) {
  return format != PixelFormat::kRgb24 && format != PixelFormat::kRgb32;
}

VideoPicture DefaultVideoPicture() {
  VideoPicture p;
  p.format = PixelFormat::kRgb24;
  p.width = 320;
  p.height = 240;
  p.bBottomUp = true;
  p.cbFrame = 320 * 240 * 3;
  return p;
}

HRESULT DescribeVideoPicture(const AM_MEDIA_TYPE& mt, VideoPicture* pOut) {
  if (mt.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  // A format block too short for its header cannot be read as one.
  const BITMAPINFOHEADER* bih = nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (!bih) return VFW_E_TYPE_NOT_ACCEPTED;
  const Layout* layout = nullptr;
  for (const Layout& l : kLayouts)
    if (mt.subtype == *l.subtype) layout = &l;
  if (!layout) return VFW_E_TYPE_NOT_ACCEPTED;
  // The header must describe the layout that the subtype names: a depth of another layout
  // would make every picture a different number of bytes from what is read.
  if (bih->biBitCount != layout->bits) return VFW_E_TYPE_NOT_ACCEPTED;
  const bool rgb = !IsYuvPicture(layout->format);
  if (rgb ? bih->biCompression != BI_RGB
          : bih->biCompression != layout->compression && bih->biCompression != BI_RGB)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (bih->biWidth == 0 || bih->biHeight == 0) return E_FAIL;
  if (bih->biWidth < 0) return E_FAIL;
  if (rgb && bih->biHeight < 0) return E_FAIL;
  const LONG height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  const size_t bytes =
      LayoutPicture(layout->format, bih->biWidth, height, rgb, static_cast<const uint8_t*>(nullptr),
                    static_cast<corva::imaging::ConstPicture*>(nullptr));
  if (bytes == 0 || bytes > 0x7FFFFFFF) return E_FAIL;
  if (bih->biSizeImage != 0 && bih->biSizeImage < bytes) return VFW_E_TYPE_NOT_ACCEPTED;
  if (pOut) {
    pOut->format = layout->format;
    pOut->width = bih->biWidth;
    pOut->height = height;
    pOut->bBottomUp = rgb;
    pOut->cbFrame = static_cast<DWORD>(bytes);
  }
  return S_OK;
}
