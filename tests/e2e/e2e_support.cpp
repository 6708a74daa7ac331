/*
 * Gives the end-to-end tests their hands and eyes: it runs programs and captures what they print,
 * then decodes the resulting AVI and picture files into plain memory for pixel and format checks.
 * Readers keep the first failing HRESULT in the returned struct instead of throwing, so a caller
 * looks at hr before the data. The checks build on each other: a quadrant check samples through
 * the DIB pixel lookup and compares with a per-channel tolerance, and both mismatch functions
 * answer an empty text when all agrees. Text crosses between UTF-8 and UTF-16 in one pair of
 * converters.
 */
#include "e2e_support.h"

#include <dshow.h>
#include <vfw.h>
#include <wincodec.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

const wchar_t kCorvaneName[] = L"Corvane\x865A\x62DF\x6444\x50CF\x5934";

// The first call only measures and the second fills. Passing the length explicitly keeps the
// terminator out of the count; an empty text gives n = 0 and an empty result.
std::wstring Widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& wide) {
  // With CP_UTF8 the two default-character arguments have to be null, or the call fails.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &s[0], n, nullptr,
                      nullptr);
  return s;
}

std::wstring HostPath(const char* path) {
  using DosName = WCHAR*(CDECL*)(const char*);
  // Only Wine's kernel32 exports this function. On Windows pfn is null and the path is merely
  // widened.
  auto pfn = reinterpret_cast<DosName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (pfn && path[0] == '/') {
    if (WCHAR* p = pfn(path)) {
      std::wstring s(p);
      // The returned name was allocated on the process heap and belongs to the caller, so it is
      // freed once copied.
      HeapFree(GetProcessHeap(), 0, p);
      return s;
    }
  }
  return Widen(path);
}

std::wstring RecorderExe() { return HostPath(CORVA_RECORD_EXE); }

std::wstring AssetPath(const wchar_t* name) { return HostPath(CORVA_ASSETS_DIR) + L"\\" + name; }

