/*
 * Registers a window class that answers the WM_CAP_ messages from a table of drivers described by
 * the tests, and hands its creator to the camera source through SetCaptureWindowFactory. Each
 * window owns a WindowState, which links it to a driver by index and runs a thread that passes
 * numbered frames to the stream callback. Calls and messages are noted in a log that tests read
 * through Journal. Install has to come before any window is created, because it registers the
 * class and starts a new log; g_lock guards the driver table, which the tests and the windows
 * share.
 */
#include "tests/sources/capture_double.h"

#include "sources/camera_imp.h"
#include "sources/stream_imp.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace capture_double {
namespace {

const char kClassName[] = "CorvaTestCaptureWindow";

std::mutex g_lock;  // the drivers
std::map<int, Driver> g_drivers;
// Created at startup so that Journal has a log to return even before Install.
std::unique_ptr<Log> g_log = std::make_unique<Log>();

// One capture window: the driver it is connected to and its streaming thread.
struct WindowState {
  HWND hwnd = nullptr;
  // Negative while no driver is connected.
  int driver = -1;
  CAPTUREPARMS parms = {};
  CAPVIDEOCALLBACK streamCallback = nullptr;
  CAPVIDEOCALLBACK frameCallback = nullptr;
  std::thread streaming;
  // A manual-reset event: once set it stays set, so StartStreaming has to reset it before a new
  // thread waits on it.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // The thread must be joined before its event is closed. Destroying a std::thread that is still
  // joinable would also end the process.
  ~WindowState() {
    StopStreaming();
    CloseHandle(stop);
  }

  bool Streaming() const { return streaming.joinable(); }

  // Once join returns, no further callback can come. The window's thread handles no messages while
  // it waits, so a stream callback that sent one to this window would block both threads.
  void StopStreaming() {
    if (!streaming.joinable()) return;
    SetEvent(stop);
    streaming.join();
  }

  // Frames at the requested interval, time-stamped from the start of the sequence.
  void StartStreaming() {
    ResetEvent(stop);
    DWORD frameBytes = 0;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      const Driver& d = g_drivers[driver];
      frameBytes = d.frameBytes;
      // A size set by the test wins over the one derived from the format, which lets a driver
      // deliver frames that do not match what it reports.
      if (!frameBytes && d.format.size() >= sizeof(BITMAPINFOHEADER))
        frameBytes = DibImageSize(*reinterpret_cast<const BITMAPINFOHEADER*>(d.format.data()));
    }
    // 66667 microseconds become 66 ms. Requests below 1000 would round to 0 and make the thread
    // spin, hence the minimum of 1.
    const DWORD interval = std::max<DWORD>(1, parms.dwRequestMicroSecPerFrame / 1000);
    // Size and interval are copied, so later changes to the driver or the parameters do not touch
    // a running sequence. The state itself is used by pointer and has to outlive the thread.
    streaming = std::thread([this, frameBytes, interval] {
      std::vector<BYTE> data(frameBytes ? frameBytes : 4);
      const DWORD start = timeGetTime();
      DWORD sequence = 0;
      // The wait is both the frame clock and the stop signal, so the first frame comes one
      // interval after the start.
      while (WaitForSingleObject(stop, interval) == WAIT_TIMEOUT) {
        ++sequence;
        // The fill comes first because the number then overwrites the first four bytes. Frame 258
        // starts with 2, 1, 0, 0 and is filled with 2 after that.
        std::fill(data.begin(), data.end(), static_cast<BYTE>(sequence));
        memcpy(data.data(), &sequence, sizeof(sequence));
        VIDEOHDR hdr = {};
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<DWORD>(data.size());
        hdr.dwBytesUsed = frameBytes;
        hdr.dwTimeCaptured = timeGetTime() - start;
        hdr.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
        if (streamCallback) streamCallback(hwnd, &hdr);
        ++g_log->framesDelivered;
      }
    });
  }
};

// Null until WM_NCCREATE has stored the state, and again after WM_NCDESTROY; WndProc passes such
// messages to the default handler.
WindowState* StateOf(HWND hwnd) {
  return reinterpret_cast<WindowState*>(GetWindowLongPtrA(hwnd, 0));
}

// Cuts the text to leave room for the terminator: 70 characters into 40 bytes give 39 and a zero.
// A size of 0 is refused first, since cb - 1 would wrap.
LRESULT CopyText(const std::string& text, WPARAM cb, LPARAM buffer) {
  if (!buffer || cb == 0) return FALSE;
  const size_t n = std::min<size_t>(text.size(), cb - 1);
  memcpy(reinterpret_cast<char*>(buffer), text.data(), n);
  reinterpret_cast<char*>(buffer)[n] = '\0';
  return TRUE;
}

