/*
 * Turns frames of a recorded AVI file into PNG pictures and a contact sheet. WritePictures reads
 * the file back with CAviReader, lets ChooseFrames pick the frame numbers, converts the frames
 * with DibToTopDownBgr and stores them with SavePng. It then draws a selection of the saved frames
 * on a CCanvas and saves that through SavePng too. Both paths share one pixel layout, top-down
 * 24-bit BGR with rows padded as Stride24 computes. SavePng creates a WIC factory, so COM must be
 * running on the calling thread.
 */
#include "pictures.h"

#include <wincodec.h>

#include <algorithm>

#include "avi_file.h"
#include "com_ptr.h"
#include "console.h"

namespace {

// DIB rows fill whole groups of four bytes: a width of 5 needs 15 bytes and takes 16.
UINT Stride24(UINT width) { return (width * 3 + 3) & ~3u; }

// A 24-bit top-down DIB section selected into a memory DC.
class CCanvas {
 public:
  // Failure throws nothing; the caller has to ask Ok() before drawing or reading the bits.
  CCanvas(UINT width, UINT height) : m_width(width), m_height(height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = static_cast<LONG>(width);
    // The negative height makes the first row in memory the top one, the order SavePng expects.
    bi.bmiHeader.biHeight = -static_cast<LONG>(height);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    m_hdc = CreateCompatibleDC(nullptr);
    m_hbm = CreateDIBSection(m_hdc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_pBits),
                             nullptr, 0);
    if (m_hdc && m_hbm) m_hOld = SelectObject(m_hdc, m_hbm);
  }
  CCanvas(const CCanvas&) = delete;
  CCanvas& operator=(const CCanvas&) = delete;
  ~CCanvas() {
    // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back
    // first.
    if (m_hOld) SelectObject(m_hdc, m_hOld);
    if (m_hbm) DeleteObject(m_hbm);
    if (m_hdc) DeleteDC(m_hdc);
  }
  bool Ok() const { return m_hdc && m_hbm && m_pBits; }
  HDC Dc() const { return m_hdc; }
  const BYTE* Bits() const {
    // GDI may hold drawing calls back in a batch; without the flush the memory could lack the
    // latest ones.
    GdiFlush();
    return m_pBits;
  }
  UINT Width() const { return m_width; }
  UINT Height() const { return m_height; }

 private:
  UINT m_width, m_height;
  HDC m_hdc = nullptr;
  HBITMAP m_hbm = nullptr;
  HGDIOBJ m_hOld = nullptr;
  BYTE* m_pBits = nullptr;
};

// Called only for a font that exists, so the call itself is the answer. It sets the bool behind
// lParam, and returning 0 ends the enumeration.
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM lParam) {
  *reinterpret_cast<bool*>(lParam) = true;
  return 0;
}

// A face that has Chinese glyphs when one is installed, since device names may need them.
const wchar_t* LabelFace(HDC hdc) {
  static const wchar_t* const kFaces[] = {L"Microsoft YaHei", L"SimSun", L"WenQuanYi Zen Hei",
                                          L"Noto Sans CJK SC"};
  // The first installed face wins, so the order is the preference. The fallback is returned
  // without being looked up.
  for (const wchar_t* face : kFaces) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    bool bFound = false;
    EnumFontFamiliesExW(hdc, &lf, FontFound, reinterpret_cast<LPARAM>(&bFound), 0);
    if (bFound) return face;
  }
  return L"Tahoma";
}

// The size limits also keep the arithmetic in range: 16384 x 16384 pixels of 3 bytes are 805306368
// bytes, which fits a UINT. Bounding the height on both sides makes it fit to be negated.
bool IsRgbDib(const BITMAPINFO* pbmi) {
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  return (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS) && h.biWidth > 0 &&
         h.biHeight != 0 && h.biWidth <= 16384 && h.biHeight <= 16384 && h.biHeight >= -16384;
}

}  // namespace

// GDI does the conversion: it draws the frame onto a 24-bit canvas, which settles bit depth,
// colour masks and row order in one step. The outputs are set only on success.
bool DibToTopDownBgr(const BITMAPINFO* pbmi, const BYTE* pBits, std::vector<BYTE>* pOut,
                     UINT* pWidth, UINT* pHeight) {
  if (!pbmi || !pBits || !IsRgbDib(pbmi)) return false;
  UINT w = static_cast<UINT>(pbmi->bmiHeader.biWidth);
  UINT h = static_cast<UINT>(pbmi->bmiHeader.biHeight < 0 ? -pbmi->bmiHeader.biHeight
                                                          : pbmi->bmiHeader.biHeight);
  CCanvas canvas(w, h);
  if (!canvas.Ok()) return false;
  // Returns the number of rows drawn, so 0 means failure.
  if (!SetDIBitsToDevice(canvas.Dc(), 0, 0, w, h, 0, 0, 0, h, pBits, pbmi, DIB_RGB_COLORS))
    return false;
  pOut->assign(canvas.Bits(), canvas.Bits() + Stride24(w) * h);
  *pWidth = w;
  *pHeight = h;
  return true;
}