RunResult RunProgram(const std::wstring& strExe, const std::wstring& strArgs, DWORD msTimeout) {
  RunResult result;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE hRead = nullptr, hWrite = nullptr;
  if (!CreatePipe(&hRead, &hWrite, &sa, 0)) return result;
  // The security attributes made both pipe ends inheritable; the child should get only the write
  // end.
  SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE hNul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hNul;
  si.hStdOutput = hWrite;
  si.hStdError = hWrite;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it needs a modifiable buffer. The quoted
  // program path in front becomes the child's argv[0].
  std::wstring cmd = L"\"" + strExe + L"\" " + strArgs;
  BOOL ok = CreateProcessW(strExe.c_str(), &cmd[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &si, &pi);
  // The child has its own copy by now. While this one stayed open, the pipe could not report that
  // its writers are gone.
  CloseHandle(hWrite);
  if (hNul != INVALID_HANDLE_VALUE) CloseHandle(hNul);
  if (!ok) {
    CloseHandle(hRead);
    result.strOutput = "CreateProcess failed";
    return result;
  }
  // Peeking first means ReadFile is asked only for bytes already there and does not block, even
  // when a grandchild still holds the write end open.
  auto drain = [&] {
    DWORD avail = 0;
    while (PeekNamedPipe(hRead, nullptr, 0, nullptr, &avail, nullptr) && avail) {
      char buf[4096];
      DWORD got = 0;
      if (!ReadFile(hRead, buf, avail < sizeof(buf) ? avail : sizeof(buf), &got, nullptr) || !got)
        break;
      result.strOutput.append(buf, got);
    }
  };
  const ULONGLONG tEnd = GetTickCount64() + msTimeout;
  for (;;) {
    drain();
    // The 20 ms wait doubles as the polling interval: a child blocked on a full pipe continues
    // after the next drain.
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    if (GetTickCount64() > tEnd) {
      // A timed-out run normally reports exit code 0xDEAD, with the output collected so far kept.
      TerminateProcess(pi.hProcess, 0xDEAD);
      WaitForSingleObject(pi.hProcess, 5000);
      result.bTimedOut = true;
      break;
    }
  }
  // Picks up what was printed between the last drain and the exit.
  drain();
  GetExitCodeProcess(pi.hProcess, &result.dwExitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(hRead);
  return result;
}

// With key "Frames lost", the text "Frames lost: 3" gives 3. The first occurrence counts, and a
// key followed by no number gives -1 just like a missing key.
long Counter(const std::string& strOutput, const char* key) {
  std::string k = std::string(key) + ": ";
  size_t at = strOutput.find(k);
  if (at == std::string::npos) return -1;
  const char* p = strOutput.c_str() + at + k.size();
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  return end == p ? -1 : v;
}

namespace {

// Works depth first, because RemoveDirectoryW removes only empty directories.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // Following these entries would recurse into the same directory or its parent. In a do-while
      // loop, continue still runs FindNextFileW.
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

CTempDir::CTempDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static LONG s_nNext = 0;
  for (;;) {
    wchar_t name[MAX_PATH];
    // GetTempPathW ends its answer with a backslash, so the format adds none. The process id
    // separates concurrent runs, the counter separates objects within one run.
    swprintf(name, MAX_PATH, L"%lscorva-e2e-%lu-%ld", base, GetCurrentProcessId(),
             InterlockedIncrement(&s_nNext));
    if (CreateDirectoryW(name, nullptr)) {
      m_strPath = name;
      return;
    }
    // A leftover directory of the same name just moves on to the next number; another error leaves
    // the path empty.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

CTempDir::~CTempDir() {
  // With an empty path the search pattern would be "\*", the root of the current drive.
  if (!m_strPath.empty()) RemoveTree(m_strPath);
}

AviContents ReadAvi(const std::wstring& strPath) {
  AviContents c;
  AVIFileInit();
  PAVIFILE pFile = nullptr;
  PAVISTREAM pStream = nullptr;
  c.hr = AVIFileOpenW(&pFile, strPath.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
  if (SUCCEEDED(c.hr)) c.hr = AVIFileGetStream(pFile, &pStream, streamtypeVIDEO, 0);
  AVISTREAMINFOW info{};
  if (SUCCEEDED(c.hr)) c.hr = AVIStreamInfoW(pStream, &info, sizeof(info));
  LONG cb = sizeof(c.bmi);
  if (SUCCEEDED(c.hr)) c.hr = AVIStreamReadFormat(pStream, 0, &c.bmi, &cb);
  if (SUCCEEDED(c.hr)) {
    c.fccType = info.fccType;
    c.dwRate = info.dwRate;
    c.dwScale = info.dwScale;
    c.nStart = AVIStreamStart(pStream);
    c.nLength = AVIStreamLength(pStream);
    // Sample numbers begin at nStart, so frames[0] is sample nStart. Times and frames grow
    // together and share an index.
    for (LONG i = c.nStart; i < c.nStart + c.nLength && SUCCEEDED(c.hr); ++i) {
      c.timesMs.push_back(AVIStreamSampleToTime(pStream, i));
      LONG cbFrame = 0, n = 0;
      // A null buffer asks for the size only. A sample of zero bytes is not read again but still
      // stored, as an empty frame.
      c.hr = AVIStreamRead(pStream, i, 1, nullptr, 0, &cbFrame, &n);
      std::vector<BYTE> frame(cbFrame);
      if (SUCCEEDED(c.hr) && cbFrame)
        c.hr = AVIStreamRead(pStream, i, 1, frame.data(), cbFrame, &cbFrame, &n);
      c.frames.push_back(std::move(frame));
    }
  }
  if (pStream) AVIStreamRelease(pStream);
  if (pFile) AVIFileRelease(pFile);
  AVIFileExit();
  return c;
}

Picture ReadPicture(const std::wstring& strPath) {
  Picture pic;
  HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* pFactory = nullptr;
  IWICBitmapDecoder* pDecoder = nullptr;
  IWICBitmapFrameDecode* pFrame = nullptr;
  IWICFormatConverter* pConverter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&pFactory));
  if (SUCCEEDED(hr))
    hr = pFactory->CreateDecoderFromFilename(strPath.c_str(), nullptr, GENERIC_READ,
                                             WICDecodeMetadataCacheOnDemand, &pDecoder);
  if (SUCCEEDED(hr)) hr = pDecoder->GetFrame(0, &pFrame);
  if (SUCCEEDED(hr)) hr = pFactory->CreateFormatConverter(&pConverter);
  // Converting to one layout lets PicturePixel index the bytes whatever format the file has.
  if (SUCCEEDED(hr))
    hr = pConverter->Initialize(pFrame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                                nullptr, 0, WICBitmapPaletteTypeCustom);
  if (SUCCEEDED(hr)) hr = pConverter->GetSize(&pic.width, &pic.height);
  if (SUCCEEDED(hr)) {
    pic.bgr.resize(static_cast<size_t>(pic.width) * pic.height * 3);
    hr = pConverter->CopyPixels(nullptr, pic.width * 3, static_cast<UINT>(pic.bgr.size()),
                                pic.bgr.data());
  }
  pic.hr = hr;
  if (pConverter) pConverter->Release();
  if (pFrame) pFrame->Release();
  if (pDecoder) pDecoder->Release();
  if (pFactory) pFactory->Release();
  // Balances only a successful initialization, S_FALSE included. If the thread already had another
  // apartment model the call failed and must not be undone. The interfaces are released before
  // this.
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return pic;
}

Rgb DibPixel(const BITMAPINFOHEADER& bmi, const std::vector<BYTE>& frame, int x, int y) {
  // DIB rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128, so 16
  // bytes.
  size_t stride = ((static_cast<size_t>(bmi.biWidth) * bmi.biBitCount + 31) & ~size_t(31)) / 8;
  int height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  // A positive biHeight means the bottom row is stored first: at height 240, y = 0 is stored row
  // 239.
  int row = bmi.biHeight < 0 ? y : height - 1 - y;
  size_t at = static_cast<size_t>(row) * stride + static_cast<size_t>(x) * 3;
  // An offset past the data, as with an empty frame, gives a colour no real pixel has.
  if (at + 3 > frame.size()) return {-1, -1, -1};
  return {frame[at + 2], frame[at + 1], frame[at]};
}

Rgb PicturePixel(const Picture& pic, int x, int y) {
  size_t at = (static_cast<size_t>(y) * pic.width + x) * 3;
  if (at + 3 > pic.bgr.size()) return {-1, -1, -1};
  return {pic.bgr[at + 2], pic.bgr[at + 1], pic.bgr[at]};
}

// The limit is inclusive and applies to each channel: at tolerance 16, 239 matches 255 and 238
// does not.
bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string ToString(const Rgb& c) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "(%d,%d,%d)", c.r, c.g, c.b);
  return buf;
}

std::wstring RegSvr32() {
  wchar_t sys[MAX_PATH];
  GetSystemDirectoryW(sys, MAX_PATH);
  return std::wstring(sys) + L"\\regsvr32.exe";
}

// Reports the first difference only. The height is compared with its sign, so a top-down format
// counts as a mismatch.
std::string AviFormatMismatch(const AviContents& c, LONG w, LONG h, double fps) {
  const BITMAPINFOHEADER& b = c.bmi;
  char buf[160];
  if (b.biWidth != w || b.biHeight != h || b.biBitCount != 24 || b.biCompression != BI_RGB) {
    std::snprintf(buf, sizeof(buf), "format %ldx%ld, %u bits, compression %lu",
                  static_cast<long>(b.biWidth), static_cast<long>(b.biHeight), b.biBitCount,
                  static_cast<unsigned long>(b.biCompression));
    return buf;
  }
  if (c.dwScale == 0) return "no frame rate";
  const double rate = static_cast<double>(c.dwRate) / c.dwScale;
  // The margin absorbs rounding but still tells 30000/1001, about 29.97, from 30.
  if (std::abs(rate - fps) > 0.01) {
    std::snprintf(buf, sizeof(buf), "%.3f frames a second", rate);
    return buf;
  }
  for (size_t i = 1; i < c.timesMs.size(); ++i) {
    if (c.timesMs[i - 1] >= c.timesMs[i]) return "frame " + std::to_string(i) + " is not later";
  }
  // Counts no row padding, so w * 3 has to be a multiple of four. For 320 x 240 a row is 960 bytes
  // and a frame 230400.
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    if (c.frames[i].size() != bytes)
      return "frame " + std::to_string(i) + " has " + std::to_string(c.frames[i].size()) + " bytes";
  }
  return "";
}

