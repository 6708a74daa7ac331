/*
 * Decodes a picture, from a file or from the module's own resources, into bottom-up 24-bit rows
 * and serves it as a DirectShow source filter with one output pin. Decoding comes first and the
 * filter is built only when it succeeded, so the pin can rely on a complete header and pixel
 * block. The filter owns both, and the pin reads them for its media type, its buffer size and its
 * single sample. The streaming thread clears the delivered flag when it starts; FillBuffer then
 * copies the picture once and reports the end of the stream. The seeking methods describe a stream
 * of length zero and leave delivery alone.
 */
#include "player/still_source.h"

#include "dshow/com_ptr.h"
#include "player/startup_picture.h"
#include "sources/stream_imp.h"

#include <wincodec.h>

#include <cstring>
#include <new>

// {3E9A51C7-58D2-4B6F-A1E0-94C27D8B3F15}
const CLSID CLSID_StillSource = {
    0x3e9a51c7, 0x58d2, 0x4b6f, {0xa1, 0xe0, 0x94, 0xc2, 0x7d, 0x8b, 0x3f, 0x15}};

namespace {

// Pictures beyond this many bytes of pixels are not taken.
constexpr ULONGLONG kMaxPictureBytes = 256ull * 1024 * 1024;

// The first bytes of the picture formats that the imaging component decodes: a file that
// starts so is a picture, whatever the decoder thought of the rest of it.
bool HasPictureSignature(const WCHAR* pwszFile) {
  // Sharing for writing too lets a file be read that another program still holds open for writing.
  HANDLE file = CreateFileW(pwszFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BYTE head[8] = {};
  DWORD got = 0;
  const BOOL read = ReadFile(file, head, sizeof head, &got, nullptr);
  CloseHandle(file);
  if (!read) return false;
  struct Signature {
    const char* bytes;
    DWORD cb;
  };
  // The lengths are written out because two of the marks contain a zero byte: strlen would count 3
  // for the fifth and 2 for the sixth.
  static const Signature kSignatures[] = {{"\x89PNG\r\n\x1a\n", 8},
                                          {"\xff\xd8\xff", 3},
                                          {"GIF8", 4},
                                          {"BM", 2},
                                          {"II*\0", 4},
                                          {"MM\0*", 4}};
  // Checking the bytes actually read matters for short files, because head starts as zeros: a file
  // of just the three bytes II* would otherwise match the four-byte mark that ends in zero. Here
  // got is 3, below 4, and the mark is passed over.
  for (const Signature& sig : kSignatures)
    if (got >= sig.cb && memcmp(head, sig.bytes, sig.cb) == 0) return true;
  return false;
}

// Decodes the first frame of a picture, from a file or from bytes in memory, into bottom-up
// 24-bit rows. S_OK with the picture; S_FALSE when the file is no picture the imaging
// component knows; a failure when it is one that could not be decoded (too large, out of
// memory, damaged).
HRESULT DecodePicture(const WCHAR* pwszFile, const BYTE* pData, DWORD cbData,
                      BITMAPINFOHEADER* pbih, BYTE** ppBits) {
  // All of these stand before the first goto, since C++ allows no jump to done past an initialised
  // variable.
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapSource* converted = nullptr;
  BYTE* topDown = nullptr;
  HRESULT hr = E_FAIL;
  UINT width = 0, height = 0;
  ULONGLONG stride = 0, bytes = 0;
  // COM has to be initialised for the calling thread, or no factory is created and the failure
  // code goes back to the caller.
  hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                        IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) goto done;
  if (pwszFile) {
    hr = factory->CreateDecoderFromFilename(pwszFile, nullptr, GENERIC_READ,
                                            WICDecodeMetadataCacheOnDemand, &decoder);
    // Other codes, such as that of a missing file, are passed on as they are; only the "no
    // component" code can turn into S_FALSE.
    if (FAILED(hr)) {
      // No decoder took it: not a picture, unless it begins like one and a decoder refused
      // the rest.
      if (hr == WINCODEC_ERR_COMPONENTNOTFOUND && !HasPictureSignature(pwszFile)) hr = S_FALSE;
      goto done;
    }
  } else {
    // Any failure in this branch is reported as E_FAIL. The WIC stream reads pData in place
    // without copying it, so the bytes must stay valid until the decoder is released.
    hr = E_FAIL;
    if (!pData || FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(pData), cbData)) ||
        FAILED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                &decoder)))
      goto done;
  }
  hr = decoder->GetFrame(0, &frame);
  if (FAILED(hr)) goto done;
  hr = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame, &converted);
  if (FAILED(hr)) goto done;
  hr = converted->GetSize(&width, &height);
  if (FAILED(hr)) goto done;
  hr = VFW_E_INVALID_FILE_FORMAT;
  // The upper limit is the largest value of the signed biWidth and biHeight. It also keeps stride
  // * height, about 1.4e19 at most, within 64 unsigned bits.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) goto done;
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 120 + 31 = 151 bits, 4 whole
  // double words, so 16 bytes for 15 bytes of pixels.
  stride = (static_cast<ULONGLONG>(width) * 24 + 31) / 32 * 4;
  bytes = stride * height;
  hr = E_OUTOFMEMORY;
  // The limit is 268,435,456 bytes, so the later casts to UINT, DWORD and LONG lose nothing. A
  // picture of 12000 x 8000 needs 36000 * 8000 = 288,000,000 bytes and is refused.
  if (bytes > kMaxPictureBytes) goto done;
  // WIC delivers the rows from the top down, hence a second buffer to turn them over from.
  topDown = new (std::nothrow) BYTE[static_cast<size_t>(bytes)];
  *ppBits = new (std::nothrow) BYTE[static_cast<size_t>(bytes)];
  if (!topDown || !*ppBits) goto done;
  hr = converted->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bytes), topDown);
  if (FAILED(hr)) goto done;
  // With a height of 3, source row 0 goes to row 2, row 1 stays and row 2 goes to row 0.
  for (UINT y = 0; y < height; ++y)
    memcpy(*ppBits + (height - 1 - y) * stride, topDown + y * stride, static_cast<size_t>(stride));
  memset(pbih, 0, sizeof(*pbih));
  pbih->biSize = sizeof(BITMAPINFOHEADER);
  pbih->biWidth = static_cast<LONG>(width);
  // A positive height marks the rows as bottom-up, which matches the order just written.
  pbih->biHeight = static_cast<LONG>(height);
  pbih->biPlanes = 1;
  pbih->biBitCount = 24;
  pbih->biCompression = BI_RGB;
  pbih->biSizeImage = static_cast<DWORD>(bytes);
  hr = S_OK;
