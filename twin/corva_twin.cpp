// CorvaTwin: runs one of the camera's frame sources (the screen, or a media file) in the
// user's desktop session and sends its frames into a feed, which the Media Foundation twin of
// the camera shows; the platform's camera service, where the twin runs, sees neither the
// desktop nor the user's files.
//   CorvaTwin [--feed NAME] [--size WxH] [--fps N] [--seconds S] [--parent PID]
//             [--stop-event NAME] screen [AREA] | file PATH [--file-fit FIT]

#include <windows.h>
#include <objbase.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "control/codec/ctrl_messages.h"
#include "feed/corva_feed.h"
#include "player/film_keeper.h"
#include "player/file_source.h"
#include "sources/screen_imp.h"
#include "twin/feed_port.h"

namespace {

const char kUsage[] =
    "Usage: CorvaTwin [--feed NAME] [--size WxH] [--fps N] [--seconds S] [--parent PID]\n"
    "                 [--stop-event NAME] screen [AREA] | file PATH [--file-fit FIT]\n"
    "\n"
    "Sends what the camera would show of the screen, or of a media file (played in a loop),\n"
    "into feed NAME (\"default\") as NV12 of the size given (1280x720) at N frames a second\n"
    "(30), for S seconds, until Ctrl+C, until process PID ends or until the event NAME (of\n"
    "this session) is set.\n"
    "AREA: the whole screen stretched into the frame, or --cursor (a box around the mouse\n"
    "cursor), --window HANDLE or --rect LEFT,TOP,RIGHT,BOTTOM, with --fit copy|stretch|aspect.\n"
    "FIT: how the file's picture fills the frame: stretch (default), bars or fill.\n"
    "Exit codes: 0 done, 1 wrong usage, 5 the feed or the source cannot be opened.\n";

HANDLE g_hQuit = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(g_hQuit);
  return TRUE;
}

int Fail(int code, const char* what) {
  std::fprintf(stderr, "CorvaTwin: %s\n", what);
  return code;
}

bool Word(const char* const* words, int count, const std::string& s, int* pIndex) {
  for (int i = 0; i < count; ++i) {
    if (s == words[i]) {
      *pIndex = i;
      return true;
    }
  }
  return false;
}

