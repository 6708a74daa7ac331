/* Sends five seconds of a moving grey bar to the Corvane camera's feed "default".
 * Build: i686-w64-mingw32-gcc send_frames.c -o send_frames.exe CorvaFeed.dll */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "corva_feed.h"

int main(void) {
  static unsigned char frame[640 * 480 * 3]; /* RGB24: B, G, R, top row first */
  corva_feed* feed;
  int rc = corva_feed_open("default", 640, 480, CORVA_FEED_RGB24, 30.0, &feed);
  if (rc != CORVA_FEED_OK) {
    fprintf(stderr, "cannot open the feed: %s\n", corva_feed_error_text(rc));
    return 1;
  }
  for (int n = 0; n < 150; ++n) {
    memset(frame, 40, sizeof frame);
    for (int y = 0; y < 480; ++y) memset(frame + (y * 640 + (n * 4) % 600) * 3, 220, 40 * 3);
    corva_feed_send(feed, frame, sizeof frame, -1);
    Sleep(33);
  }
  corva_feed_close(feed);
  return 0;
}