done:
  delete[] topDown;
  // S_FALSE counts as "no picture" here as well. Early exits arrive before *ppBits was assigned,
  // so callers must pass it in as NULL.
  if (hr != S_OK) {
    delete[] * ppBits;
    *ppBits = nullptr;
  }
  SafeRelease(converted);
  SafeRelease(frame);
  SafeRelease(decoder);
  SafeRelease(stream);
  SafeRelease(factory);
  return hr;
}

// A picture that the module carries (the start-up picture, for when no picture file can be
// opened; the in-use picture).
bool FindBuiltInPicture(int nId, const BYTE** ppData, DWORD* pcbData) {
  // Looking the module up by an address inside it finds the resources even when this code lives in
  // a DLL of some other program. The reference count is left unchanged, so there is no handle to
  // free.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&FindBuiltInPicture), &module))
    return false;
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(nId), MAKEINTRESOURCEW(10));
  if (!res) return false;
  // Resource memory belongs to the module: the pointer needs no release and stays valid as long as
  // the module is loaded.
  HGLOBAL loaded = LoadResource(module, res);
  const DWORD size = SizeofResource(module, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return false;
  *ppData = static_cast<const BYTE*>(data);
  *pcbData = size;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CStillSource

CStillSource::CStillSource(HRESULT* phr, BITMAPINFOHEADER bih, BYTE* pBits)
    : CSource(TEXT("Still picture"), nullptr, CLSID_StillSource, phr), m_bih(bih), m_pBits(pBits) {
  // The base class and the pin report through the same phr, so the out-of-memory code is written
  // only when no earlier failure is there to be overwritten.
  m_pStream = new (std::nothrow) CStillStream(phr, this);
  if (!m_pStream && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

// The pin works on these bits through the filter and has no copy, so they last exactly as long as
// the filter.
CStillSource::~CStillSource() { delete[] m_pBits; }

CStillSource* CStillSource::CreateFromFile(const WCHAR* pwszFile, HRESULT* phr) {
  HRESULT hr = pwszFile ? S_OK : E_POINTER;
  BITMAPINFOHEADER bih = {};
  BYTE* bits = nullptr;
  if (pwszFile) hr = DecodePicture(pwszFile, nullptr, 0, &bih, &bits);
  // The test is for S_OK, not SUCCEEDED: S_FALSE comes without bits and must reach the caller with
  // a NULL filter.
  CStillSource* still = hr == S_OK ? Create(bih, bits) : nullptr;
  if (hr == S_OK && !still) hr = E_OUTOFMEMORY;
  if (phr) *phr = hr;
  return still;
}

CStillSource* CStillSource::CreateStartupPicture() { return CreateBuiltIn(IDR_STARTUP_PICTURE); }

// Gives no reason for a failure: a missing resource, a decoding error and lack of memory all come
// back as NULL.
CStillSource* CStillSource::CreateBuiltIn(int nId) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  if (!FindBuiltInPicture(nId, &data, &size)) return nullptr;
  BITMAPINFOHEADER bih = {};
  BYTE* bits = nullptr;
  if (DecodePicture(nullptr, data, size, &bih, &bits) != S_OK) return nullptr;
  return Create(bih, bits);
}

CStillSource* CStillSource::Create(const BITMAPINFOHEADER& bih, BYTE* bits) {
  HRESULT hr = S_OK;
  CStillSource* filter = new (std::nothrow) CStillSource(&hr, bih, bits);
  if (!filter) {
    // No constructor ran, so the bits have no other owner yet.
    delete[] bits;
    return nullptr;
  }
  // A new filter has a count of 0; this is the caller's reference, and on failure the one whose
  // release destroys the filter.
  filter->NonDelegatingAddRef();
  if (FAILED(hr)) {
    // The destructor frees the bits here; deleting them as well would free them twice.
    filter->NonDelegatingRelease();
    return nullptr;
  }
  return filter;
}

// ---------------------------------------------------------------------------------------
// CStillStream

CStillStream::CStillStream(HRESULT* phr, CStillSource* pFilter)
    : CSourceStream(TEXT("Still picture pin"), phr, pFilter, L"Output") {}

STDMETHODIMP CStillStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMediaSeeking))
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CStillStream::GetMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  // Zeroed source and target rectangles stand for the whole picture, and a zero frame time states
  // no frame rate.
  memset(vih, 0, sizeof(*vih));
  vih->bmiHeader = Still()->Header();
  vih->dwBitRate = 0;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
  return S_OK;
}

