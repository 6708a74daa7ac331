#pragma once
// Collects the frames that the grabbing renderer hands to its callback, and paths of the
// test assets.

#include "dshow/mediatype.h"
#include "player/video_type.h"
#include "tests/sources/picture_as_shown.h"

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

class FrameSink {
 public:
  FrameSink();
  ~FrameSink();

  static int Callback(void* pContext, IMediaSample* pSample, BYTE* pBits, DWORD cbBits);

  size_t Count();
  // Waits until at least n frames arrived; false on timeout.
  bool WaitFor(size_t n, DWORD dwTimeoutMs);
  std::vector<BYTE> Frame(size_t i);
  REFERENCE_TIME Start(size_t i);

 private:
  CRITICAL_SECTION m_cs;
  HANDLE m_evFrame;
  std::vector<std::vector<BYTE>> m_frames;
  std::vector<REFERENCE_TIME> m_starts;
};

struct Bgr {
  int b, g, r;
};
// The pixel at column x, row y counted from the top, of a 320 x 240 bottom-up RGB24 frame.
Bgr PixelAt(const std::vector<BYTE>& frame, int x, int y);
bool Near(const Bgr& px, int b, int g, int r, int tolerance);
// Expects a 320 x 240 bottom-up RGB24 frame of the quadrants film: red top left, green top
// right, blue bottom left, white bottom right, each channel within tolerance.
void ExpectQuadrants(const std::vector<BYTE>& frame, int tolerance = 48);

// A VIDEOINFOHEADER type of the subtype, size, depth and compression, the rest of its header
// zero.
CMediaType VideoInfoType(const GUID& subtype, LONG width, LONG height, WORD bits,
                         DWORD compression);

// A frame of a picture layout shown as RGB24: Ok() when the frame has the picture's size and
// converts; At(x, y) counts rows from the top.
class ShownFrame {
 public:
  ShownFrame(const std::vector<BYTE>& frame, const VideoPicture& type);
  bool Ok() const { return m_ok; }
  Bgr At(int x, int y) const {
    const BYTE* p = &m_rgb[(static_cast<size_t>(y) * m_w + x) * 3];
    return {p[0], p[1], p[2]};
  }

 private:
  int m_w;
  bool m_ok = false;
  std::vector<BYTE> m_rgb;
};

// "Z:/.../assets/<name>" as an ANSI and a wide path.
std::string Asset(const char* name);
// "Z:/.../films/<name>": a film made in the build tree (assets/make-films.sh).
std::string Film(const char* name);
std::wstring AssetW(const char* name);

// The asset picture as the renderer would deliver it: decoded and stretched to 320 x 240.
std::vector<BYTE> ReferenceFrame(const char* name);

// Writes a file and answers its path.
std::string WriteFile(const std::string& path, const void* data, size_t size);
// One second of a tone as a sound-only WAV file in dir; answers its path.
std::string WriteSoundOnlyWav(const std::string& dir);
