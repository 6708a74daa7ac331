#pragma once
// Helpers of the frame source tests: a loaded pin with a frame queue that flows, frames taken
// out of it, and windows painted with known colours on the real (Xvfb) screen.

#include "filter/frame_queue.h"
#include "sources/pin_format.h"
#include "tests/filter/test_util.h"
#include "tests/sources/picture_as_shown.h"

#include <string>
#include <vector>

// The Xvfb screen of the test runs.
constexpr LONG kScreenW = 1280;
constexpr LONG kScreenH = 1024;

struct Frame {
  std::vector<BYTE> bytes;
  LONGLONG startMs = 0;  // the sample's start time; with no clock, the capture time
  BOOL sync = FALSE;
};

// An uncompressed video type of the given size and depth (a VIDEOINFO-sized block).
CMediaType VideoType(LONG w, LONG h, WORD bits, DWORD compression = BI_RGB);

// The colour at (x, y) of a 24-bit bottom-up frame of W x H (y counted from the top).
COLORREF PixelAt(const Frame& frame, LONG W, LONG H, LONG x, LONG y);
COLORREF PixelAt(const BYTE* bits, LONG W, LONG H, LONG x, LONG y);

// A frame of any format the converter knows, converted back to 24-bit RGB for reading.
class ShownPicture {
 public:
  // Empty (At answers CLR_INVALID) when bytes do not hold one frame of mt.
  ShownPicture(const std::vector<BYTE>& bytes, const AM_MEDIA_TYPE& mt);
  // The colour at (x, y), y counted from the top of the picture as shown.
  COLORREF At(LONG x, LONG y) const;
  int Width() const { return m_w; }
  int Height() const { return m_h; }

 private:
  int m_w = 0, m_h = 0;
  std::vector<BYTE> m_rgb;  // top-down, 3 bytes a pixel, no padding
};

// The capability a browser's capture code would choose for a request, the way it chooses:
// the smallest size that covers the requested height, then width (else the largest), a rate
// that reaches the requested one, then the raw format it likes best (I420, YUY2, NV12, RGB24,
// RGB32); its AvgTimePerFrame set to the requested rate within the capability's range. Null
// when the pin lists nothing. The caller frees it with DeleteMediaType.
AM_MEDIA_TYPE* BestMatch(IAMStreamConfig* config, LONG w, LONG h, int fps);

// Whether two colours differ by at most tol in each channel.
bool NearColour(COLORREF a, COLORREF b, int tol);

// Dispatches this thread's messages for ms milliseconds.
void PumpFor(DWORD ms);

// A loaded filter whose pin has the 320 x 240 RGB24 type; MakeQueue gives it a frame queue
// that lets frames flow, as the pin's thread start would.
class PinTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CVidStream* pin() const { return f.pin(); }
  void SetPinType(const CMediaType& mt);
  void MakeQueue(DWORD cbBuffer = kDefaultVideoFormat.FrameBytes(), LONG nBuffers = 8);
  void DropQueue();
  // The next frame within timeoutMs; this thread's messages are dispatched meanwhile.
  bool NextFrame(Frame* out, DWORD timeoutMs);
  // Every frame now ready.
  std::vector<Frame> Drain();

  LoadedFilter f;
};

// A topmost popup window painted in four quadrants of known colours.
class PaintedWindow {
 public:
  PaintedWindow(const RECT& r, COLORREF topLeft, COLORREF topRight, COLORREF bottomLeft,
                COLORREF bottomRight);
  PaintedWindow(const RECT& r, COLORREF colour)
      : PaintedWindow(r, colour, colour, colour, colour) {}
  ~PaintedWindow() { Destroy(); }
  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;

  HWND hwnd() const { return m_hwnd; }
  void Move(const RECT& r);
  void Destroy();
  // Waits until the screen shows the four colours at the quadrants' centres.
  bool WaitShown(DWORD timeoutMs = 5000);

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  HWND m_hwnd = nullptr;
  COLORREF m_colours[4];
};