HRESULT CStillStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  // A larger count or alignment that is already requested is kept; only the size is dictated by
  // the picture.
  if (pRequest->cBuffers < 1) pRequest->cBuffers = 1;
  pRequest->cbBuffer = static_cast<LONG>(Still()->Header().biSizeImage);
  if (pRequest->cbAlign < 1) pRequest->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant more than was asked, but with less FillBuffer could not place the
  // whole picture.
  return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CStillStream::OnThreadCreate() {
  // The thread is created when the graph leaves the stopped state, so stopping and starting
  // delivers the picture again, while going from paused to running does not.
  m_bDelivered = FALSE;
  return S_OK;
}

HRESULT CStillStream::FillBuffer(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  // S_FALSE makes the base class end the stream.
  if (m_bDelivered) return S_FALSE;
  BYTE* dst = nullptr;
  HRESULT hr = pSample->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  const LONG bytes = static_cast<LONG>(Still()->Header().biSizeImage);
  if (pSample->GetSize() < bytes) return E_FAIL;
  memcpy(dst, Still()->Bits(), static_cast<size_t>(bytes));
  pSample->SetActualDataLength(bytes);
  // Without a time the renderer has nothing to wait for, and CVideoInputPin assigns the sample no
  // slot and never drops it.
  pSample->SetTime(nullptr, nullptr);
  pSample->SetMediaTime(nullptr, nullptr);
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(TRUE);
  // Set last, so that a failure above does not count as a delivery.
  m_bDelivered = TRUE;
  return S_OK;
}

