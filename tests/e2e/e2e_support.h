// Helpers of the end-to-end tests: running CorvaRecord, reading back its AVI and PNG files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// A path of the build machine (a Unix path under Wine) as a Windows path.
std::wstring HostPath(const char* path);

std::wstring RecorderExe();
// The prefix's regsvr32.exe.
std::wstring RegSvr32();
std::wstring AssetPath(const wchar_t* name);

// The Corvane camera's friendly name.
extern const wchar_t kCorvaneName[];

struct RunResult {
  DWORD dwExitCode = 0xFFFFFFFF;
  std::string strOutput;  // stdout and stderr, UTF-8
  bool bTimedOut = false;
};

// Runs a program with a command line and collects what it prints until it exits; the pipe
// is drained while the process lives, so programs it starts cannot hold the reader.
RunResult RunProgram(const std::wstring& strExe, const std::wstring& strArgs,
                     DWORD msTimeout = 180000);
inline RunResult RunRecorder(const std::wstring& strArgs, DWORD msTimeout = 180000) {
  return RunProgram(RecorderExe(), strArgs, msTimeout);
}

// The number after "<key>: " in the output, or -1.
long Counter(const std::string& strOutput, const char* key);

// A fresh directory under the temporary directory, removed with what it holds.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::wstring& Path() const { return m_strPath; }
  std::wstring operator/(const std::wstring& name) const { return m_strPath + L"\\" + name; }

 private:
  std::wstring m_strPath;
};

struct AviContents {
  HRESULT hr = E_FAIL;
  BITMAPINFOHEADER bmi{};
  DWORD fccType = 0;
  DWORD dwRate = 0, dwScale = 0;
  LONG nStart = 0, nLength = 0;
  std::vector<LONG> timesMs;              // AVIStreamSampleToTime of each frame
  std::vector<std::vector<BYTE>> frames;  // each frame's bytes
};
AviContents ReadAvi(const std::wstring& strPath);

struct Picture {
  HRESULT hr = E_FAIL;
  UINT width = 0, height = 0;
  std::vector<BYTE> bgr;  // 24-bit, top row first, rows of width * 3 bytes
};
Picture ReadPicture(const std::wstring& strPath);

struct Rgb {
  int r, g, b;
};
// Pixel (x, y), top row 0, of a 24-bit bottom-up DIB frame.
Rgb DibPixel(const BITMAPINFOHEADER& bmi, const std::vector<BYTE>& frame, int x, int y);
Rgb PicturePixel(const Picture& pic, int x, int y);
bool Near(const Rgb& a, const Rgb& b, int tolerance);
std::string ToString(const Rgb& c);

// What the recordings of the tests are: uncompressed 24-bit frames of w x h at fps frames a
// second, with times that increase. Answers what differs, or an empty text.
std::string AviFormatMismatch(const AviContents& c, LONG w, LONG h, double fps);

// The test films' picture: red, green, blue and white quadrants (top left, top right,
// bottom left, bottom right). Answers which quadrant centre of the frame differs by more
// than tolerance, or an empty text.
std::string QuadrantMismatch(const BITMAPINFOHEADER& bmi, const std::vector<BYTE>& frame,
                             int tolerance);

// The friendly names of the video input devices, as the enumerator gives them.
std::vector<std::wstring> VideoInputDeviceNames();
