#pragma once
// The queue between the frame sources and the capture pin: a fixed pool of frame buffers,
// filled by the sources' threads and drained by the pin's worker thread.

#include "dshow/streams.h"
#include "sources/pin_port.h"

#include <vfw.h>

// What the queue asks of the stream it feeds: whether frames go downstream at all (the
// filter runs), the stream time of the filter's clock, and whether the stream control lets
// a sample with given times through. The capture pin is one; tests use their own.
class IStreamClock {
 public:
  virtual BOOL Streaming() const = 0;
  virtual HRESULT StreamTime(CRefTime& rtStream) = 0;
  virtual BOOL Flowing(IMediaSample* pSample) = 0;

 protected:
  ~IStreamClock() = default;
};

// The queue's counts since it was made, read together.
struct FrameCounts {
  LONG nDelivered = 0;  // frames (fresh or repeated) that downstream took
  LONG nDropped = 0;    // frames lost: pool full, numbers skipped, discarded
  LONGLONG llBytesDelivered = 0;
};

struct CFrame {
  BYTE* m_pData = nullptr;
  DWORD m_cbSize = 0;
  DWORD m_cbData = 0;
  REFERENCE_TIME m_rtTime = 0;
  LONGLONG m_llFrameNo = 0;
  BOOL m_bSyncPoint = FALSE;
  BOOL m_bDiscontinuity = FALSE;
  // The bytes may still be on their way (a frame handed to the worker's sample is kept in
  // its buffer after the queue's lock is let go): CFrameQueue::AwaitFill before reading.
  BOOL m_bFilling = FALSE;
  // When set, the bytes are in this sample only (referenced), not in m_pData: a frame made
  // or copied straight into the worker's sample keeps no second copy until one is needed.
  IMediaSample* m_pOnlyIn = nullptr;
};

class CFrameQueue {
 public:
  // cbBuffer: bytes of each pool buffer; nFrameTime: frame interval in microseconds;
  // nBuffers: pool size (0 or less gives an empty pool).
  // pClock may be null: then no frame flows.
  CFrameQueue(DWORD cbBuffer, LONG nFrameTime, IStreamClock* pClock, LONG nBuffers);
  ~CFrameQueue();

  CFrameQueue(const CFrameQueue&) = delete;
  CFrameQueue& operator=(const CFrameQueue&) = delete;