// An empty list accepts every format. Heights are compared with their sign, so 480 does not admit
// a top-down -480.
bool Accepts(const Driver& d, const BITMAPINFOHEADER& bih) {
  if (d.accepted.empty()) return true;
  for (const Driver::Size& s : d.accepted)
    if (s.width == bih.biWidth && s.height == bih.biHeight && s.bits == bih.biBitCount) return true;
  return false;
}

// Counts only a real disconnect, so destroying a window that was already disconnected does not add
// a second one.
LRESULT Disconnect(WindowState* s) {
  if (s->driver < 0) return FALSE;
  s->StopStreaming();
  s->driver = -1;
  ++g_log->disconnects;
  return TRUE;
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowState* s = StateOf(hwnd);
  if (msg == WM_NCCREATE) {
    auto* state = new WindowState;
    state->hwnd = hwnd;
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(state));
    ++g_log->alive;
    return DefWindowProcA(hwnd, msg, wp, lp);
  }
  if (!s) return DefWindowProcA(hwnd, msg, wp, lp);
  const bool connected = s->driver >= 0;

  switch (msg) {
    case WM_NCDESTROY:
      Disconnect(s);
      delete s;
      SetWindowLongPtrA(hwnd, 0, 0);
      --g_log->alive;
      return 0;

    case WM_CAP_DRIVER_CONNECT: {
      const int index = static_cast<int>(wp);
      // Noted before the lookup, so that a refused connect can be seen too. An earlier connection
      // is dropped even if the new index turns out to be unknown.
      g_log->lastConnectIndex = index;
      if (connected) Disconnect(s);
      std::lock_guard<std::mutex> lock(g_lock);
      if (!g_drivers.count(index)) return FALSE;
      s->driver = index;
      s->parms = DriverDefaultParms();
      ++g_log->connects;
      return TRUE;
    }
    case WM_CAP_DRIVER_DISCONNECT:
      return Disconnect(s);

    case WM_CAP_DRIVER_GET_NAMEA:
    case WM_CAP_DRIVER_GET_VERSIONA: {
      if (!connected) return FALSE;
      std::lock_guard<std::mutex> lock(g_lock);
      const Driver& d = g_drivers[s->driver];
      return CopyText(msg == WM_CAP_DRIVER_GET_NAMEA ? d.name : d.version, wp, lp);
    }
    case WM_CAP_DRIVER_GET_CAPS: {
      if (!connected || !lp) return FALSE;
      CAPDRIVERCAPS caps = {};
      {
        std::lock_guard<std::mutex> lock(g_lock);
        const Driver& d = g_drivers[s->driver];
        caps.wDeviceIndex = static_cast<UINT>(s->driver);
        caps.fHasDlgVideoSource = d.hasSourceDlg;
        caps.fHasDlgVideoFormat = d.hasFormatDlg;
        caps.fHasDlgVideoDisplay = d.hasDisplayDlg;
        caps.fCaptureInitialized = TRUE;
      }
      memcpy(reinterpret_cast<void*>(lp), &caps, std::min<size_t>(wp, sizeof(caps)));
      return TRUE;
    }

    case WM_CAP_GET_VIDEOFORMAT: {
      if (!connected) return 0;
      std::lock_guard<std::mutex> lock(g_lock);
      const std::vector<BYTE>& f = g_drivers[s->driver].format;
      // Without a buffer the answer is the full size, which lets a caller ask first and allocate
      // afterwards.
      if (!lp) return static_cast<LRESULT>(f.size());
      const size_t n = std::min<size_t>(wp, f.size());
      memcpy(reinterpret_cast<void*>(lp), f.data(), n);
      return static_cast<LRESULT>(n);
    }
    case WM_CAP_SET_VIDEOFORMAT: {
      // Counted before the checks, so refused attempts show up in the log as well. A format cannot
      // change while frames are streaming.
      ++g_log->setFormats;
      g_log->lastSetFormatSize = wp;
      if (!connected || !lp || wp < sizeof(BITMAPINFOHEADER) || s->Streaming()) return FALSE;
      const auto* bytes = reinterpret_cast<const BYTE*>(lp);
      std::lock_guard<std::mutex> lock(g_lock);
      Driver& d = g_drivers[s->driver];
      if (!Accepts(d, *reinterpret_cast<const BITMAPINFOHEADER*>(bytes))) return FALSE;
      d.format.assign(bytes, bytes + wp);  // the driver reads all wp bytes it is given
      return TRUE;
    }

    case WM_CAP_DLG_VIDEOFORMAT:
    case WM_CAP_DLG_VIDEOSOURCE:
    case WM_CAP_DLG_VIDEODISPLAY: {
      g_log->dialogs.push_back(msg);
      if (!connected) return FALSE;
      std::lock_guard<std::mutex> lock(g_lock);
      return g_drivers[s->driver].dialogAnswer;
    }

    case WM_CAP_GET_SEQUENCE_SETUP:
      if (!connected || !lp) return FALSE;
      memcpy(reinterpret_cast<void*>(lp), &s->parms, std::min<size_t>(wp, sizeof(s->parms)));
      return TRUE;
    case WM_CAP_SET_SEQUENCE_SETUP:
      if (!connected || !lp || wp < sizeof(s->parms)) return FALSE;
      memcpy(&s->parms, reinterpret_cast<const void*>(lp), sizeof(s->parms));
      g_log->lastSetup = s->parms;
      g_log->setupWritten = TRUE;
      return TRUE;

    case WM_CAP_SET_CALLBACK_VIDEOSTREAM:
      s->streamCallback = reinterpret_cast<CAPVIDEOCALLBACK>(lp);
      return TRUE;
    case WM_CAP_SET_CALLBACK_FRAME:
      s->frameCallback = reinterpret_cast<CAPVIDEOCALLBACK>(lp);
      return TRUE;

    case WM_CAP_SEQUENCE_NOFILE:
      ++g_log->sequences;
      if (!connected || s->Streaming()) return FALSE;
      s->StartStreaming();
      return TRUE;
    case WM_CAP_STOP:
      ++g_log->stops;
      if (!s->Streaming()) return FALSE;
      s->StopStreaming();
      return TRUE;

    default:
      return DefWindowProcA(hwnd, msg, wp, lp);
  }
}

