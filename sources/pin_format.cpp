/*
 * Translates between DirectShow video types and the picture layouts of the converter. Two tables
 * tie a subtype to its pixel format, depth and compression, and lookups return pointers to their
 * rows, which callers compare by address. MakeVideoType builds a type from a row,
 * NormaliseVideoType fills the gaps in a type from outside, CheckVideoHeader looks for
 * contradictions, and DescribeVideoType gives the layout for conversion. Sizes of known formats
 * come from LayoutBytes, where 0 means that the layout cannot hold the picture.
 */
#include "sources/pin_format.h"

#include "dshow/streams.h"
#include "sources/stream_imp.h"

#include <cstring>

using corva::imaging::PixelFormat;

// The first field is the FOURCC 'I420' with its first letter in the lowest byte, the usual form of
// a FOURCC subtype.
const GUID kSubtypeI420 = {
    0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

namespace {

struct Size {
  LONG w, h;
};

// What capture applications ask for: the VGA family, the HD sizes, and the 16:9 sizes of
// conferencing (640 x 360, 960 x 540) and 800 x 600.
const Size kSizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080},
                       {640, 360}, {800, 600}, {960, 540}};

using Subtype = VideoSubtype;

// The formats offered in the capability list. Row order is part of each capability's index, so a
// row added or moved renumbers the list.
const Subtype kSubtypes[] = {
    {&MEDIASUBTYPE_RGB24, PixelFormat::kRgb24, 24, BI_RGB},
    {&MEDIASUBTYPE_RGB32, PixelFormat::kRgb32, 32, BI_RGB},
    {&MEDIASUBTYPE_YUY2, PixelFormat::kYuy2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {&MEDIASUBTYPE_NV12, PixelFormat::kNv12, 12, MAKEFOURCC('N', 'V', '1', '2')},
    {&kSubtypeI420, PixelFormat::kI420, 12, MAKEFOURCC('I', '4', '2', '0')},
};
constexpr int kListedSubtypes = sizeof(kSubtypes) / sizeof(kSubtypes[0]);

// Subtypes the converter knows beyond the listed ones: accepted in headers and by renderers.
const Subtype kOtherSubtypes[] = {
    {&MEDIASUBTYPE_UYVY, PixelFormat::kUyvy, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
    {&MEDIASUBTYPE_IYUV, PixelFormat::kI420, 12, MAKEFOURCC('I', 'Y', 'U', 'V')},
    {&MEDIASUBTYPE_YV12, PixelFormat::kYv12, 12, MAKEFOURCC('Y', 'V', '1', '2')},
};

// The two RGB rows share BI_RGB and are told apart by depth: 32 finds RGB32, 16 finds nothing. A
// FOURCC is matched without its depth, so callers that care must compare bits themselves.
const Subtype* FindCompression(DWORD compression, WORD bits) {
  for (const Subtype& s : kSubtypes)
    if (s.compression == compression && (compression != BI_RGB || s.bits == bits)) return &s;
  for (const Subtype& s : kOtherSubtypes)
    if (s.compression == compression) return &s;
  return nullptr;
}

// The one gate to a format block: null for another format type, a missing block or one too short.
// The result points into mt and lasts only as long as its block.
const VIDEOINFOHEADER* VideoInfoOf(const CMediaType& mt) {
  if (*mt.FormatType() != FORMAT_VideoInfo || !mt.Format() ||
      mt.FormatLength() < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
}

DWORD LayoutBytes(PixelFormat format, LONG w, LONG h) {
  // Both sides are bounded before anything is multiplied. Negative heights fail here, so callers
  // pass the absolute value.
  if (w < 1 || h < 1 || w > corva::imaging::kMaxPictureSide || h > corva::imaging::kMaxPictureSide)
    return 0;
  // With no pixels to point at, the call serves only to learn the size.
  const size_t bytes =
      corva::imaging::LayoutPicture(format, static_cast<int>(w), static_cast<int>(h), true,
                                    static_cast<uint8_t*>(nullptr), nullptr);
  return bytes <= 0x7FFFFFFF ? static_cast<DWORD>(bytes) : 0;
}

// Bits a second of frames of cbFrame bytes at one frame per rtInterval, held to a LONG.
LONG BitRate(DWORD cbFrame, REFERENCE_TIME rtInterval) {
  if (rtInterval <= 0) return 0;
  // 230400 bytes every 333333 units of 100 ns are 55296055 bits a second. 1920 x 1080 RGB32 at 60
  // frames a second would be nearly 4 thousand million, and is held to the largest LONG.
  const ULONGLONG bits =
      static_cast<ULONGLONG>(cbFrame) * 8 * 10000000 / static_cast<ULONGLONG>(rtInterval);
  return bits > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(bits);
}

}  // namespace

const VideoSubtype* FindVideoSubtype(const GUID& guid) {
  for (const Subtype& s : kSubtypes)
    if (*s.guid == guid) return &s;
  for (const Subtype& s : kOtherSubtypes)
    if (*s.guid == guid) return &s;
  return nullptr;
}

bool IsYuvFormat(PixelFormat format) {
  // Whatever is not one of these two counts as YUV, so a new RGB format must be added here.
  return format != PixelFormat::kRgb24 && format != PixelFormat::kRgb32;
}

bool IsDibBitCount(WORD bits) {
  switch (bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

int VideoCapabilityCount() {
  // Seven sizes in five formats make 35.
  return static_cast<int>(sizeof(kSizes) / sizeof(kSizes[0])) * kListedSubtypes;
}

HRESULT GetVideoCapability(int iIndex, CMediaType* pmt, VIDEO_STREAM_CONFIG_CAPS* pCaps) {
  if (iIndex < 0 || iIndex >= VideoCapabilityCount()) return E_INVALIDARG;
  // The formats of one size stand together: index 7 is size 7 / 5 = 1, 640 x 480, in format 7 % 5
  // = 2, YUY2.
  const Size& size = kSizes[iIndex / kListedSubtypes];
  const Subtype& sub = kSubtypes[iIndex % kListedSubtypes];
  CMediaType local;
  CMediaType* mt = pmt ? pmt : &local;
  HRESULT hr = MakeVideoType(*sub.guid, size.w, size.h, kDefaultFrameInterval, mt);
  if (FAILED(hr)) return hr;
  if (pCaps) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
    FillStreamCaps(vih->bmiHeader, kMinFrameInterval, kMaxFrameInterval, pCaps);
  }
  return S_OK;
}

bool IsListedVideoType(const CMediaType& mt) {
  const VIDEOINFOHEADER* vih = VideoInfoOf(mt);
  if (!vih) return false;
  const Subtype* sub = nullptr;
  for (const Subtype& s : kSubtypes)
    if (*s.guid == *mt.Subtype()) sub = &s;
  // Strict about compression: YUY2 with BI_RGB in its header is not listed until
  // NormaliseVideoType has put the FOURCC in.
  if (!sub || vih->bmiHeader.biCompression != sub->compression ||
      vih->bmiHeader.biBitCount != sub->bits)
    return false;
  // RGB rows run bottom-up, as the list offers them.
  if (vih->bmiHeader.biHeight <= 0) return false;
  bool sizeListed = false;
  for (const Size& s : kSizes)
    if (s.w == vih->bmiHeader.biWidth && s.h == vih->bmiHeader.biHeight) sizeListed = true;
  if (!sizeListed) return false;
  const REFERENCE_TIME rt = vih->AvgTimePerFrame;
  // An interval of 0 means that no rate was stated, and passes.
  return rt == 0 || (rt >= kMinFrameInterval && rt <= kMaxFrameInterval);
}

// Filled by a call, not a constant expression, so a static initialiser in another source file may
// still see 0.
const DWORD kRendererFrameBytes = kDefaultVideoFormat.FrameBytes();

DWORD VideoFormat::FrameBytes() const {
  const Subtype* sub = subtype ? FindVideoSubtype(*subtype) : nullptr;
  return sub ? LayoutBytes(sub->format, width, height) : 0;
}

LONG VideoFormat::Stride() const {
  const Subtype* sub = subtype ? FindVideoSubtype(*subtype) : nullptr;
  if (!sub || !FrameBytes()) return 0;
  switch (sub->format) {
    case PixelFormat::kRgb24:
    case PixelFormat::kRgb32:
      // RGB rows are padded to four bytes: 322 pixels at 24 bits are 966 bytes, so 968.
      return static_cast<LONG>((width * sub->bits / 8 + 3) & ~3L);
    case PixelFormat::kYuy2:
    case PixelFormat::kUyvy:
      return width * 2;
    default:
      return width;  // the Y plane of 4:2:0
  }
}

LONG VideoFormat::Buffers() const { return PoolBuffersFor(FrameBytes()); }

HRESULT VideoFormat::MakeType(CMediaType* pmt) const {
  if (!subtype) return E_INVALIDARG;
  return MakeVideoType(*subtype, width, height, interval, pmt);
}

LONG PoolBuffersFor(DWORD cbFrame) {
  // An unknown frame size gets the largest count.
  if (!cbFrame) return kMaxPoolBuffers;
  const DWORD n = kPoolBudget / cbFrame;
  // The lower bound wins over the budget, so very large frames may take more memory than
  // kPoolBudget.
  return n >= kMaxPoolBuffers   ? kMaxPoolBuffers
         : n <= kMinPoolBuffers ? kMinPoolBuffers
                                : static_cast<LONG>(n);
}

HRESULT MakeVideoType(const GUID& subtype, LONG nWidth, LONG nHeight,
                      REFERENCE_TIME rtAvgTimePerFrame, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  const Subtype* sub = FindVideoSubtype(subtype);
  if (!sub) return E_INVALIDARG;
  // The subtype and size are settled before pmt is touched, so a refused request leaves it as it
  // was. Only positive heights get through, which makes RGB types bottom-up.
  const DWORD cbFrame = LayoutBytes(sub->format, nWidth, nHeight);
  if (!cbFrame) return E_INVALIDARG;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  // VIDEOINFO is longer than VIDEOINFOHEADER, with room for a palette or colour masks; these stay
  // zero.
  auto* vi = reinterpret_cast<VIDEOINFO*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFO)));
  if (!vi) return E_OUTOFMEMORY;
  ZeroMemory(vi, sizeof(VIDEOINFO));
  vi->AvgTimePerFrame = rtAvgTimePerFrame;
  vi->dwBitRate = static_cast<DWORD>(BitRate(cbFrame, rtAvgTimePerFrame));
  BITMAPINFOHEADER& bih = vi->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = nWidth;
  bih.biHeight = nHeight;
  bih.biPlanes = 1;
  bih.biBitCount = sub->bits;
  bih.biCompression = sub->compression;
  bih.biSizeImage = cbFrame;
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSubtype(sub->guid);
  pmt->SetSampleSize(cbFrame);
  return S_OK;
}