STDMETHODIMP CStillStream::GetCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration |
                   AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
  return S_OK;
}

STDMETHODIMP CStillStream::CheckCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  DWORD ours = 0;
  GetCapabilities(&ours);
  const DWORD asked = *pCapabilities;
  *pCapabilities &= ours;
  // Asking for absolute and forward seeking leaves the absolute bit and gives S_FALSE; forward
  // alone leaves 0 and gives E_FAIL. Asking for nothing gives S_OK.
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CStillStream::IsFormatSupported(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CStillStream::QueryPreferredFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CStillStream::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CStillStream::IsUsingTimeFormat(const GUID* pFormat) {
  return IsFormatSupported(pFormat);
}

STDMETHODIMP CStillStream::SetTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CStillStream::GetDuration(LONGLONG* pDuration) {
  CheckPointer(pDuration, E_POINTER);
  *pDuration = 0;
  return S_OK;
}

STDMETHODIMP CStillStream::GetStopPosition(LONGLONG* pStop) { return GetDuration(pStop); }

STDMETHODIMP CStillStream::GetCurrentPosition(LONGLONG* pCurrent) { return GetDuration(pCurrent); }

STDMETHODIMP CStillStream::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                             LONGLONG Source, const GUID* pSourceFormat) {
  CheckPointer(pTarget, E_POINTER);
  // A NULL format means the one in use, which is always media time, so the value needs no
  // conversion.
  const bool targetOk = !pTargetFormat || IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME);
  const bool sourceOk = !pSourceFormat || IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME);
  if (!targetOk || !sourceOk) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

// Every position of a picture is its end: a seek changes nothing about what is delivered.
STDMETHODIMP CStillStream::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                        DWORD dwStopFlags) {
  // A pointer is required only where the flags ask for a position to be set.
  if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) && !pCurrent) return E_POINTER;
  if ((dwStopFlags & AM_SEEKING_PositioningBitsMask) && !pStop) return E_POINTER;
  // The position reported back is 0 whatever was asked for: a seek to 50,000,000 returns 0.
  if ((dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent) *pCurrent = 0;
  if ((dwStopFlags & AM_SEEKING_ReturnTime) && pStop) *pStop = 0;
  return S_OK;
}

STDMETHODIMP CStillStream::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent) *pCurrent = 0;
  if (pStop) *pStop = 0;
  return S_OK;
}

STDMETHODIMP CStillStream::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  if (pLatest) *pLatest = 0;
  return S_OK;
}

STDMETHODIMP CStillStream::SetRate(double dRate) {
  if (dRate == 0.0) return E_INVALIDARG;
  // The rate is only kept for GetRate; a single sample without times has nothing to speed up.
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CStillStream::GetRate(double* pdRate) {
  CheckPointer(pdRate, E_POINTER);
  *pdRate = m_dRate;
  return S_OK;
}

STDMETHODIMP CStillStream::GetPreroll(LONGLONG* pllPreroll) {
  CheckPointer(pllPreroll, E_POINTER);
  *pllPreroll = 0;
  return S_OK;
}