// A chain in which a step runs only if those before it succeeded, so hr ends up holding the first
// failure. The rows of pTopDownBgr must be padded as Stride24 does.
HRESULT SavePng(const std::wstring& strPath, const BYTE* pTopDownBgr, UINT width, UINT height) {
  ComPtr<IWICImagingFactory> pFactory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, pFactory.out());
  ComPtr<IWICStream> pStream;
  if (SUCCEEDED(hr)) hr = pFactory->CreateStream(&pStream);
  if (SUCCEEDED(hr)) hr = pStream->InitializeFromFilename(strPath.c_str(), GENERIC_WRITE);
  ComPtr<IWICBitmapEncoder> pEncoder;
  if (SUCCEEDED(hr)) hr = pFactory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &pEncoder);
  if (SUCCEEDED(hr)) hr = pEncoder->Initialize(pStream.get(), WICBitmapEncoderNoCache);
  ComPtr<IWICBitmapFrameEncode> pFrame;
  if (SUCCEEDED(hr)) hr = pEncoder->CreateNewFrame(&pFrame, nullptr);
  if (SUCCEEDED(hr)) hr = pFrame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = pFrame->SetSize(width, height);
  WICPixelFormatGUID fmt = GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(hr)) hr = pFrame->SetPixelFormat(&fmt);
  // SetPixelFormat may succeed and still put another format into fmt. Writing BGR rows after that
  // would give wrong colours, so it counts as an error.
  if (SUCCEEDED(hr) && fmt != GUID_WICPixelFormat24bppBGR) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  UINT stride = Stride24(width);
  if (SUCCEEDED(hr))
    hr = pFrame->WritePixels(height, stride, stride * height, const_cast<BYTE*>(pTopDownBgr));
  // The commits go from the inside out: frame, encoder, stream. The PNG is not complete before the
  // last of them.
  if (SUCCEEDED(hr)) hr = pFrame->Commit();
  if (SUCCEEDED(hr)) hr = pEncoder->Commit();
  if (SUCCEEDED(hr)) hr = pStream->Commit(STGC_DEFAULT);
  return hr;
}

// Returns rising frame numbers counted from 0. A positive nEvery takes precedence over nCount: 10
// frames with nEvery 4 give 0, 4, 8. With both at 0 or below the list is empty.
std::vector<long> ChooseFrames(long nFrames, long nEvery, long nCount) {
  std::vector<long> frames;
  if (nFrames <= 0) return frames;
  if (nEvery > 0) {
    for (long i = 0; i < nFrames; i += nEvery) frames.push_back(i);
    return frames;
  }
  if (nCount <= 0) return frames;
  if (nCount >= nFrames) {
    for (long i = 0; i < nFrames; ++i) frames.push_back(i);
    return frames;
  }
  // A single frame has no spacing, and the formula below would divide by zero.
  if (nCount == 1) return {0};
  for (long j = 0; j < nCount; ++j) {
    // Rounds j * (nFrames - 1) / (nCount - 1) to the nearest whole number, with both sides doubled
    // to stay in integers. 4 of 11 frames give 0, 3, 7, 10. The wider type keeps the product from
    // overflowing a long.
    long i = static_cast<long>((static_cast<long long>(j) * (nFrames - 1) * 2 + (nCount - 1)) /
                               (2 * (nCount - 1)));
    if (frames.empty() || frames.back() != i) frames.push_back(i);
  }
  return frames;
}

