#pragma once
// The video formats of the capture pin: the capability list that the file and screen sources
// offer, the rules every proposed type must obey, and what the sources read of the pin's
// current type to render into it.

#include "control/codec/camera_format.h"
#include "imaging/color_convert.h"
#include "sources/pin_port.h"

#include <windows.h>

#include <strmif.h>

#include <amvideo.h>
#include <uuids.h>

class CMediaType;

// {30323449-0000-0010-8000-00AA00389B71}: planar 4:2:0, Y then U then V (the headers declare
// only its twin IYUV).
extern const GUID kSubtypeI420;

// An uncompressed subtype the converter knows: its picture layout, its bit depth and the
// biCompression its headers carry.
struct VideoSubtype {
  const GUID* guid;
  corva::imaging::PixelFormat format;
  WORD bits;
  DWORD compression;
};
// The description of a subtype, or null for one the converter does not know.
const VideoSubtype* FindVideoSubtype(const GUID& subtype);
// Whether a layout is one of the YUV ones (everything but RGB24 and RGB32).
bool IsYuvFormat(corva::imaging::PixelFormat format);
// Whether a bit depth is one an uncompressed DIB can have: 1, 4, 8, 16, 24 or 32.
bool IsDibBitCount(WORD bits);

// Frame intervals in 100-ns units: 30 frames a second at the fastest, one a second at the
// slowest (the default is kDefaultVideoFormat's).
constexpr REFERENCE_TIME kMinFrameInterval = 333333;
constexpr REFERENCE_TIME kMaxFrameInterval = 10000000;

// A video format of the pin's kind: the picture's size, its subtype and its frame interval in
// 100-ns units. The bytes of a frame, the buffers of a pool and the media type with its
// header are derived from these.
struct VideoFormat {
  LONG width;
  LONG height;
  const GUID* subtype;
  REFERENCE_TIME interval;

  // Bytes of one frame as the converter lays it out; 0 for a subtype it does not know or a
  // size the subtype cannot hold.
  DWORD FrameBytes() const;
  // Bytes from one row of the picture (of its luma plane) to the next: RGB rows padded to
  // 4 bytes, YUV rows packed. 0 when FrameBytes is.
  LONG Stride() const;
  // The buffers of a frame queue and an allocator of frames of this format.
  LONG Buffers() const;
  // The interval in microseconds, as the frame sources' port tells it.
  constexpr LONG IntervalMicroseconds() const { return static_cast<LONG>(interval / 10); }
  // The media type: a VIDEOINFOHEADER of this size, subtype and interval, RGB bottom-up as
  // DIBs are, YUV top-down.
  HRESULT MakeType(CMediaType* pmt) const;
};

// 320 x 240 RGB24 at 15 frames a second: the type of the pin and of its sources until
// another one is set, the first of the capability list.
constexpr VideoFormat kDefaultVideoFormat = {corva::kCameraWidth, corva::kCameraHeight,
                                             &MEDIASUBTYPE_RGB24, corva::kCameraFrameInterval};
constexpr REFERENCE_TIME kDefaultFrameInterval = kDefaultVideoFormat.interval;
// Bytes of a frame of the default format, which the file source's renderer produces before
// the pin has a type.
extern const DWORD kRendererFrameBytes;

// Buffers of cbFrame bytes that a pool holds: 32 of a small frame, fewer of a larger one, so
// that a pool stays near kPoolBudget bytes, but never fewer than kMinPoolBuffers (a frame
// being filled, two waiting, one downstream).
constexpr DWORD kPoolBudget = 16u << 20;
constexpr LONG kMaxPoolBuffers = 32;
constexpr LONG kMinPoolBuffers = 4;
LONG PoolBuffersFor(DWORD cbFrame);

// The capability list of the sources that render into any format (file, screen): each size
// in each subtype, 320 x 240 RGB24 first (the default type).
int VideoCapabilityCount();
// Entry i: its type (AvgTimePerFrame kDefaultFrameInterval) and its stream caps. E_INVALIDARG
// for an index outside the list; pmt or pCaps may be null.
HRESULT GetVideoCapability(int iIndex, CMediaType* pmt, VIDEO_STREAM_CONFIG_CAPS* pCaps);
// Whether a type names a size and subtype of the list, at a rate within its range (a type
// without a rate names none).
bool IsListedVideoType(const CMediaType& mt);

// An uncompressed video type of a subtype the converter knows: RGB bottom-up as DIBs are,
// YUV top-down. E_INVALIDARG for a subtype it does not know or a size the subtype cannot hold.
HRESULT MakeVideoType(const GUID& subtype, LONG nWidth, LONG nHeight,
                      REFERENCE_TIME rtAvgTimePerFrame, CMediaType* pmt);
// The stream caps of a format of fixed size with frame intervals from rtMin to rtMax.
void FillStreamCaps(const BITMAPINFOHEADER& bih, REFERENCE_TIME rtMin, REFERENCE_TIME rtMax,
                    VIDEO_STREAM_CONFIG_CAPS* pCaps);

// Completes a proposed type the way a camera reads it, for the uncompressed subtypes the
// converter knows: a depth or compression of 0 is the subtype's (a type that names no subtype
// and leaves both at 0 takes the subtype of the type in force), the image and sample sizes
// are those of one frame, and an interval of 0 is the one in force. Anything else (a
// contradiction, a format of a driver's own) is left for CheckVideoHeader. pInForce may be
// null.
void NormaliseVideoType(CMediaType* pmt, const CMediaType* pInForce);

// S_OK when the type's header agrees with itself and its subtype; VFW_E_INVALIDMEDIATYPE when
// it contradicts itself: no or a zero-bit RGB depth, a subtype that names another layout, an
// image size too small for the picture, odd sizes where the chroma is subsampled. Formats it
// does not know (a camera's compressed ones) only need a sane size.
HRESULT CheckVideoHeader(const CMediaType& mt);

// What a source needs to render into a type: the picture layout and the bytes of one frame.
struct VideoFrameFormat {
  corva::imaging::PixelFormat format = corva::imaging::PixelFormat::kRgb24;
  int width = 0;
  int height = 0;  // rows, always positive
  bool bBottomUp = false;
  DWORD cbFrame = 0;  // bytes of one frame, as LayoutPicture lays it out
};
// False when the type is not an uncompressed format the converter knows.
bool DescribeVideoType(const CMediaType& mt, VideoFrameFormat* pOut);
// The converter's format for a subtype; false for one it does not know.
bool PixelFormatOfSubtype(const GUID& subtype, corva::imaging::PixelFormat* pOut);

// Bytes of one frame of a type: the layout's size for the formats the converter knows, the
// header's image size (or the sample size) for any other.
DWORD VideoFrameBytes(const CMediaType& mt);

// The VIDEOINFOHEADER of the pin's current type, or null when it has no such format block.
// Read under the port's SourceLock.
const VIDEOINFOHEADER* PinVideoInfo(const IPinPort& port);
