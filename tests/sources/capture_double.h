#pragma once
// A Video for Windows capture window of the test suite, for machines without a camera: a
// window class answering the capture messages the camera source sends (connect and
// disconnect by driver index, name, version, capabilities, get and set format, dialogs,
// sequence without a file, stop), with drivers the tests describe, and streaming that calls
// the video-stream callback from a thread of its own with time-stamped VIDEOHDRs.

#include <windows.h>
#include <vfw.h>

#include <atomic>
#include <string>
#include <vector>

namespace capture_double {

struct Driver {
  std::string name = "Test Camera";
  std::string version = "Version 1.0";
  BOOL hasSourceDlg = FALSE;
  BOOL hasFormatDlg = FALSE;
  BOOL hasDisplayDlg = FALSE;
  LRESULT dialogAnswer = TRUE;
  // The current format: a BITMAPINFOHEADER and whatever colour table follows it.
  std::vector<BYTE> format;
  // Sizes SET_VIDEOFORMAT accepts (width, height, bit count); empty accepts any.
  struct Size {
    LONG width, height;
    WORD bits;
  };
  std::vector<Size> accepted;
  // Bytes of each streamed frame; 0: the current format's image size.
  DWORD frameBytes = 0;
};

// A BITMAPINFOHEADER of the given size, with clrUsed colour-table entries after it
// (zero bytes: the table of a palette depth is whatever the header implies).
std::vector<BYTE> Format(LONG width, LONG height, WORD bits, DWORD clrUsed = 0, DWORD sizeImage = 0,
                         size_t tableBytes = 0);

// What the windows were asked and what they did.
struct Log {
  std::atomic<int> created{0};
  std::atomic<int> alive{0};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> lastConnectIndex{-1};
  std::atomic<int> stops{0};
  std::atomic<int> sequences{0};
  std::atomic<int> setFormats{0};
  std::atomic<int> framesDelivered{0};
  DWORD createStyle = ~0u;
  int createWidth = 0, createHeight = 0;
  HWND createParent = nullptr;
  BOOL setupWritten = FALSE;
  CAPTUREPARMS lastSetup = {};
  WPARAM lastSetFormatSize = 0;
  std::vector<UINT> dialogs;
};

// The initial capture parameters of every driver: deliberately unlike what the camera source
// writes, with dwIndexSize and dwAudioBufferSize as fields it must leave alone.
CAPTUREPARMS DriverDefaultParms();

// Registers the window class and puts it behind the camera source's capture-window seam.
void Install();
// Puts capCreateCaptureWindowA back; drivers and log are cleared.
void Uninstall();

void SetDriver(int index, const Driver& driver);
// The driver's format as the windows left it.
std::vector<BYTE> DriverFormat(int index);
Log& Journal();

}  // namespace capture_double
