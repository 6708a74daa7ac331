// A producer of numbered frames for the end-to-end tests.
//   feed_producer --stdout WxH COUNT FPS FIRST      raw RGB24 frames on standard output
//   feed_producer --feed NAME WxH RGB24|NV12 COUNT FPS FIRST   through the library
// Frames go out at FPS on the multimedia timer's grid; the process ends after the last.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "feed/corva_feed.h"
#include "tests/control/numbered_frames.h"

int main(int argc, char** argv) {
  const bool toStdout = argc == 6 && std::strcmp(argv[1], "--stdout") == 0;
  const bool toFeed = argc == 8 && std::strcmp(argv[1], "--feed") == 0;
  if (!toStdout && !toFeed) {
    std::fprintf(stderr,
                 "usage: feed_producer --stdout WxH COUNT FPS FIRST\n"
                 "       feed_producer --feed NAME WxH RGB24|NV12 COUNT FPS FIRST\n");
    return 1;
  }
  int a = toStdout ? 2 : 3;
  int w = 0, h = 0;
  if (std::sscanf(argv[a], "%dx%d", &w, &h) != 2) return 1;
  const bool nv12 = toFeed && std::strcmp(argv[4], "NV12") == 0;
  a = toStdout ? 3 : 5;
  const int count = std::atoi(argv[a]);
  const double fps = std::atof(argv[a + 1]);
  const unsigned first = static_cast<unsigned>(std::strtoul(argv[a + 2], nullptr, 10));

  corva_feed* feed = nullptr;
  if (toFeed) {
    const int rc =
        corva_feed_open(argv[2], w, h, nv12 ? CORVA_FEED_NV12 : CORVA_FEED_RGB24, fps, &feed);
    if (rc != CORVA_FEED_OK) {
      std::fprintf(stderr, "feed_producer: %s\n", corva_feed_error_text(rc));
      return 2;
    }
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD start = GetTickCount();
  for (int i = 0; i < count; ++i) {
    const DWORD due = start + static_cast<DWORD>(i * 1000.0 / fps);
    const LONG wait = static_cast<LONG>(due - GetTickCount());
    if (wait > 0) Sleep(static_cast<DWORD>(wait));
    const auto frame = NumberedFrame(w, h, nv12, first + static_cast<unsigned>(i));
    if (feed) {
      corva_feed_send(feed, frame.data(), frame.size(), -1);
    } else {
      DWORD written = 0;
      if (!WriteFile(out, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr))
        return 3;
    }
  }
  corva_feed_close(feed);
  return 0;
}