  HRESULT AddFrame(const VIDEOHDR* pVHdr);
  // cbBits: the bytes at pBits; a frame shorter than a buffer is padded with zeros.
  HRESULT AddSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits);
  // AddSample in two steps, for a frame made in place: BeginSample decides as AddSample does
  // and, when the frame would be queued, lends a buffer of at least cbFrame bytes (S_OK);
  // otherwise S_FALSE and no buffer, with the frame counted as AddSample counts it. EndSample
  // queues the lent buffer, its bytes after cbFrame zeroed (bFilled), or gives it back. One
  // frame is lent at a time: a second BeginSample meanwhile answers S_FALSE. The buffer lent
  // is the armed wait's sample when it holds a whole frame, so that the frame is made where it
  // goes downstream (the worker claims that sample back with Claim); else a free pool buffer.
  HRESULT BeginSample(IMediaSample* pSample, DWORD cbFrame, BYTE** ppFrame);
  void EndSample(BYTE* pFrame, BOOL bFilled);
  HRESULT GetFrame(IMediaSample* pSample);
  void ResetTiming();
  void ArmRebase();
  // The next frame comes from a new source: its numbering continues after the last number,
  // whatever clock the new source numbers its frames by.
  void NewSource();
  // Drops every ready frame, counting each as dropped.
  void Discard();
  // Drops the oldest ready frames, counting each as dropped, until at most nKeep are left:
  // a source that outruns the output loses its oldest frames instead of falling behind.
  void TrimBacklog(int nKeep);
  int ReadyCount();

  // The last frame GetFrame handed out, again: its bytes, as a sync point. The times are the
  // caller's. E_UNEXPECTED when nothing was handed out yet.
  HRESULT RepeatLast(IMediaSample* pSample);
  // A sample filled by GetFrame or RepeatLast that downstream took, with its data length.
  // Counted only once the delivery succeeded: a sample refused (a flush, a stop) was not
  // delivered.
  void CountDelivered(LONG cbBytes);
  BOOL HasLast();

  // Every frame offered while the stream flowed ends as delivered, dropped or still ready.
  struct Accounting {
    LONG queued;    // put on the ready list
    LONG taken;     // delivered by GetFrame
    LONG noBuffer;  // offered when no buffer was free
    LONG ready;     // ready now
    LONG dropped;   // the pin's count
  };
  Accounting Account();

  // The worker's wait for frames. ArmWait answers FALSE when frames are ready already;
  // otherwise the next queued frame signals ReadyEvent, once. DisarmWait ends the wait:
  // bWoken tells whether the wait returned on ReadyEvent, so that a signal that came too
  // late for it is taken back and cannot wake a later wait for a frame already taken.
  // Only an armed wait is signalled: a frame queued while the worker is busy costs no
  // kernel call.
  // pSample, when given, is the sample the worker holds for its next delivery: the frame that
  // wakes the wait is copied (or made) straight into it (the wait is signalled first, so the
  // worker's waking overlaps the copy), and GetFrame into that same sample then copies
  // nothing. A whole frame is kept nowhere else: the queue holds the sample while the frame
  // is ready and, once delivered, as the last frame for repeats, until a newer frame is
  // delivered; a frame's own copy is made only when the sample is to be written (Detach, a
  // fill of that sample) or given back (LetSamplesGo). A frame cut by a small sample keeps
  // its own buffer, filled after the queue's lock is let go.
  BOOL ArmWait(IMediaSample* pSample = nullptr);
  void DisarmWait(BOOL bWoken);
  HANDLE ReadyEvent() const { return m_evReady; }

  // The worker is about to fill pSample: waits (no lock held) while a frame is being made in
  // it. FALSE when that took too long; the sample is then not to be used.
  BOOL Claim(IMediaSample* pSample);
  // pSample's bytes are about to change (mirrored): a frame whose bytes are only there gets
  // its own copy first.
  void Detach(IMediaSample* pSample);
  // Every sample the queue holds goes back (the frames keep copies of their own): before the
  // worker waits for the allocator, and when the stream stops.
  void LetSamplesGo();
  int PoolSize() const { return m_nPool; }

  FrameCounts Counts() const;

 private:
  void ResetTimingLocked();
  // Queues pFrame and wakes an armed wait; answers the worker's armed sample (referenced)
  // when the frame is to be copied into it too.
  IMediaSample* QueueFrame(CFrame* pFrame, REFERENCE_TIME t, LONGLONG n, BOOL bSyncPoint);
  // Copies cbBits bytes of pBits into the frame taken from the free list and zeros the rest
  // up to cbFill, into the handed sample too when there is one. Called with m_csQueue held
  // by the caller's lock; lets it go before the frame's own copy when a sample was handed.
  void Store(CFrame* pFrame, IMediaSample* pHanded, const BYTE* pBits, DWORD cbBits, DWORD cbFill);
  // What AddSample and BeginSample decide: the frame's time and sync point, and a free frame
  // when it is to be queued (null: counted and done with).
  CFrame* AdmitSample(IMediaSample* pSample, REFERENCE_TIME* pt, BOOL* pbSync);
  // Waits until a copy into pFrame made outside the lock is done. m_csQueue held.
  void AwaitFill(CFrame* pFrame);
  // The frame's bytes into its own buffer when they are only in a sample, which it lets go.
  void OwnCopy(CFrame* pFrame);
  // Before pSample is written: frames other than pExcept whose bytes are only there get their
  // own copies (and a frame handed to it is no longer in it).
  void Vacate(IMediaSample* pSample, CFrame* pExcept);
  // The frame's bytes are not wanted any more: its sample, if any, goes; then onto the free list.
  void Free(CFrame* pFrame);
  static void LetSampleGo(CFrame* pFrame);
  // The frame handed to the worker's sample goes (taken or dropped).
  void ForgetHanded(CFrame* pFrame);
  CFrame* TakeFree();
  static CFrame* NewFrame(DWORD cbBuffer);
  static void DeleteFrame(CFrame* pFrame);
  LONG* DroppedCounter();
  BOOL Flowing(BOOL bStreaming, IMediaSample* pSample);
  static REFERENCE_TIME FirstSlotTime(BOOL bStreaming, REFERENCE_TIME t);

  // Lock order: m_csQueue, then m_csFill. m_csFill is held only while a frame's buffer is
  // filled outside m_csQueue, and taken under m_csQueue by whoever must read or reuse it.
  mutable CCritSec m_csQueue;
  CCritSec m_csFill;
  CAMEvent m_evReady;  // auto-reset
  enum class Waiter { None, Armed, Signalled };
  Waiter m_Waiter = Waiter::None;
  IMediaSample* m_pArmedSample = nullptr;  // the armed wait's sample, referenced
  CFrame* m_pHanded = nullptr;             // a ready frame whose bytes are in m_pHandedTo
  IMediaSample* m_pHandedTo = nullptr;     // referenced while m_pHanded is set
  // The frame BeginSample lent, with the times it was decided with, and the bytes it lent: the
  // frame's own or, when m_pLentSample is set, that sample's (referenced).
  CFrame* m_pLent = nullptr;
  DWORD m_cbLent = 0;
  BYTE* m_pLentBits = nullptr;
  IMediaSample* m_pLentSample = nullptr;
  CAMEvent m_evLendDone{TRUE};  // set while no frame is being made in a sample
  CGenericList<CFrame> m_lReady;
  CGenericList<CFrame> m_lFree;
  IStreamClock* m_pClock;
  LONG m_nFrameTime;
  DWORD m_cbBuffer;
  int m_nPool = 0;
  // The frame GetFrame delivered last (m_bHaveLast), kept for repeats. A buffer of its own
  // beside the pool: delivering swaps it with the delivered frame, so keeping it costs no copy.
  CFrame* m_pLast = nullptr;
  BOOL m_bHaveLast = FALSE;
  BOOL m_bNewSource = FALSE;
  LONG m_nQueued = 0;
  LONG m_nTaken = 0;
  LONG m_nNoBuffer = 0;

  BOOL m_bDiscontinuity = TRUE;
  REFERENCE_TIME m_rtLast = -1;
  LONGLONG m_llLastFrame = -1;
  BOOL m_bRebase = FALSE;
  LONGLONG m_llFrameBase = 0;
  FrameCounts m_Counts;

  // A sample that carries only times, for asking the stream control about raw frames.
  CMemAllocator* m_pScratchAllocator = nullptr;
  CMediaSample* m_pScratch = nullptr;
};