// *pWritten grows as files are saved, so after a failure it still names the pictures that exist.
// *pstrError is filled on failure.
HRESULT WritePictures(const std::wstring& strAviPath, const PictureOptions& options,
                      std::vector<std::wstring>* pWritten, std::wstring* pstrError) {
  pWritten->clear();
  pstrError->clear();
  CAviReader reader;
  HRESULT hr = reader.Open(strAviPath);
  if (FAILED(hr)) {
    *pstrError = L"Cannot read the recording back from \"" + strAviPath + L"\": " + DescribeHr(hr);
    return hr;
  }
  const BITMAPINFO* pbmi = reader.Format();
  if (!IsRgbDib(pbmi)) {
    *pstrError = L"Pictures can be made of uncompressed RGB frames only.";
    return E_INVALIDARG;
  }
  if (!CreateDirectoryW(options.strDir.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    *pstrError = L"Cannot create the directory \"" + options.strDir + L"\": " + DescribeHr(hr);
    return hr;
  }
  DWORD attr = GetFileAttributesW(options.strDir.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
    hr = HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    *pstrError = L"\"" + options.strDir + L"\" is not a directory.";
    return hr;
  }
  std::wstring dir = options.strDir;
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';

  const long nFrames = reader.Frames();
  // The stream's positions may not begin at 0. The reader gets nStart + i, while file names and
  // labels use i.
  const long nStart = reader.Start();
  std::vector<BYTE> data, rgb;
  UINT w = 0, h = 0;
  const std::vector<long> saved = ChooseFrames(nFrames, options.nEvery, options.nCount);
  for (long i : saved) {
    // Empty data or a failed conversion can come with a successful hr, so E_FAIL is returned in
    // that case.
    if (FAILED(hr = reader.Read(nStart + i, &data)) || data.empty() ||
        !DibToTopDownBgr(pbmi, data.data(), &rgb, &w, &h)) {
      *pstrError =
          Format(L"Cannot read frame %ld of the recording: %ls", i, DescribeHr(hr).c_str());
      return FAILED(hr) ? hr : E_FAIL;
    }
    std::wstring path = dir + Format(L"frame_%05ld.png", i);
    if (FAILED(hr = SavePng(path, rgb.data(), w, h))) {
      *pstrError = L"Cannot write \"" + path + L"\": " + DescribeHr(hr);
      return hr;
    }
    pWritten->push_back(path);
  }

  // The contact sheet: the saved frames, thumbnails 160 pixels wide in rows of four, each
  // labelled with the number in its file name and its time, under a title line. Of more
  // frames than the sheet holds it shows some spread over them, first and last included.
  std::vector<long> sheet;
  // Here ChooseFrames picks positions within saved, not frame numbers, so k has to be looked up
  // there.
  for (long k : ChooseFrames(static_cast<long>(saved.size()), 0, options.nSheetFrames))
    sheet.push_back(saved[static_cast<size_t>(k)]);
  if (sheet.empty()) return S_OK;
  const LONG srcW = pbmi->bmiHeader.biWidth;
  const LONG srcH =
      pbmi->bmiHeader.biHeight < 0 ? -pbmi->bmiHeader.biHeight : pbmi->bmiHeader.biHeight;
  const int thumbW = 160;
  // Keeps the proportions, with half of srcW added for rounding: 640 x 480 gives a height of 120.
  // A very wide frame still gets one row.
  const int thumbH =
      std::max<int>(1, static_cast<int>((static_cast<long long>(srcH) * thumbW + srcW / 2) / srcW));
  const int margin = 8, label = 18, title = 26;
  const int cols = std::min<int>(4, static_cast<int>(sheet.size()));
  // Rounds up, so a partly filled row counts: 6 frames take 4 columns and 2 rows.
  const int rows = static_cast<int>((sheet.size() + cols - 1) / cols);
  CCanvas canvas(cols * (thumbW + margin) + margin,
                 title + rows * (thumbH + label + margin) + margin);
  if (!canvas.Ok()) {
    *pstrError = L"Cannot make the contact sheet: out of memory.";
    return E_OUTOFMEMORY;
  }
  HDC hdc = canvas.Dc();
  RECT all = {0, 0, static_cast<LONG>(canvas.Width()), static_cast<LONG>(canvas.Height())};
  HBRUSH hbrBack = CreateSolidBrush(RGB(32, 32, 36));
  FillRect(hdc, &all, hbrBack);
  DeleteObject(hbrBack);
  HFONT hFont =
      CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, LabelFace(hdc));
  HGDIOBJ hOldFont = SelectObject(hdc, hFont);
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, RGB(240, 240, 240));
  std::wstring head = options.strTitle.empty() ? Format(L"%ld frames", nFrames) : options.strTitle;
  TextOutW(hdc, margin, 6, head.c_str(), static_cast<int>(head.size()));
  SetStretchBltMode(hdc, HALFTONE);
  // GDI asks for the brush origin to be set after switching to HALFTONE, or the brush pattern may
  // be misaligned.
  SetBrushOrgEx(hdc, 0, 0, nullptr);
  SetTextColor(hdc, RGB(200, 200, 200));
  for (size_t k = 0; k < sheet.size(); ++k) {
    long i = sheet[k];
    if (FAILED(hr = reader.Read(nStart + i, &data)) || data.empty()) {
      *pstrError =
          Format(L"Cannot read frame %ld of the recording: %ls", i, DescribeHr(hr).c_str());
      // Leaves the loop instead of returning, so the font is still put back and deleted; the
      // filled *pstrError then ends the function below.
      break;
    }
    // With 120-pixel thumbnails, k = 5 is the second column of the second row: x = 8 + 168 = 176
    // and y = 26 + 146 = 172.
    int x = margin + static_cast<int>(k % cols) * (thumbW + margin);
    int y = title + static_cast<int>(k / cols) * (thumbH + label + margin);
    StretchDIBits(hdc, x, y, thumbW, thumbH, 0, 0, srcW, srcH, data.data(), pbmi, DIB_RGB_COLORS,
                  SRCCOPY);
    std::wstring text = Format(L"#%ld  %.2f s", i, reader.TimeMs(nStart + i) / 1000.0);
    TextOutW(hdc, x, y + thumbH + 2, text.c_str(), static_cast<int>(text.size()));
  }
  // The font must be out of the DC before it is deleted.
  SelectObject(hdc, hOldFont);
  DeleteObject(hFont);
  if (!pstrError->empty()) return FAILED(hr) ? hr : E_FAIL;
  std::wstring path = dir + L"contact_sheet.png";
  if (FAILED(hr = SavePng(path, canvas.Bits(), canvas.Width(), canvas.Height()))) {
    *pstrError = L"Cannot write \"" + path + L"\": " + DescribeHr(hr);
    return hr;
  }
  pWritten->push_back(path);
  return S_OK;
}
