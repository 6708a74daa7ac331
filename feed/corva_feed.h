/* Sending frames to the Corvane camera from another program.
 *
 * A program opens a feed under a name, sends frames into it, and closes it; the camera shows
 * the newest frame of the feed it was told to show ("ZOZctl source feed NAME"). Plain C, so
 * that any language that calls C functions (C#, Python's ctypes, ...) can use it. Every
 * function uses the C calling convention (cdecl), also in the 32-bit library.
 *
 * Frames are top-down rows without padding: RGB24 is B, G, R bytes per pixel (ffmpeg's
 * bgr24), RGB32 B, G, R, X (bgr0 or bgra), YUY2 Y0 U Y1 V (yuyv422), NV12 the Y plane and the
 * interleaved U, V plane (nv12), I420 the Y, U and V planes (yuv420p).
 *
 * The library never waits for the camera. While a feed is open it tells the camera once every
 * quarter of a second that it is alive, also while it sends nothing (the camera then repeats
 * the last frame). When it is closed, or its process ends, the camera shows its stand-in
 * picture within two seconds and takes up the feed again when a program opens it again.
 */
#ifndef CORVA_FEED_H
#define CORVA_FEED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define CORVA_FEED_CALL __cdecl
#else
#define CORVA_FEED_CALL
#endif

#ifdef CORVA_FEED_BUILD
#define CORVA_FEED_API
#else
#define CORVA_FEED_API __declspec(dllimport)
#endif

/* Subtypes. */
#define CORVA_FEED_RGB24 1
#define CORVA_FEED_RGB32 2
#define CORVA_FEED_YUY2 3
#define CORVA_FEED_NV12 4
#define CORVA_FEED_I420 5

/* Results: 0 done, a negative code otherwise. */
#define CORVA_FEED_OK 0
#define CORVA_FEED_E_ARGUMENT (-1)   /* a null pointer where one is needed */
#define CORVA_FEED_E_NAME (-2)       /* longer than 32 bytes, or not letters, digits, - _ . */
#define CORVA_FEED_E_SUBTYPE (-3)    /* not one of CORVA_FEED_RGB24 .. CORVA_FEED_I420 */
#define CORVA_FEED_E_SIZE (-4)       /* a width or height below 1 or above 4096 */
#define CORVA_FEED_E_ODD_SIZE (-5)   /* an odd width (YUY2, NV12, I420) or height (NV12, I420) */
#define CORVA_FEED_E_RATE (-6)       /* frames per second outside 0.01 .. 240 */
#define CORVA_FEED_E_IN_USE (-7)     /* another program has this feed open */
#define CORVA_FEED_E_SYSTEM (-8)     /* the system refused the shared memory */
#define CORVA_FEED_E_FRAME_SIZE (-9) /* the frame's byte count is not the format's */
#define CORVA_FEED_E_TOO_LARGE (-10) /* the camera made the feed, too small for this format */

/* The largest feed name, in bytes; NULL or "" is the feed "default". */
#define CORVA_FEED_MAX_NAME 32

typedef struct corva_feed corva_feed;

/* Opens the feed name for frames of width x height of the subtype at fps frames a second.
 * On success *feed is the open feed; otherwise it is set to NULL. While the Media Foundation
 * camera reads the feed from its own session, the feed is the camera's, of a fixed size
 * (frames up to 3840x2160 in NV12 or I420, 1920x1080 in any subtype); a larger format is
 * refused with CORVA_FEED_E_TOO_LARGE. */
CORVA_FEED_API int CORVA_FEED_CALL corva_feed_open(const char* name, int width, int height,
                                                   int subtype, double fps, corva_feed** feed);

/* The bytes of one frame of the open feed's format. */
CORVA_FEED_API size_t CORVA_FEED_CALL corva_feed_frame_bytes(const corva_feed* feed);

/* Sends one frame of exactly corva_feed_frame_bytes bytes. timestamp: the frame's time in
 * 100-ns units of the sender's choice, or -1 for the time of the call. It returns at once. */
CORVA_FEED_API int CORVA_FEED_CALL corva_feed_send(corva_feed* feed, const void* bytes,
                                                   size_t count, long long timestamp);

/* Closes the feed; the camera shows its stand-in picture. NULL does nothing. */
CORVA_FEED_API void CORVA_FEED_CALL corva_feed_close(corva_feed* feed);

/* A short English text for a result code. */
CORVA_FEED_API const char* CORVA_FEED_CALL corva_feed_error_text(int code);

#ifdef __cplusplus
}
#endif

#endif /* CORVA_FEED_H */