void FillStreamCaps(const BITMAPINFOHEADER& bih, REFERENCE_TIME rtMin, REFERENCE_TIME rtMax,
                    VIDEO_STREAM_CONFIG_CAPS* pCaps) {
  if (!pCaps) return;
  ZeroMemory(pCaps, sizeof(*pCaps));
  const LONG w = bih.biWidth;
  const LONG h = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  const SIZE size = {w, h};
  const Subtype* sub = FindCompression(bih.biCompression, bih.biBitCount);
  // Subsampled chroma steps by two pixels.
  const int step =
      sub && sub->format != PixelFormat::kRgb24 && sub->format != PixelFormat::kRgb32 ? 2 : 1;
  DWORD cbFrame = sub ? LayoutBytes(sub->format, w, h) : 0;
  // For a format the tables do not know, the header's own image size has to serve for the bit
  // rates.
  if (!cbFrame) cbFrame = bih.biSizeImage;
  pCaps->guid = FORMAT_VideoInfo;
  pCaps->VideoStandard = AnalogVideo_None;
  pCaps->InputSize = size;
  pCaps->MinCroppingSize = size;
  pCaps->MaxCroppingSize = size;
  pCaps->CropGranularityX = step;
  pCaps->CropGranularityY = step;
  pCaps->CropAlignX = step;
  pCaps->CropAlignY = step;
  pCaps->MinOutputSize = size;
  pCaps->MaxOutputSize = size;
  pCaps->OutputGranularityX = step;
  pCaps->OutputGranularityY = step;
  pCaps->MinFrameInterval = rtMin;
  pCaps->MaxFrameInterval = rtMax;
  // The longest interval gives the lowest rate, so the two limits change places.
  pCaps->MinBitsPerSecond = BitRate(cbFrame, rtMax);
  pCaps->MaxBitsPerSecond = BitRate(cbFrame, rtMin);
}

