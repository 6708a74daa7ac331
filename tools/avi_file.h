// Uncompressed video in AVI files through the platform's AVIFile API.
#pragma once

#include <windows.h>
#include <vfw.h>
#include <string>
#include <vector>

// The bytes of a BITMAPINFO that an AVI stream format needs (header, masks, palette),
// taken from a DIB format block of cbAvail bytes; empty when the block is too short.
std::vector<BYTE> DibFormatBytes(const BITMAPINFOHEADER* pbmi, size_t cbAvail);

// Bytes of one frame: biSizeImage, or stride × |height| when that is 0.
DWORD DibImageSize(const BITMAPINFOHEADER& bmi);

class CAviWriter {
 public:
  CAviWriter() = default;
  CAviWriter(const CAviWriter&) = delete;
  CAviWriter& operator=(const CAviWriter&) = delete;
  ~CAviWriter() { Close(); }

  // One video stream of key frames, rtFrame (100 ns) apart.
  HRESULT Create(const std::wstring& strPath, const std::vector<BYTE>& format, LONGLONG rtFrame);
  HRESULT Append(const BYTE* pData, LONG cbData);
  void Close();
  LONG Frames() const { return m_nFrames; }

 private:
  bool m_bInit = false;
  PAVIFILE m_pFile = nullptr;
  PAVISTREAM m_pStream = nullptr;
  LONG m_nFrames = 0;
};

class CAviReader {
 public:
  CAviReader() = default;
  CAviReader(const CAviReader&) = delete;
  CAviReader& operator=(const CAviReader&) = delete;
  ~CAviReader() { Close(); }

  HRESULT Open(const std::wstring& strPath);
  void Close();
  LONG Frames() const { return m_nLength; }
  LONG Start() const { return m_nStart; }
  const BITMAPINFO* Format() const {
    return m_format.empty() ? nullptr : reinterpret_cast<const BITMAPINFO*>(m_format.data());
  }
  const AVISTREAMINFOW& Info() const { return m_info; }
  HRESULT Read(LONG nFrame, std::vector<BYTE>* pData) const;
  LONG TimeMs(LONG nFrame) const { return AVIStreamSampleToTime(m_pStream, nFrame); }

 private:
  bool m_bInit = false;
  PAVIFILE m_pFile = nullptr;
  PAVISTREAM m_pStream = nullptr;
  AVISTREAMINFOW m_info{};
  std::vector<BYTE> m_format;
  LONG m_nStart = 0;
  LONG m_nLength = 0;
};
