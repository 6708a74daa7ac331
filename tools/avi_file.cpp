/*
 * Writes and reads one video stream of an AVI file, with helpers that size a DIB's format block
 * and its frames. Both classes open the library, then the file, then the stream, and keep these in
 * members that Close undoes in reverse. Opening starts with Close, and a failure part way ends
 * with it, so no half-open state remains. Frame data passes through unconverted.
 */
#include "avi_file.h"

std::vector<BYTE> DibFormatBytes(const BITMAPINFOHEADER* pbmi, size_t cbAvail) {
  if (!pbmi || cbAvail < sizeof(BITMAPINFOHEADER) || pbmi->biSize < sizeof(BITMAPINFOHEADER) ||
      pbmi->biSize > cbAvail)
    return {};
  size_t cb = pbmi->biSize;
  // Only the plain 40-byte header has its three colour masks behind it; the longer header versions
  // hold them inside biSize.
  if (pbmi->biCompression == BI_BITFIELDS && pbmi->biSize == sizeof(BITMAPINFOHEADER))
    cb += 3 * sizeof(DWORD);
  if (pbmi->biBitCount <= 8) {
    // A biClrUsed of 0 means a full palette: at 8 bits that is 256 entries, so 40 + 256 * 4 = 1064
    // bytes.
    DWORD nColours = pbmi->biClrUsed ? pbmi->biClrUsed : (1u << pbmi->biBitCount);
    if (nColours > 256) nColours = 256;
    cb += nColours * sizeof(RGBQUAD);
  }
  if (cb > cbAvail) return {};
  const BYTE* p = reinterpret_cast<const BYTE*>(pbmi);
  return std::vector<BYTE>(p, p + cb);
}

DWORD DibImageSize(const BITMAPINFOHEADER& bmi) {
  if (bmi.biSizeImage) return bmi.biSizeImage;
  // Rows are padded to whole 32-bit words: 322 pixels of 24 bits are 7728 bits, rounded up to
  // 7744, or 968 bytes.
  DWORD stride = ((static_cast<DWORD>(bmi.biWidth) * bmi.biBitCount + 31) & ~31u) / 8;
  // A negative height marks a top-down picture.
  LONG h = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  return stride * static_cast<DWORD>(h);
}

HRESULT CAviWriter::Create(const std::wstring& strPath, const std::vector<BYTE>& format,
                           LONGLONG rtFrame) {
  Close();
  // The frame time must fit the 32-bit dwScale below and, as a divisor, must not be 0.
  if (format.size() < sizeof(BITMAPINFOHEADER) || rtFrame <= 0 || rtFrame > 0xFFFFFFFF)
    return E_INVALIDARG;
  const BITMAPINFOHEADER& bmi = *reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
  AVIFileInit();
  m_bInit = true;
  HRESULT hr =
      AVIFileOpenW(&m_pFile, strPath.c_str(), OF_CREATE | OF_WRITE | OF_SHARE_DENY_WRITE, nullptr);
  if (FAILED(hr)) {
    // Cleared so that Close does not release a file that was never opened.
    m_pFile = nullptr;
    Close();
    return hr;
  }
  AVISTREAMINFOW info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = mmioFOURCC('D', 'I', 'B', ' ');
  // The rate is dwRate / dwScale frames a second: an rtFrame of 333333 gives 10000000 / 333333,
  // about 30.
  info.dwScale = static_cast<DWORD>(rtFrame);
  info.dwRate = 10000000;
  info.dwSuggestedBufferSize = DibImageSize(bmi);
  info.dwQuality = static_cast<DWORD>(-1);
  SetRect(&info.rcFrame, 0, 0, bmi.biWidth, bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight);
  lstrcpynW(info.szName, L"Video", ARRAYSIZE(info.szName));
  hr = AVIFileCreateStreamW(m_pFile, &m_pStream, &info);
  if (SUCCEEDED(hr))
    hr = AVIStreamSetFormat(m_pStream, 0, const_cast<BYTE*>(format.data()),
                            static_cast<LONG>(format.size()));
  if (FAILED(hr)) Close();
  return hr;
}

HRESULT CAviWriter::Append(const BYTE* pData, LONG cbData) {
  if (!m_pStream) return E_UNEXPECTED;
  LONG cbWritten = 0;
  HRESULT hr = AVIStreamWrite(m_pStream, m_nFrames, 1, const_cast<BYTE*>(pData), cbData,
                              AVIIF_KEYFRAME, nullptr, &cbWritten);
  // A short write counts as a failure, and m_nFrames then stays put, so the index only moves past
  // whole frames.
  if (SUCCEEDED(hr) && cbWritten != cbData) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  if (SUCCEEDED(hr)) ++m_nFrames;
  return hr;
}

// The stream goes before its file, and both before AVIFileExit, which balances the one AVIFileInit
// noted in m_bInit. The cleared members make a repeated call harmless.
void CAviWriter::Close() {
  if (m_pStream) AVIStreamRelease(m_pStream);
  if (m_pFile) AVIFileRelease(m_pFile);
  m_pStream = nullptr;
  m_pFile = nullptr;
  if (m_bInit) AVIFileExit();
  m_bInit = false;
}

HRESULT CAviReader::Open(const std::wstring& strPath) {
  Close();
  AVIFileInit();
  m_bInit = true;
  HRESULT hr = AVIFileOpenW(&m_pFile, strPath.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
  if (FAILED(hr)) {
    m_pFile = nullptr;
    Close();
    return hr;
  }
  hr = AVIFileGetStream(m_pFile, &m_pStream, streamtypeVIDEO, 0);
  if (SUCCEEDED(hr)) hr = AVIStreamInfoW(m_pStream, &m_info, sizeof(m_info));
  LONG cbFormat = 0;
  // With no buffer this call only reports the format's size; the second one fills m_format.
  if (SUCCEEDED(hr)) hr = AVIStreamReadFormat(m_pStream, 0, nullptr, &cbFormat);
  if (SUCCEEDED(hr) && cbFormat < static_cast<LONG>(sizeof(BITMAPINFOHEADER)))
    hr = AVIERR_BADFORMAT;
  if (SUCCEEDED(hr)) {
    m_format.resize(cbFormat);
    hr = AVIStreamReadFormat(m_pStream, 0, m_format.data(), &cbFormat);
  }
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  // A stream need not begin at 0. Read passes its index on unchanged, so the first frame is at
  // Start().
  m_nStart = AVIStreamStart(m_pStream);
  m_nLength = AVIStreamLength(m_pStream);
  return S_OK;
}

void CAviReader::Close() {
  if (m_pStream) AVIStreamRelease(m_pStream);
  if (m_pFile) AVIFileRelease(m_pFile);
  m_pStream = nullptr;
  m_pFile = nullptr;
  m_format.clear();
  m_nStart = m_nLength = 0;
  if (m_bInit) AVIFileExit();
  m_bInit = false;
}

HRESULT CAviReader::Read(LONG nFrame, std::vector<BYTE>* pData) const {
  if (!m_pStream) return E_UNEXPECTED;
  LONG cb = 0, n = 0;
  HRESULT hr = AVIStreamRead(m_pStream, nFrame, 1, nullptr, 0, &cb, &n);
  if (FAILED(hr)) return hr;
  pData->resize(cb);
  // An empty frame is a success with empty data, not an error.
  if (cb == 0) return S_OK;
  return AVIStreamRead(m_pStream, nFrame, 1, pData->data(), cb, &cb, &n);
}