// Edits the type in place. Where it cannot make sense of the type it returns without an error, so
// acceptance is left to CheckVideoHeader.
void NormaliseVideoType(CMediaType* pmt, const CMediaType* pInForce) {
  if (!pmt || !VideoInfoOf(*pmt)) return;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->Format());
  BITMAPINFOHEADER& bih = vih->bmiHeader;
  // The subtraction cannot wrap, because VideoInfoOf has already demanded a whole VIDEOINFOHEADER.
  if (bih.biSize < sizeof(BITMAPINFOHEADER) ||
      bih.biSize > pmt->FormatLength() - offsetof(VIDEOINFOHEADER, bmiHeader))
    return;
  const VIDEOINFOHEADER* inForce = pInForce ? VideoInfoOf(*pInForce) : nullptr;
  const Subtype* sub = FindVideoSubtype(*pmt->Subtype());
  // A type with no subtype, depth or compression leaves the format open, so it takes that of the
  // type in force.
  if (!sub && *pmt->Subtype() == GUID_NULL && bih.biBitCount == 0 && bih.biCompression == 0 &&
      inForce) {
    sub = FindVideoSubtype(*pInForce->Subtype());
    if (sub) pmt->SetSubtype(sub->guid);
  }
  if (!sub) return;
  // The depth comes first because the next test compares it. NV12 with depth and compression both
  // 0 gets 12 bits and then its FOURCC; NV12 with 24 bits keeps BI_RGB, and CheckVideoHeader
  // refuses it.
  if (bih.biBitCount == 0) bih.biBitCount = sub->bits;
  if (bih.biCompression == BI_RGB && sub->compression != BI_RGB && bih.biBitCount == sub->bits)
    bih.biCompression = sub->compression;
  if (vih->AvgTimePerFrame == 0 && inForce) vih->AvgTimePerFrame = inForce->AvgTimePerFrame;

  VideoFrameFormat f;
  if (!DescribeVideoType(*pmt, &f)) return;
  // Replaces whatever size the caller wrote, too small or too large.
  bih.biSizeImage = f.cbFrame;
  pmt->SetSampleSize(f.cbFrame);
  pmt->SetTemporalCompression(FALSE);
}

