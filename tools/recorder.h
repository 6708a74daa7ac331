// Records the video that one output pin of a graph delivers into an uncompressed AVI file,
// through the platform's Sample Grabber and Null Renderer. Knows nothing of devices: the
// pin may be a capture pin or the output of a file source.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <string>

struct RecordOptions {
  double dSeconds = 5.0;
  std::wstring strAviPath;
  bool bProgress = true;
  HANDLE hStop = nullptr;  // signalled: end the recording now, keeping what was recorded
};

struct RecordStats {
  BITMAPINFOHEADER bmi{};         // frames as written
  GUID subtype{};                 // of the connection
  REFERENCE_TIME rtFrame = 0;     // frame interval of the AVI stream: the connection's, else
                                  // the first sample's duration
  bool bIntervalGuessed = false;  // neither was known: 15 fps
  long nReceived = 0;             // samples that reached the grabber
  long nWritten = 0;              // frames in the AVI file
  long nLost = 0;                 // received but not written (recorder behind, short sample)
  long nUntimed = 0;              // samples without a start time
  long nOutOfOrder = 0;           // samples whose start time was not after the previous one
  REFERENCE_TIME rtFirst = 0;     // start times of the first and last timed sample
  REFERENCE_TIME rtLast = 0;
  bool bDeviceCounters = false;  // the pin answers IAMDroppedFrames
  long nDeviceDelivered = 0;
  long nDeviceDropped = 0;
  bool bEndOfStream = false;
  bool bStopped = false;  // ended by hStop
  double dElapsed = 0;    // seconds between Run and Stop
  double dStopping = 0;   // seconds that Stop took
};

enum class RecordStatus { Ok, ConnectFailed, BadFormat, OutputFailed, NoFrames, PlatformFailed };

// Connects pOut to a Sample Grabber that accepts pmtWanted (major type, subtype and format
// type; video RGB24 when null), records for the given time or until the end of the stream,
// stops the graph and fills pStats. The recording also ends when options.hStop is
// signalled; the file is complete then too. The file is created with the first frame. pstrError
// receives a sentence on failure.
RecordStatus RecordFromPin(IGraphBuilder* pGraph, IPin* pOut, const AM_MEDIA_TYPE* pmtWanted,
                           const RecordOptions& options, RecordStats* pStats,
                           std::wstring* pstrError);

// "RGB24", "YUY2", ... for a video subtype.
std::wstring SubtypeName(const GUID& subtype, DWORD biCompression);
