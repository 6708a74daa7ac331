#pragma once
// The capture pin "Capture": one output pin with a worker thread that delivers the frames of
// the current frame source, carries out the filter's run/pause/stop commands and services
// the control channel.

#include "control/codec/ctrl_codec.h"
#include "control/control_channel.h"
#include "dshow/streams.h"
#include "filter/frame_pacer.h"
#include "filter/frame_queue.h"
#include "filter/preview_writer.h"
#include "filter/source_switcher.h"
#include "player/film_keeper.h"
#include "sources/pin_format.h"
#include "sources/pin_port.h"

#include <functional>

class CCorvaCap;
class CStreamImp;

// The locks it takes nest only in the order of docs/ARCHITECTURE.md ("Lock order").
class CVidStream : public CSourceStream,
                   public CBaseStreamControl,
                   public IAMVideoCompression,
                   public IAMStreamConfig,
                   public IAMDroppedFrames,
                   public IAMBufferNegotiation,
                   public IKsPropertySet,
                   public IPinPort,
                   public IStreamClock {
 public:
  CVidStream(LPCTSTR pObjectName, HRESULT* phr, CCorvaCap* pFilter, int nDeviceIndex,
             LPCWSTR pPinName);
  ~CVidStream() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Worker thread.
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT DoBufferProcessingLoop() override;
  HRESULT Inactive() override;

  // Media types and buffers.
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) override;
  // A copy of a proposed type with what a camera fills in itself filled in, against the type
  // in force (NormaliseVideoType).
  HRESULT Normalised(const AM_MEDIA_TYPE& mt, CMediaType* pOut);
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  void ReconnectDownstream(BOOL bReconnect);
  // Bytes of one frame of the current type (at least its sample size).
  DWORD FrameBytes() const;
  // Buffers of cbFrame bytes that the allocator is asked for and the frame queue holds
  // (PoolBuffersFor).
  static LONG BuffersFor(DWORD cbFrame) { return PoolBuffersFor(cbFrame); }
  HRESULT ShowDialog(int iDialog, HWND hwnd);

  // IPin, IQualityControl.
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  // Control side: source switching and notifications. While the filter is stopped the new
  // source replaces the old one at once. Otherwise it opens on the switcher's thread and is
  // shown from its first frame on (the worker delivers the old one meanwhile); a camera that
  // answers opens on the worker, whose messages its capture window needs. prepare, when
  // given, is applied to the new source before it opens.
  using PrepareSource = std::function<void(CStreamImp*)>;
  BOOL SwitchSource(DWORD nSelector, const PrepareSource& prepare = PrepareSource());
  // No switch is on its way: the source chosen last is the one shown.
  BOOL SwitchSettled() const { return m_Switcher.Settled(); }
  // Jobs of the switcher's thread not finished yet (opening, closing, releasing).
  int SwitchBacklog() const { return m_Switcher.Backlog(); }
  HRESULT PostNotify(DWORD nCode);
  HRESULT ProcessControl();

  // IAMStreamConfig.
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  // IAMVideoCompression.
  using CBaseStreamControl::GetInfo;
  STDMETHODIMP put_KeyFrameRate(LONG KeyFrameRate) override;
  STDMETHODIMP get_KeyFrameRate(LONG* pKeyFrameRate) override;
  STDMETHODIMP put_PFramesPerKeyFrame(LONG PFramesPerKeyFrame) override;
  STDMETHODIMP get_PFramesPerKeyFrame(LONG* pPFramesPerKeyFrame) override;
  STDMETHODIMP put_Quality(double Quality) override;
  STDMETHODIMP get_Quality(double* pQuality) override;
  STDMETHODIMP put_WindowSize(DWORDLONG WindowSize) override;
  STDMETHODIMP get_WindowSize(DWORDLONG* pWindowSize) override;
  STDMETHODIMP GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription,
                       int* pcbDescription, LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey,
                       double* pDefaultQuality, LONG* pCapabilities) override;
  STDMETHODIMP OverrideKeyFrame(LONG FrameNumber) override;
  STDMETHODIMP OverrideFrameSize(LONG FrameNumber, LONG Size) override;

  // IAMDroppedFrames.
  STDMETHODIMP GetNumDropped(LONG* plDropped) override;
  STDMETHODIMP GetNumNotDropped(LONG* plNotDropped) override;
  STDMETHODIMP GetDroppedInfo(LONG lSize, LONG* plArray, LONG* plNumCopied) override;
  STDMETHODIMP GetAverageFrameSize(LONG* plAverageSize) override;

  // IAMBufferNegotiation.
  STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) override;
  STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) override;

  // IKsPropertySet.
  STDMETHODIMP Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData) override;
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

  CCorvaCap* Filter() const;
  BOOL FilterStopped() const;

  // The port of the frame sources.
  CCritSec& SourceLock() override { return m_csSource; }
  const CMediaType& MediaType() const override { return CurrentMediaType(); }
  LONG FrameInterval() const override { return static_cast<LONG>(m_rtFrameTime / 10); }
  LONG BufferCount() const override { return m_ActualProps.cBuffers; }
  DWORD SourceSelector() const override { return m_nSource; }
  HRESULT StreamTime(CRefTime& rtStream) override;
  HRESULT AddFrame(const VIDEOHDR* pHdr) override;
  HRESULT AddSample(IMediaSample* pSample, const BYTE* pBits, DWORD cbBits) override;
  HRESULT BeginSample(IMediaSample* pSample, DWORD cbFrame, BYTE** ppFrame) override;
  void EndSample(BYTE* pFrame, BOOL bFilled) override;
  const char* PlayFile() const override { return m_szPlayFile; }
  const char* FileNotFoundPicture() const override { return m_pszFileNotFound; }
  const char* FileErrorPicture() const override { return m_pszFileError; }
  const char* BackgroundPicture() const override { return m_pszBackground; }
  BOOL SoundOn() const override { return m_bSound; }
  BOOL TakeOver(CStreamImp* pSource) override;

  // The frame queue's side: the stream control decides on each frame's times.
  BOOL Flowing(IMediaSample* pSample) override;

  // The counts of the current frame queue, or of the last one once the stream has stopped.
  FrameCounts Counts() const;

  // The source shown: read and called under SourceLock() only, on every thread; replaced
  // under it too, by the worker thread (or, while no worker runs, by the thread that
  // switches under the filter's state lock). A read without the lock is traced.
  CStreamImp* ShownSource() const { return Source(); }
  // Sets the file that the next file source plays (empty: the module's start-up picture),
  // cut to what the play file holds.
  void SetPlayFile(const char* pszPath);
  // The feed that the next feed source shows (CTRL_SELECT_FEED), always a valid feed name;
  // a name that could not name a feed changes nothing (FALSE).
  const char* FeedName() const { return m_szFeedName; }
  BOOL SetFeedName(const char* pszName);
  // The films let go by file sources, for the next file source of the same film.
  CFilmKeeper* FilmKeeper() { return &m_FilmKeeper; }
  // The filter's IAMVfwCaptureDialogs: only a camera has dialogs.
  HRESULT HasDialog(int iDialog);
  // A source that the stopped filter opened for negotiation is closed before the stream
  // starts; the worker opens it again.
  void CloseShownSource();

  // Frames go downstream only while the filter runs. A paused renderer holds the first
  // sample it receives and blocks the sender until the graph runs; a worker blocked that
  // way could never answer the run command that the filter sends it. Set by the filter
  // (TRUE once its run has started, FALSE before it pauses or stops); read by the worker
  // and the frame queue.
  BOOL Streaming() const override { return m_bStreaming != FALSE; }
  void SetStreaming(BOOL bStreaming) { InterlockedExchange(&m_bStreaming, bStreaming); }

  // Ends streaming before the filter pauses. Once it returns no sample is on its way
  // downstream and none will be sent until streaming is set again: a delivery the worker
  // began before the flag fell is let through by a flush, not left to block in a renderer
  // that the graph has paused already.
  void StopDelivering();

  // The pin's end of its mailbox slot, and the preview it keeps for the control program
  // (written by the worker thread only).
  CControlChannel& Channel() { return m_Channel; }
  CPreviewWriter& Preview() { return m_Preview; }

  // The state report as it stands (worker thread). Tests read it too.
  corva::StateReport BuildState();
  // Sends NOTIFY_STATE when the state changed since the last report, or when bForce.
  void ReportState(BOOL bForce);

  // Whether the pin carries out commands of this type (every one of the catalogue).
  static bool HandlesCommand(uint32_t type);

  // A source that sends nothing is shown after this long all the same.
  static constexpr DWORD kFirstFrameWaitMs = 3000;
  // A command that comes while a switch is on its way waits for it at most this long.
  static constexpr DWORD kHoldMs = 10000;

 private:
  // Tests arrange and read the state below through it (tests/support/pin_access.h).
  friend struct PinAccess;

  // State shared with the frame queue, the sources and the control side; under m_csSource
  // where a comment does not say otherwise.
  CCritSec m_csSource;
  DWORD m_nSource = static_cast<DWORD>(-1);
  char m_szPlayFile[256] = {};
  // The last films' graphs, for the next file source that shows the same film; they go with
  // the pin.
  CFilmKeeper m_FilmKeeper;
  char* m_pszFileError = nullptr;
  char* m_pszFileNotFound = nullptr;
  char* m_pszBackground = nullptr;
  CFrameQueue* m_pQueue = nullptr;
  // The frame interval in 100-ns units, as the type announced it: the output samples are
  // stamped by it; the sources are told it in microseconds, rounded down (FrameInterval).
  REFERENCE_TIME m_rtFrameTime = kDefaultVideoFormat.interval;
  ALLOCATOR_PROPERTIES m_SuggestedProps = {-1, -1, -1, -1};
  ALLOCATOR_PROPERTIES m_ActualProps = {0, 0, 0, 0};
  // The type that SetFormat fixed, for the pin's life: offered alone, and in force again
  // when a connection breaks.
  BOOL m_bFormatSet = FALSE;
  CMediaType m_mtFixed;
  // Read through Source(), which checks that the reader holds m_csSource.
  CStreamImp* m_pSource = nullptr;
  CStreamImp* Source() const;
  // The play position last told to the control program, and the duration of the source
  // shown; equal once the end has been reported.
  REFERENCE_TIME m_rtSyncPos = 0;
  REFERENCE_TIME m_rtDuration = 0;

  // Settings of the control program. Repeating: while the stream runs, a sample goes out
  // every frame interval, the last frame again when the source has nothing new. Sound: a
  // film's sound plays; off, its graph opens no sound device. Written by the worker's
  // dispatcher; read by the worker and the file sources it opens.
  BOOL m_bRepeat = TRUE;
  BOOL m_bSound = TRUE;
  // How a file's picture fits the frame (FILE_FIT_*) and whether what goes out is mirrored:
  // given to every source the pin makes; the file source renders by the fit, and the pin
  // mirrors every sample as it goes out, so that a repeated frame turns at once too.
  DWORD m_nFileFit = 0;
  BOOL m_bMirror = FALSE;
  // The user's idle picture (CTRL_SET_PICTURE); empty: the installation's own.
  char m_szIdlePicture[256] = {};
  // The feed that SOURCE_FEED shows (CTRL_SELECT_FEED), always a valid feed name.
  char m_szFeedName[33] = "default";
  // The play file is the idle picture: a new idle picture replaces it on the screen.
  BOOL m_bIdle = TRUE;
  // The installation's start-up picture (install directory + "bg.jpg"), or NULL.
  char* m_pszStartup = nullptr;
  // The reason a fallback picture shows instead of the chosen camera (0: none).
  DWORD m_nCameraFallback = 0;

  volatile LONG m_bStreaming = FALSE;

  // The pin's end of its mailbox slot. A member, so that the slot is released only after
  // the destructor's body has ended the worker thread that uses it.
  CControlChannel m_Channel;
  CPreviewWriter m_Preview;  // written by the worker thread only

  // Held by the worker from its look at the streaming flag until the delivery returns.
  CCritSec m_csDeliver;

  // Guards m_pQueue's replacement and m_LastCounts for the readers of the counts, which do
  // not take m_csSource (a source may hold it through a long open). Nests inside m_csSource.
  mutable CCritSec m_csCounts;
  FrameCounts m_LastCounts;

  // What only the worker thread reads and writes while it runs (the dispatcher, the
  // switch's service and the state report run on it); while no worker runs, the thread that
  // holds the filter's state lock (a switch of the stopped filter, the construction).
  struct WorkerState {
    // The filter's command the worker carried out last (State_Stopped, _Paused, _Running).
    int nRunState = 0;
    // The pacing of the output: the frame slots, the samples' media times, and the tick the
    // pacing goes by while the graph has no clock.
    CFramePacer pacer{kDefaultFrameInterval};
    LONGLONG llSampleNo = 0;
    DWORD dwClockBase = 0;
    // The state report last sent, and when; a change the next report must show at once.
    corva::StateReport lastState;
    BOOL bStateSent = FALSE;
    DWORD dwLastStateTick = 0;
    BOOL bStateDirty = TRUE;
    // dwTime of the last command taken from the mailbox, told in the state report, so that
    // the control program knows which report shows the command's outcome; the stamp the
    // reports tell while a switch of source is on its way: the last command's before it.
    DWORD dwTakenStamp = 0;
    DWORD dwStampBeforeSwitch = 0;
    // The switch on its way: what it was asked for (made again when the stream stops), when
    // it was asked for, and when its source was offered.
    BOOL bPlanned = FALSE;
    DWORD nPlannedSelector = 0;
    PrepareSource plannedPrepare;
    DWORD dwSwitchAskedAt = 0;
    DWORD dwOfferedAt = 0;
    // The turn of the loop that delivers: the pacer's decision and the queue it is about.
    CFramePacer::Decision decision;
    CFrameQueue* pQueue = nullptr;
    // A delivery sample held while the worker waits for a frame, so that the frame is copied
    // straight into it (CFrameQueue::ArmWait); taken only when the allocator has one free,
    // given back when the loop ends.
    IMediaSample* pHeld = nullptr;
  };
  WorkerState m_Worker;
  IMediaSample* HoldSample();

  // The worker's loop runs named tasks, each at most once a period (0: every turn of the
  // loop; the delivery goes by the frame pacer instead). A task that throws is traced
  // (ModuleTrace) and the loop goes on; a delivery that throws ends the stream with a
  // reported error (AbortStream).
  struct WorkerTask {
    const char* pszFailure;  // the trace's text: a format with the error's %x
    DWORD dwPeriodMs;
    void (CVidStream::*pRun)();
    const BOOL* pbUrgent;  // when given and TRUE, the task is due at once
    DWORD dwLastMs;        // when it ran last (GetTickCount)
  };
  void DeliverTask();      // one paced sample downstream and the play position
  void SwitchTask();       // the worker's part of a switch of source
  void MailboxTask();      // a command from the mailbox
  void EndOfFileTask();    // the end of a file, told to the control program
  void KeptFilmTask();     // a kept film unused for too long is let go
  void StateReportTask();  // the state report, when it changed or is due
  // Runs a task, catching what it throws: S_OK, or the error it ended with.
  HRESULT RunTask(WorkerTask* pTask);
  void RunIfDue(WorkerTask* pTask);
  // Ends the stream with an error: traced, EC_ERRORABORT to the graph, an end of stream
  // downstream; the worker waits for the filter's next command.
  HRESULT AbortStream(HRESULT hr);

  // Answers the filter's pause and run with the error when carrying them out failed.
  HRESULT HandleCommand(Command cmd, BOOL* pbExit);
  // The source shown plays the film that the play file names, as a new file source would.
  bool ShowsFilmAgain(DWORD nSelector);
  // The worker's part of a switch: runs a source that is ready and shows it once its first
  // frame came (at once while the filter does not run, after kFirstFrameWaitMs regardless).
  void ServiceSwitch(BOOL bForce = FALSE);
  // Shows a source the worker takes from the switcher; the old one goes to be closed.
  void Adopt(const CSourceSwitcher::Switch& s);
  // Puts pSource in m_pSource now and opens it when bOpen; the old one is closed (when the
  // pin is active) and deleted.
  void ShowNow(CStreamImp* pSource, DWORD nSelector, DWORD nFallback, BOOL bActive, BOOL bOpen);
  // The play position and the end belong to the source now shown.
  void AfterShown();
  // Makes the source that a selector names (the error picture for a camera that does not
  // answer), with the pin's settings; *pbCamera tells whether it is a camera that answered.
  CStreamImp* MakeSource(DWORD nSelector, const PrepareSource& prepare, DWORD* pnFallback,
                         BOOL* pbCamera, HRESULT* phr);
  // Closes the old source of a switch: a camera on this thread, anything else on the
  // switcher's.
  void RetireSource(CStreamImp* pSource, DWORD nSelector, DWORD nFallback);
  // Puts next in m_pSource (with its selector and fallback) under the source lock, and
  // closes (when the pin is active) and deletes the source it replaces.
  void ReplaceShown(const CSourceSwitcher::Switch& next, BOOL bActive);
  // A switch on its way when the stream stops: its source is made again, unopened.
  void SettleForStop();

  CSourceSwitcher m_Switcher;
  void PumpMessages();
  void PollPlayer(BOOL* pbComplete);
  // The stream time the pacing goes by: the filter's, or the tick count when the graph has
  // no clock.
  REFERENCE_TIME PaceClock();
  // One paced sample downstream: a fresh frame of the queue or a repeat of the last one.
  void SendSample(CFrameQueue* pQueue, const CFramePacer::Decision& d);
  // Whether the picture that goes out is mirrored: every source's when the mirror is on,
  // but never the camera's own pictures (start-up, background, not-found, error, built-in),
  // whose text would read backwards. Under m_csSource.
  bool MirrorsShown();
  // Flips a filled sample of the pin's type left to right. Under m_csSource.
  void MirrorSample(IMediaSample* pSample);

  // The mailbox's commands, each carried out on the worker thread by its handler
  // (pin_dispatch.cpp).
  struct CommandHandler {
    uint32_t type;
    HRESULT (CVidStream::*handle)(const corva::ControlCommand& cmd);
  };
  static const CommandHandler kHandlers[];
  static const CommandHandler* FindHandler(uint32_t type);
  HRESULT Dispatch(const corva::ControlCommand& cmd);
  HRESULT OnSelectFeed(const corva::ControlCommand& cmd);
  HRESULT OnSelectSource(const corva::ControlCommand& cmd);
  HRESULT OnSetRepeat(const corva::ControlCommand& cmd);
  HRESULT OnSetSound(const corva::ControlCommand& cmd);
  HRESULT OnSetPicture(const corva::ControlCommand& cmd);
  HRESULT OnSetFileFit(const corva::ControlCommand& cmd);
  HRESULT OnPlayFile(const corva::ControlCommand& cmd);
  HRESULT OnSetRate(const corva::ControlCommand& cmd);
  HRESULT OnSeek(const corva::ControlCommand& cmd);
  HRESULT OnPause(const corva::ControlCommand& cmd);
  HRESULT OnStop(const corva::ControlCommand& cmd);
  HRESULT OnScreenCursor(const corva::ControlCommand& cmd);
  HRESULT OnScreenWindow(const corva::ControlCommand& cmd);
  HRESULT OnScreenRect(const corva::ControlCommand& cmd);
  // Plays a path of at most 255 bytes (empty: the module's start-up picture).
  HRESULT ShowFile(const char* pszPath, size_t cbPath);
  // The screen messages select the screen source (a new one each time) and then its area.
  void ShowScreen(int nFitMode, BOOL bFollowCursor, HWND hWnd, const RECT* prcArea);

  // Pin construction and destruction steps that talk to the world outside the process:
  // registry, the control program, the mailbox.
  void ReadInstallDirectory();
  void LaunchControlProgram();
  void StorePlayFile();
  int ControlSlot() const;
};