HWND VFWAPI CreateDoubleWindow(LPCSTR name, DWORD style, int x, int y, int width, int height,
                               HWND parent, int id) {
  ++g_log->created;
  g_log->createStyle = style;
  g_log->createWidth = width;
  g_log->createHeight = height;
  g_log->createParent = parent;
  return CreateWindowExA(0, kClassName, name ? name : "", style, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleA(nullptr), nullptr);
}

}  // namespace

std::vector<BYTE> Format(LONG width, LONG height, WORD bits, DWORD clrUsed, DWORD sizeImage,
                         size_t tableBytes) {
  std::vector<BYTE> bytes(sizeof(BITMAPINFOHEADER) + tableBytes);
  auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(bytes.data());
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = width;
  bih->biHeight = height;
  bih->biPlanes = 1;
  bih->biBitCount = bits;
  bih->biCompression = BI_RGB;
  bih->biSizeImage = sizeImage;
  bih->biClrUsed = clrUsed;
  // The pattern runs 1, 8, 15 and so on, so a shifted, cut or zeroed table fails a byte
  // comparison.
  for (size_t i = 0; i < tableBytes; ++i)
    bytes[sizeof(BITMAPINFOHEADER) + i] = static_cast<BYTE>(i * 7 + 1);
  return bytes;
}

CAPTUREPARMS DriverDefaultParms() {
  CAPTUREPARMS p = {};
  p.dwRequestMicroSecPerFrame = 100000;
  p.fMakeUserHitOKToCapture = TRUE;
  p.wPercentDropForError = 10;
  p.fYield = FALSE;
  p.dwIndexSize = 34952;
  p.wChunkGranularity = 0;
  p.wNumVideoRequested = 4;
  p.fCaptureAudio = TRUE;
  p.wNumAudioRequested = 10;
  p.vKeyAbort = VK_ESCAPE;
  p.fAbortLeftMouse = TRUE;
  p.fAbortRightMouse = TRUE;
  p.fLimitEnabled = TRUE;
  p.wTimeLimit = 30;
  p.fMCIControl = TRUE;
  p.dwAudioBufferSize = 7;
  return p;
}

void Install() {
  static const ATOM registered = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WndProc;
    // Room for the WindowState pointer that StateOf reads at offset 0.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassA(&wc);
  }();
  (void)registered;
  // Replacing the log resets all counts and invalidates references obtained from Journal earlier.
  g_log = std::make_unique<Log>();
  SetCaptureWindowFactory(CreateDoubleWindow);
}

void Uninstall() {
  SetCaptureWindowFactory(nullptr);
  std::lock_guard<std::mutex> lock(g_lock);
  g_drivers.clear();
}

void SetDriver(int index, const Driver& driver) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_drivers[index] = driver;
  if (g_drivers[index].format.empty()) g_drivers[index].format = Format(320, 240, 24);
}

std::vector<BYTE> DriverFormat(int index) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Uses find because operator[] would add an entry for an unknown index, and a later connect to
  // that index would then succeed.
  auto it = g_drivers.find(index);
  return it == g_drivers.end() ? std::vector<BYTE>() : it->second.format;
}

Log& Journal() { return *g_log; }

}  // namespace capture_double