// E_INVALIDARG means there is no video header to read, VFW_E_INVALIDMEDIATYPE one that contradicts
// itself or its subtype. An unknown subtype is no fault in itself.
HRESULT CheckVideoHeader(const CMediaType& mt) {
  const VIDEOINFOHEADER* vih = VideoInfoOf(mt);
  if (!vih) return E_INVALIDARG;
  const BITMAPINFOHEADER& bih = vih->bmiHeader;
  if (bih.biSize < sizeof(BITMAPINFOHEADER) ||
      bih.biSize > mt.FormatLength() - offsetof(VIDEOINFOHEADER, bmiHeader))
    return VFW_E_INVALIDMEDIATYPE;
  const LONG h = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  if (bih.biWidth <= 0 || h <= 0 || vih->AvgTimePerFrame < 0) return VFW_E_INVALIDMEDIATYPE;

  const Subtype* bySubtype = FindVideoSubtype(*mt.Subtype());
  if (bih.biCompression == BI_RGB || bih.biCompression == BI_BITFIELDS) {
    if (!IsDibBitCount(bih.biBitCount)) return VFW_E_INVALIDMEDIATYPE;
    // Colour masks have a meaning only at 16 and 32 bits.
    if (bih.biCompression == BI_BITFIELDS && bih.biBitCount != 16 && bih.biBitCount != 32)
      return VFW_E_INVALIDMEDIATYPE;
    // The row's compression is compared with BI_RGB, not with the header's, so RGB32 with
    // BI_BITFIELDS passes while YUY2 over an RGB header does not.
    if (bySubtype && (bySubtype->compression != BI_RGB || bySubtype->bits != bih.biBitCount))
      return VFW_E_INVALIDMEDIATYPE;
    if (bih.biSizeImage && bih.biSizeImage < DibImageSize(bih)) return VFW_E_INVALIDMEDIATYPE;
    return S_OK;
  }
  const Subtype* byHeader = FindCompression(bih.biCompression, bih.biBitCount);
  // Compared by row, not by layout: the I420 subtype with an IYUV header is refused though both
  // are kI420. So is a known subtype whose FOURCC is in neither table.
  if (bySubtype && bySubtype != byHeader) return VFW_E_INVALIDMEDIATYPE;
  if (!byHeader) return S_OK;  // a format of a driver's own
  // Needed because FindCompression ignores the depth of a FOURCC.
  if (bih.biBitCount != byHeader->bits) return VFW_E_INVALIDMEDIATYPE;
  const DWORD cbFrame = LayoutBytes(byHeader->format, bih.biWidth, h);
  if (!cbFrame) return VFW_E_INVALIDMEDIATYPE;  // odd sizes of subsampled chroma
  if (bih.biSizeImage && bih.biSizeImage < cbFrame) return VFW_E_INVALIDMEDIATYPE;
  return S_OK;
}

