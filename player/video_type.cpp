#include "player/video_type.h"

#include "sources/pin_format.h"

using corva::imaging::LayoutPicture;
using corva::imaging::PixelFormat;

bool IsYuvPicture(PixelFormat format) { return IsYuvFormat(format); }

VideoPicture DefaultVideoPicture() {
  VideoPicture p;
  const VideoFormat& f = kDefaultVideoFormat;
  PixelFormatOfSubtype(*f.subtype, &p.format);
  p.width = f.width;
  p.height = f.height;
  p.bBottomUp = true;  // RGB, as DIBs are
  p.cbFrame = f.FrameBytes();
  return p;
}

HRESULT DescribeVideoPicture(const AM_MEDIA_TYPE& mt, VideoPicture* pOut) {
  if (mt.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  // A format block too short for its header cannot be read as one.
  const BITMAPINFOHEADER* bih = nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (!bih) return VFW_E_TYPE_NOT_ACCEPTED;
  const VideoSubtype* layout = FindVideoSubtype(mt.subtype);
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
