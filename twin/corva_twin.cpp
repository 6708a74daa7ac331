// CorvaTwin: runs one of the camera's frame sources (the screen, or a media file) in the
// user's desktop session and sends its frames into a feed, which the Media Foundation twin of
// the camera shows; the platform's camera service, where the twin runs, sees neither the
// desktop nor the user's files.
//   CorvaTwin [--feed NAME] [--size WxH] [--fps N] [--seconds S] screen | file PATH

#include <windows.h>
#include <objbase.h>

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
    "Usage: CorvaTwin [--feed NAME] [--size WxH] [--fps N] [--seconds S] screen | file PATH\n"
    "\n"
    "Sends what the camera would show of the whole screen, or of a media file (played in a loop),\n"
    "into feed NAME (\"default\") as NV12 of the size given (1280x720) at N frames a second\n"
    "(30), for S seconds or until Ctrl+C. Exit codes: 0 done, 1 wrong usage, 5 the feed or\n"
    "the source cannot be opened.\n";

HANDLE g_hQuit = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(g_hQuit);
  return TRUE;
}

int Fail(int code, const char* what) {
  std::fprintf(stderr, "CorvaTwin: %s\n", what);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string feed = "default", kind, path;
  long width = 1280, height = 720;
  double fps = 30;
  double seconds = 0;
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

  corva_feed* pFeed = nullptr;
  const int rc = corva_feed_open(feed.c_str(), static_cast<int>(width), static_cast<int>(height),
                                 CORVA_FEED_NV12, fps, &pFeed);
  if (rc != CORVA_FEED_OK)
    return Fail(rc == CORVA_FEED_E_IN_USE || rc == CORVA_FEED_E_TOO_LARGE ? 5 : 1,
                corva_feed_error_text(rc));

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  g_hQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  int code = 0;
  {
    CFeedPort port(pFeed, width, height, fps,
                   kind == "screen" ? corva::SOURCE_SCREEN : corva::SOURCE_FILE, path);
    CFilmKeeper keeper;
    std::unique_ptr<CStreamImp> source;
    HRESULT hr = S_OK;
    if (kind == "screen") {
      // The whole desktop, stretched into the frame.
      source.reset(new CScreenImp(&port));
      RECT desktop = {0, 0, 0, 0};
      GetWindowRect(GetDesktopWindow(), &desktop);
      source->SetArea(kFitStretch, FALSE, nullptr, &desktop);
    } else
      source.reset(new CFileSource(&port, &hr, &keeper));
    if (!port.Valid() || FAILED(hr) || FAILED(source->Init()) || FAILED(source->Open())) {
      code = Fail(5, "the source cannot be opened");
    } else {
      source->Run();
      const DWORD start = GetTickCount();
      while (WaitForSingleObject(g_hQuit, 100) == WAIT_TIMEOUT) {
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
      std::fprintf(stderr, "CorvaTwin: %lu frames sent to feed %s\n",
                   static_cast<unsigned long>(port.FramesSent()), feed.c_str());
    }
  }
  corva_feed_close(pFeed);
  CoUninitialize();
  return code;
}