bool PixelFormatOfSubtype(const GUID& subtype, PixelFormat* pOut) {
  const Subtype* sub = FindVideoSubtype(subtype);
  if (!sub) return false;
  if (pOut) *pOut = sub->format;
  return true;
}

// Narrower than CheckVideoHeader: the subtype must be in the tables and the header must name the
// same row. On false, pOut is untouched.
bool DescribeVideoType(const CMediaType& mt, VideoFrameFormat* pOut) {
  const VIDEOINFOHEADER* vih = VideoInfoOf(mt);
  if (!vih) return false;
  const Subtype* sub = FindVideoSubtype(*mt.Subtype());
  if (!sub || sub != FindCompression(vih->bmiHeader.biCompression, vih->bmiHeader.biBitCount))
    return false;
  const LONG w = vih->bmiHeader.biWidth;
  const LONG h = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
  const DWORD cbFrame = LayoutBytes(sub->format, w, h);
  if (!cbFrame) return false;
  if (pOut) {
    pOut->format = sub->format;
    pOut->width = static_cast<int>(w);
    pOut->height = static_cast<int>(h);
    const bool rgb = sub->format == PixelFormat::kRgb24 || sub->format == PixelFormat::kRgb32;
    // The sign of the height matters only for RGB; YUV rows run top-down either way.
    pOut->bBottomUp = rgb && vih->bmiHeader.biHeight > 0;
    pOut->cbFrame = cbFrame;
  }
  return true;
}

// Takes the best source there is: the computed layout, then the header's image size, then the size
// of a plain DIB, and last the type's sample size.
DWORD VideoFrameBytes(const CMediaType& mt) {
  VideoFrameFormat f;
  if (DescribeVideoType(mt, &f)) return f.cbFrame;
  if (const VIDEOINFOHEADER* vih = VideoInfoOf(mt)) {
    if (vih->bmiHeader.biSizeImage) return vih->bmiHeader.biSizeImage;
    if (vih->bmiHeader.biCompression == BI_RGB) return DibImageSize(vih->bmiHeader);
  }
  return mt.GetSampleSize();
}

// Points into the port's media type, so it must not be kept past a change of that type; null when
// that holds no VIDEOINFOHEADER.
const VIDEOINFOHEADER* PinVideoInfo(const IPinPort& port) { return VideoInfoOf(port.MediaType()); }