// A number as the command line gives it: decimal, or hexadecimal after 0x.
bool Number(const char* s, unsigned long long* pValue) {
  char* end = nullptr;
  errno = 0;
  *pValue = std::strtoull(s, &end, 0);
  return *s && *s != '-' && !*end && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string feed = "default", kind, path;
  long width = 1280, height = 720;
  double fps = 30;
  double seconds = 0;
  unsigned long long parent = 0;
  std::string stopEvent;
  // The screen's area, as the camera's screen messages choose it.
  static const char* const kFits[] = {"copy", "stretch", "aspect"};
  static const char* const kFileFits[] = {"stretch", "bars", "fill"};
  int fit = kFitStretch, fileFit = kFileFitStretch;
  bool cursor = false;
  unsigned long long window = 0;
  RECT rect = {0, 0, 0, 0};
  bool haveRect = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--help" || a == "-h" || a == "/?") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--feed" && more) {
      feed = argv[++i];
    } else if (a == "--size" && more) {
      if (std::sscanf(argv[++i], "%ldx%ld", &width, &height) != 2)
        return Fail(1, "--size takes WxH");
    } else if (a == "--fps" && more) {
      fps = std::atof(argv[++i]);
    } else if (a == "--seconds" && more) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--parent" && more) {
      if (!Number(argv[++i], &parent) || parent == 0 || parent > 0xFFFFFFFFull)
        return Fail(1, "--parent takes a process id");
    } else if (a == "--stop-event" && more) {
      stopEvent = argv[++i];
    } else if (a == "--cursor") {
      cursor = true;
    } else if (a == "--window" && more) {
      if (!Number(argv[++i], &window) || window == 0 || window > 0xFFFFFFFFull)
        return Fail(1, "--window takes a window handle");
    } else if (a == "--rect" && more) {
      long l, t, r, b;
      char extra;
      if (std::sscanf(argv[++i], "%ld,%ld,%ld,%ld%c", &l, &t, &r, &b, &extra) != 4 || r <= l ||
          b <= t)
        return Fail(1, "--rect takes LEFT,TOP,RIGHT,BOTTOM with right > left and bottom > top");
      rect = {l, t, r, b};
      haveRect = true;
    } else if (a == "--fit" && more) {
      if (!Word(kFits, 3, argv[++i], &fit)) return Fail(1, "--fit takes copy, stretch or aspect");
    } else if (a == "--file-fit" && more) {
      if (!Word(kFileFits, 3, argv[++i], &fileFit))
        return Fail(1, "--file-fit takes stretch, bars or fill");
    } else if (kind.empty() && (a == "screen" || a == "file")) {
      kind = a;
      if (a == "file") {
        if (!more) return Fail(1, "'file' needs a path");
        path = argv[++i];
      }
    } else {
      std::fputs(kUsage, stderr);
      return 1;
    }
  }
  if (kind.empty()) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  if (fps < 1 || fps > 60) return Fail(1, "--fps takes 1 to 60");
  if ((cursor ? 1 : 0) + (window ? 1 : 0) + (haveRect ? 1 : 0) > 1)
    return Fail(1, "--cursor, --window and --rect choose the same thing: give one");

  // What ends the twin besides Ctrl+C and --seconds: the end of the program that started it,
  // or its word. Both are opened before anything is sent, so that a twin that could never be
  // told to stop does not start.
  HANDLE ends[3] = {};
  DWORD nEnds = 0;
  if (parent) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent));
    if (!h) return Fail(5, "the parent process does not run");
    ends[nEnds++] = h;
  }
  if (!stopEvent.empty()) {
    HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, stopEvent.c_str());
    if (!h) return Fail(5, "the stop event does not exist");
    ends[nEnds++] = h;
  }

  corva_feed* pFeed = nullptr;
  const int rc = corva_feed_open(feed.c_str(), static_cast<int>(width), static_cast<int>(height),
                                 CORVA_FEED_NV12, fps, &pFeed);
  if (rc != CORVA_FEED_OK)
    return Fail(rc == CORVA_FEED_E_IN_USE || rc == CORVA_FEED_E_TOO_LARGE ? 5 : 1,
                corva_feed_error_text(rc));

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  g_hQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ends[nEnds++] = g_hQuit;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  int code = 0;
  {
    CFeedPort port(pFeed, width, height, fps,
                   kind == "screen" ? corva::SOURCE_SCREEN : corva::SOURCE_FILE, path);
    CFilmKeeper keeper;
    std::unique_ptr<CStreamImp> source;
    HRESULT hr = S_OK;
    if (kind == "screen") {
      source.reset(new CScreenImp(&port));
      RECT area = rect;
      // Without an area, the whole desktop.
      if (!cursor && !window && !haveRect) GetWindowRect(GetDesktopWindow(), &area);
      HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
      source->SetArea(fit, cursor, hwnd, window || cursor ? nullptr : &area);
    } else {
      source.reset(new CFileSource(&port, &hr, &keeper));
      source->SetFileFit(static_cast<DWORD>(fileFit), FALSE);
    }
    if (!port.Valid() || FAILED(hr) || FAILED(source->Init()) || FAILED(source->Open())) {
      code = Fail(5, "the source cannot be opened");
    } else {
      source->Run();
      const DWORD start = GetTickCount();
      while (WaitForMultipleObjects(nEnds, ends, FALSE, 100) == WAIT_TIMEOUT) {
        BOOL complete = FALSE;
        source->HandleEvents(&complete);
        // A film plays in a loop, as the camera's loop setting does.
        if (complete) {
          source->SetPosition(0);
          source->Run();
        }
        if (seconds > 0 && GetTickCount() - start >= seconds * 1000) break;
      }
      source->Stop();
      source->Close();
      // What it cost, by its own process times, for a look from outside to compare with.
      FILETIME created, exited, kernel, user;
      double cpuMs = 0;
      if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        auto ms = [](const FILETIME& t) {
          return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime) /
                 1e4;
        };
        cpuMs = ms(kernel) + ms(user);
      }
      const DWORD sent = port.FramesSent();
      std::fprintf(stderr,
                   "CorvaTwin: %lu frames sent to feed %s in %.1f s; processor time %.0f ms, "
                   "%.2f ms a frame\n",
                   static_cast<unsigned long>(sent), feed.c_str(), (GetTickCount() - start) / 1e3,
                   cpuMs, sent ? cpuMs / sent : 0.0);
    }
  }
  corva_feed_close(pFeed);
  CoUninitialize();
  for (DWORD i = 0; i < nEnds; ++i)
    if (ends[i] != g_hQuit) CloseHandle(ends[i]);
  return code;
}
