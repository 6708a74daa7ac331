#pragma once
// A source filter for still pictures: the graph manager's own chain for a JPEG delivers no
// sample here, so pictures are decoded with the Windows Imaging Component and offered as one
// bottom-up RGB24 frame of the picture's size. Each run from the start delivers the frame
// once, without time stamps (shown as soon as the graph runs), then the end of the stream.

#include "dshow/streams.h"

// {3E9A51C7-58D2-4B6F-A1E0-94C27D8B3F15}
extern const CLSID CLSID_StillSource;

class CStillStream;

// The play path of the in-use picture built into the module; '*' is in no file name.
inline constexpr char kInUsePicture[] = "*in-use";
inline constexpr WCHAR kInUsePictureW[] = L"*in-use";

class CStillSource : public CSource {
 public:
  // The filter for a picture that WIC decodes, with one reference for the caller; NULL
  // when the file is not such a picture. *phr then says why: S_FALSE when WIC does not
  // know the file, a failure when it is a picture that WIC refused (too large, out of
  // memory, damaged).
  static CStillSource* CreateFromFile(const WCHAR* pwszFile, HRESULT* phr = nullptr);
  // The start-up picture built into the module; NULL when it cannot be decoded.
  static CStillSource* CreateStartupPicture();
  // A picture built into the module, by its resource number (startup_picture.h).
  static CStillSource* CreateBuiltIn(int nId);
  ~CStillSource() override;

  CStillStream* Stream() const { return m_pStream; }
  const BITMAPINFOHEADER& Header() const { return m_bih; }
  const BYTE* Bits() const { return m_pBits; }

 private:
  CStillSource(HRESULT* phr, BITMAPINFOHEADER bih, BYTE* pBits);
  // Takes the bits over.
  static CStillSource* Create(const BITMAPINFOHEADER& bih, BYTE* bits);

  BITMAPINFOHEADER m_bih;
  BYTE* m_pBits;  // bottom-up rows padded to 4 bytes, owned
  CStillStream* m_pStream = nullptr;
};

// The picture's output pin. Its IMediaSeeking has a duration of 0.
class CStillStream : public CSourceStream, public IMediaSeeking {
 public:
  CStillStream(HRESULT* phr, CStillSource* pFilter);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 private:
  CStillSource* Still() const { return static_cast<CStillSource*>(m_pFilter); }

  BOOL m_bDelivered = FALSE;
  double m_dRate = 1.0;
};