std::string QuadrantMismatch(const BITMAPINFOHEADER& bmi, const std::vector<BYTE>& frame,
                             int tolerance) {
  const int w = bmi.biWidth, h = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  const struct {
    int x, y;
    Rgb colour;
  } quadrants[] = {{w / 4, h / 4, {255, 0, 0}},
                   {3 * w / 4, h / 4, {0, 255, 0}},
                   {w / 4, 3 * h / 4, {0, 0, 255}},
                   {3 * w / 4, 3 * h / 4, {255, 255, 255}}};
  for (const auto& q : quadrants) {
    const Rgb got = DibPixel(bmi, frame, q.x, q.y);
    if (!Near(q.colour, got, tolerance))
      return "at " + std::to_string(q.x) + "," + std::to_string(q.y) + ": " + ToString(got);
  }
  return "";
}

std::vector<std::wstring> VideoInputDeviceNames() {
  std::vector<std::wstring> names;
  HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ICreateDevEnum* pDevEnum = nullptr;
  IEnumMoniker* pEnum = nullptr;
  // The enumerator call is compared with S_OK because an empty category answers S_FALSE, a success
  // code, and leaves pEnum null.
  if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ICreateDevEnum, reinterpret_cast<void**>(&pDevEnum))) &&
      pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pEnum, 0) == S_OK) {
    IMoniker* pMoniker = nullptr;
    while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
      IPropertyBag* pBag = nullptr;
      if (SUCCEEDED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                            reinterpret_cast<void**>(&pBag)))) {
        VARIANT v;
        VariantInit(&v);
        // A device whose name cannot be read as a string is left out, so the list can be shorter
        // than the category.
        if (SUCCEEDED(pBag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
          names.emplace_back(v.bstrVal, SysStringLen(v.bstrVal));
        // Frees the BSTR, which is why the name is copied first.
        VariantClear(&v);
        pBag->Release();
      }
      pMoniker->Release();
    }
    pEnum->Release();
  }
  if (pDevEnum) pDevEnum->Release();
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return names;
}
