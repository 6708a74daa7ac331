#pragma once
// What a frame source may ask of the capture pin that it feeds. The pin implements it; a
// source holds it and knows nothing else of the pin, the filter or the frame queue, so that
// tests can put a source on a port of their own.

#include "dshow/reftime.h"
#include "dshow/sync.h"

#include <windows.h>
#include <vfw.h>

class CMediaType;
class CStreamImp;

class IPinPort {
 public:
  // The pin's source lock. Held by the threads that use the current source or read the
  // media type (negotiation, dialogs, a source's own grabbing thread); the pin closes and
  // deletes a source under it. A thread that delivers frames does not hold it while it calls
  // AddFrame or AddSample from a platform thread that Close waits for.
  virtual CCritSec& SourceLock() = 0;

  // The pin's current media type: the connection type once connected, else the last type
  // set. Read under SourceLock.
  virtual const CMediaType& MediaType() const = 0;

  // The frame interval in microseconds (of the pin's type; kDefaultVideoFormat's until one is
  // set).
  virtual LONG FrameInterval() const = 0;

  // Buffers of the allocator agreed on the connection; 0 before one was agreed.
  virtual LONG BufferCount() const = 0;

  // The selector the pin chose its current source with (a camera's driver index 0-9).
  virtual DWORD SourceSelector() const = 0;

  // The filter's stream time; fails while the filter has no clock or does not run.
  virtual HRESULT StreamTime(CRefTime& rtStream) = 0;

  // Hand one frame to the pin. A frame that arrives while the pin is not active (no frame
  // queue exists) is ignored with S_FALSE; otherwise S_OK, also for a frame the queue drops.
  // AddFrame takes a captured frame with its capture time; AddSample a frame of the file source's
  // renderer, a sample with its times and cbBits bytes of one frame of the pin's current type
  // (a shorter frame is padded with zeros, a longer one cut).
  virtual HRESULT AddFrame(const VIDEOHDR* pHdr) = 0;
  virtual HRESULT AddSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits) = 0;

  // A renderer's frame made in place, as AddSample would take it: S_OK and *ppFrame, a buffer
  // of at least cbFrame bytes to convert the picture into and then pass to EndSample, which
  // queues it (bFilled) or gives it back; S_FALSE and no buffer when the frame would not be
  // sent (the stream does not flow, no buffer is free, it comes too late), so that nothing
  // need be converted; E_NOTIMPL where frames go by AddSample only. Same threads as AddSample.
  virtual HRESULT BeginSample(IMediaSample* /*pSample*/, DWORD /*cbFrame*/, BYTE** ppFrame) {
    *ppFrame = nullptr;
    return E_NOTIMPL;
  }
  virtual void EndSample(BYTE* /*pFrame*/, BOOL /*bFilled*/) {}

  // The pictures and the file the file source plays, as ANSI paths. PlayFile is never null
  // (it may be empty); the three pictures are null when the install directory is unknown.
  virtual const char* PlayFile() const = 0;
  virtual const char* FileNotFoundPicture() const = 0;
  virtual const char* FileErrorPicture() const = 0;
  virtual const char* BackgroundPicture() const = 0;

  // Whether a film's sound plays (the control program's switch); on unless turned off.
  virtual BOOL SoundOn() const { return TRUE; }

  // A source that was opened beside the one shown, to replace it, hands its first frame over
  // (see CStreamImp::Offer): TRUE lets the frame in, and from then on this source is shown
  // and the one before it is held back; FALSE (the switch was superseded) holds this source
  // back instead. Called on the source's delivering thread, before AddFrame or AddSample.
  virtual BOOL TakeOver(CStreamImp* /*pSource*/) { return TRUE; }

 protected:
  ~IPinPort() = default;
};
