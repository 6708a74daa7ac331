/*
 * Takes the video of one output pin through a Sample Grabber into an AVI file and ends the branch
 * in a Null Renderer. The graph's streaming thread copies samples into a locked inbox; the calling
 * thread waits on the inbox's event, pumps messages and moves the frames into the file. The order
 * matters: the filters are connected first, the agreed format is read next and fixes the frame
 * size, and only then are the callback set and the graph run. At the end the graph is stopped and
 * the callback removed before the last queued frames are written and the counters read.
 */
#include "recorder.h"

#include <qedit.h>

#include <deque>
#include <vector>

#include "avi_file.h"
#include "com_ptr.h"
#include "console.h"
#include "control/codec/camera_format.h"

namespace {

const CLSID kClsidSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kClsidNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Frames waiting for the writer may take this much memory; beyond it they are lost.
const size_t kInboxBytes = 64u << 20;

// One queued frame: data holds exactly the inbox's frame size in bytes, and the times are in units
// of 100 ns.
struct CFrame {
  std::vector<BYTE> data;
  REFERENCE_TIME rtStart = 0, rtEnd = 0;
  bool bBothTimes = false;  // GetTime answered S_OK: start and end are set
};

// Receives samples on the graph's streaming thread and hands copies to the thread that
// writes the file, which alone touches the AVIFile objects.
class CFrameInbox final : public ISampleGrabberCB {
 public:
  CFrameInbox() {
    InitializeCriticalSection(&m_cs);
    // Auto-reset, so several frames queued before the writer wakes give a single wake-up. Whoever
    // waits on it must therefore pop until the inbox is empty.
    m_evReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  CFrameInbox(const CFrameInbox&) = delete;
  CFrameInbox& operator=(const CFrameInbox&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      // The pointer handed out carries its own reference, which the receiver gives back through
      // Release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return n;
  }

  // Runs on the streaming thread, so it only counts, copies and signals; a slow file write here
  // would hold up the graph. A lost frame is still answered with S_OK, so that the stream goes on.
  STDMETHODIMP SampleCB(double, IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    BYTE* p = nullptr;
    if (FAILED(pSample->GetPointer(&p)) || !p) return S_OK;
    LONG cb = pSample->GetActualDataLength();
    REFERENCE_TIME rtStart = 0, rtEnd = 0;
    // GetTime can succeed without S_OK when a sample has a start but no stop time. Such a sample
    // counts as timed, but its duration must not be used, hence the separate bBothTimes.
    HRESULT hrTime = pSample->GetTime(&rtStart, &rtEnd);
    bool bTimed = SUCCEEDED(hrTime);

    EnterCriticalSection(&m_cs);
    ++m_stats.nReceived;
    if (!bTimed) {
      ++m_stats.nUntimed;
    } else {
      // Compares with the timed sample just before, not with the highest time so far: starts of 0,
      // 300, 200, 250 count one sample out of order, the 200. Samples that are lost further down
      // take part too.
      if (m_bAnyTime && rtStart <= m_stats.rtLast) ++m_stats.nOutOfOrder;
      if (!m_bAnyTime) m_stats.rtFirst = rtStart;
      m_stats.rtLast = rtStart;
      m_bAnyTime = true;
    }
    // A sample shorter than a frame is dropped whole; of a longer one only the first m_cbFrame
    // bytes are kept. With frames of 2,764,800 bytes (1280x720 at 24 bits) the inbox takes 24,
    // since a 25th would bring it to 69,120,000, above the limit of 67,108,864.
    if (cb < static_cast<LONG>(m_cbFrame) || m_cbQueued + m_cbFrame > kInboxBytes) {
      ++m_stats.nLost;
    } else {
      CFrame f;
      // Takes over a buffer the writer has finished with, so that the assign below normally needs
      // no new allocation for a frame of the same size.
      if (!m_free.empty()) {
        f.data.swap(m_free.back());
        m_free.pop_back();
      }
      f.data.assign(p, p + m_cbFrame);
      f.rtStart = rtStart;
      f.rtEnd = rtEnd;
      f.bBothTimes = hrTime == S_OK;
      m_cbQueued += m_cbFrame;
      m_ready.push_back(std::move(f));
      SetEvent(m_evReady);
    }
    LeaveCriticalSection(&m_cs);
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

  // Must be set before the callback is installed and left alone afterwards: SampleCB reads it on
  // the other thread, and Pop subtracts the same value that was added when the frame was queued.
  void SetFrameSize(DWORD cb) { m_cbFrame = cb; }
  HANDLE ReadyEvent() const { return m_evReady; }

  // Hands over the oldest frame by moving it, so no pixels are copied under the lock. Returns
  // false and leaves pFrame as it was when nothing waits.
  bool Pop(CFrame* pFrame) {
    EnterCriticalSection(&m_cs);
    bool bAny = !m_ready.empty();
    if (bAny) {
      *pFrame = std::move(m_ready.front());
      m_ready.pop_front();
      m_cbQueued -= m_cbFrame;
    }
    LeaveCriticalSection(&m_cs);
    return bAny;
  }
  // Gives the pixel buffer back for reuse. At most 8 are kept; beyond that the buffer stays with
  // pFrame and is freed when that is overwritten or destroyed.
  void Recycle(CFrame* pFrame) {
    EnterCriticalSection(&m_cs);
    if (m_free.size() < 8) m_free.push_back(std::move(pFrame->data));
    LeaveCriticalSection(&m_cs);
  }
  // Frames the writer took but could not store count as lost.
  void CountLost(long n) {
    EnterCriticalSection(&m_cs);
    m_stats.nLost += n;
    LeaveCriticalSection(&m_cs);
  }
  // Copies the counters under the lock, so that they belong together even while samples arrive.
  RecordStats Snapshot() {
    EnterCriticalSection(&m_cs);
    RecordStats s = m_stats;
    LeaveCriticalSection(&m_cs);
    return s;
  }

 private:
  // Private, so that the object can only live on the heap and end through Release.
  ~CFrameInbox() {
    CloseHandle(m_evReady);
    DeleteCriticalSection(&m_cs);
  }

  // Starts at 1 for the creator, who must call Release once and never delete.
  LONG m_cRef = 1;
  CRITICAL_SECTION m_cs;
  HANDLE m_evReady;
  DWORD m_cbFrame = 0;
  size_t m_cbQueued = 0;
  // Tells whether rtFirst and rtLast are set; a start time of 0 is valid and cannot serve as the
  // mark.
  bool m_bAnyTime = false;
  std::deque<CFrame> m_ready;
  std::vector<std::vector<BYTE>> m_free;
  RecordStats m_stats;
};

// Seconds on the performance counter, from an arbitrary origin: only differences between two calls
// mean anything.
double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

// Returns the first pin of the given direction, connected or not, and an empty pointer when there
// is none or the pins cannot be listed.
ComPtr<IPin> FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> pEnum;
  ComPtr<IPin> pPin;
  if (FAILED(pFilter->EnumPins(&pEnum))) return pPin;
  while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pPin->QueryDirection(&d)) && d == dir) return pPin;
  }
  pPin.Reset();
  return pPin;
}

// Empties the whole queue, because the wait in RecordUntilDone wakes only for input that is new
// since the last look. Windows and COM calls that depend on this thread's messages would otherwise
// stall during a recording.
void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The AVI file is created with the first frame, so that a connection without a frame
// interval can take it from the samples' start and end times.
class CRecordingFile {
 public:
  CRecordingFile(const std::wstring& strPath, const std::vector<BYTE>& format,
                 REFERENCE_TIME rtFrame)
      : m_strPath(strPath), m_format(format), m_rtFrame(rtFrame) {}

  HRESULT Append(const CFrame& f) {
    if (!m_bOpen) {
      // The interval has to be settled before Create. One that is not positive or does not fit 32
      // bits counts as unknown, and the first frame's duration is used if it is at most 10 s:
      // times of 0 and 333,333 give 333,333, about 30 frames a second.
      if (m_rtFrame <= 0 || m_rtFrame > 0xFFFFFFFF) {
        REFERENCE_TIME d = f.rtEnd - f.rtStart;
        if (f.bBothTimes && d > 0 && d <= 100000000) {
          m_rtFrame = d;
        } else {
          m_rtFrame = corva::kCameraFrameInterval;  // the camera's own rate
          m_bGuessed = true;
        }
      }
      HRESULT hr = m_writer.Create(m_strPath, m_format, m_rtFrame);
      if (FAILED(hr)) return hr;
      // Set only after Create has succeeded, so a failed attempt is not taken for an open file.
      m_bOpen = true;
    }
    return m_writer.Append(f.data.data(), static_cast<LONG>(f.data.size()));
  }
  void Close() { m_writer.Close(); }
  LONG Frames() const { return m_writer.Frames(); }
  REFERENCE_TIME FrameInterval() const { return m_rtFrame; }
  bool Guessed() const { return m_bGuessed; }

 private:
  std::wstring m_strPath;
  std::vector<BYTE> m_format;
  REFERENCE_TIME m_rtFrame;
  bool m_bGuessed = false;
  bool m_bOpen = false;
  CAviWriter m_writer;
};

// Writes what the inbox holds; false when the file refused a frame.
bool DrainInbox(CFrameInbox* pInbox, CRecordingFile* pWriter, HRESULT* phr) {
  CFrame f;
  while (pInbox->Pop(&f)) {
    HRESULT hr = pWriter->Append(f);
    // Comes before the check of hr, so the buffer returns to the inbox whether or not the write
    // succeeded.
    pInbox->Recycle(&f);
    if (FAILED(hr)) {
      *phr = hr;
      // The refused frame and those still queued behind it all count as lost, as nobody will write
      // them after this failure.
      pInbox->CountLost(1);
      while (pInbox->Pop(&f)) pInbox->CountLost(1);
      return false;
    }
  }
  return true;
}

}  // namespace

std::wstring SubtypeName(const GUID& subtype, DWORD biCompression) {
  struct Name {
    const GUID* pGuid;
    const wchar_t* psz;
  };
  static const Name kNames[] = {
      {&MEDIASUBTYPE_RGB24, L"RGB24"},   {&MEDIASUBTYPE_RGB32, L"RGB32"},
      {&MEDIASUBTYPE_RGB555, L"RGB555"}, {&MEDIASUBTYPE_RGB565, L"RGB565"},
      {&MEDIASUBTYPE_RGB8, L"RGB8"},     {&MEDIASUBTYPE_ARGB32, L"ARGB32"},
  };
  for (const Name& n : kNames)
    if (subtype == *n.pGuid) return n.psz;
  // Values above BI_BITFIELDS are read as four characters, lowest byte first: 0x32595559 gives 59
  // 55 59 32, "YUY2". Bytes that are not printable ASCII become '?', and the zeroed fifth element
  // ends the string.
  if (biCompression > BI_BITFIELDS) {
    wchar_t cc[5] = {};
    for (int i = 0; i < 4; ++i) {
      wchar_t c = static_cast<wchar_t>((biCompression >> (8 * i)) & 0xFF);
      cc[i] = (c >= 0x20 && c < 0x7F) ? c : L'?';
    }
    return cc;
  }
  return L"RGB";
}

namespace {

// The Sample Grabber after the pin, the Null Renderer after it, both in the graph and
// connected; the grabber asks for the wanted type's major type, subtype and format type
// (RGB24 video when none is wanted).
RecordStatus ConnectGrabber(IGraphBuilder* pGraph, IPin* pOut, const AM_MEDIA_TYPE* pmtWanted,
                            ComPtr<ISampleGrabber>& pGrabber, std::wstring* pstrError) {
  ComPtr<IBaseFilter> pGrabberFilter, pNull;
  HRESULT hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                pGrabberFilter.out());
  if (SUCCEEDED(hr)) hr = pGrabberFilter.QueryTo(IID_ISampleGrabber, &pGrabber);
  if (FAILED(hr)) {
    *pstrError = L"The platform's Sample Grabber is not available: " + DescribeHr(hr);
    return RecordStatus::PlatformFailed;
  }
  hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        pNull.out());
  if (FAILED(hr)) {
    *pstrError = L"The platform's Null Renderer is not available: " + DescribeHr(hr);
    return RecordStatus::PlatformFailed;
  }
  // Filters must be in the graph before their pins can be connected. Nothing here takes them out
  // again, so the caller's graph keeps both after the recording, whatever the result.
  if (FAILED(hr = pGraph->AddFilter(pGrabberFilter.get(), L"Sample Grabber")) ||
      FAILED(hr = pGraph->AddFilter(pNull.get(), L"Null Renderer"))) {
    *pstrError = L"Cannot add the recording filters to the graph: " + DescribeHr(hr);
    return RecordStatus::PlatformFailed;
  }

  // Has to be set before connecting, as it restricts what the grabber's input accepts. A wanted
  // format type other than FORMAT_VideoInfo can connect, but ReadConnectedFormat then refuses it.
  AM_MEDIA_TYPE mt{};
  mt.majortype = pmtWanted ? pmtWanted->majortype : MEDIATYPE_Video;
  mt.subtype = pmtWanted ? pmtWanted->subtype : MEDIASUBTYPE_RGB24;
  mt.formattype = pmtWanted ? pmtWanted->formattype : FORMAT_VideoInfo;
  pGrabber->SetMediaType(&mt);
  // Frames arrive through the callback, so the grabber need not keep a copy; with one-shot off it
  // does not stop the stream after the first sample.
  pGrabber->SetBufferSamples(FALSE);
  pGrabber->SetOneShot(FALSE);

  ComPtr<IPin> pGrabIn = FindPin(pGrabberFilter.get(), PINDIR_INPUT);
  ComPtr<IPin> pGrabOut = FindPin(pGrabberFilter.get(), PINDIR_OUTPUT);
  ComPtr<IPin> pNullIn = FindPin(pNull.get(), PINDIR_INPUT);
  if (!pGrabIn || !pGrabOut || !pNullIn) {
    *pstrError = L"The recording filters have no pins.";
    return RecordStatus::PlatformFailed;
  }
  // Connect may put other filters, such as a decoder or colour converter, between the two pins, so
  // the grabber can receive another type than the pin itself offers.
  if (FAILED(hr = pGraph->Connect(pOut, pGrabIn.get()))) {
    *pstrError = L"Cannot connect the video to the Sample Grabber: " + DescribeHr(hr);
    return RecordStatus::ConnectFailed;
  }
  if (FAILED(hr = pGraph->Connect(pGrabOut.get(), pNullIn.get()))) {
    *pstrError = L"Cannot connect the Sample Grabber to the Null Renderer: " + DescribeHr(hr);
    return RecordStatus::ConnectFailed;
  }
  return RecordStatus::Ok;
}

// The connected type's DIB format and frame interval (0 when it has none); only uncompressed
// RGB is recorded.
RecordStatus ReadConnectedFormat(ISampleGrabber* pGrabber, std::vector<BYTE>* pFormat,
                                 REFERENCE_TIME* pFrame, GUID* pSubtype, std::wstring* pstrError) {
  AM_MEDIA_TYPE connected{};
  HRESULT hr = pGrabber->GetConnectedMediaType(&connected);
  if (FAILED(hr)) {
    *pstrError = L"The Sample Grabber reports no media type: " + DescribeHr(hr);
    return RecordStatus::BadFormat;
  }
  // The format block is used only if it is large enough for the whole header. The length passed on
  // is what remains from bmiHeader to the end of the block: 88 bytes less an offset of 48 leaves
  // 40, a bare BITMAPINFOHEADER without masks or palette.
  if (connected.formattype == FORMAT_VideoInfo && connected.pbFormat &&
      connected.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const VIDEOINFOHEADER* pvih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
    *pFormat =
        DibFormatBytes(&pvih->bmiHeader, connected.cbFormat - offsetof(VIDEOINFOHEADER, bmiHeader));
    *pFrame = pvih->AvgTimePerFrame;
  }
  *pSubtype = connected.subtype;
  // The caller owns the format block and pUnk of the returned type. They are released before the
  // error returns below, and pvih must not be used from here on.
  if (connected.pbFormat) CoTaskMemFree(connected.pbFormat);
  if (connected.pUnk) connected.pUnk->Release();
  // Relies on the caller passing an empty vector, since an unsuitable format type leaves it
  // untouched.
  if (pFormat->empty()) {
    *pstrError = L"The connection does not carry a VIDEOINFOHEADER format.";
    return RecordStatus::BadFormat;
  }
  const BITMAPINFOHEADER& bmi = *reinterpret_cast<const BITMAPINFOHEADER*>(pFormat->data());
  if (bmi.biCompression != BI_RGB && bmi.biCompression != BI_BITFIELDS) {
    *pstrError = L"Only uncompressed RGB video can be recorded; the pin delivers " +
                 SubtypeName(*pSubtype, bmi.biCompression) + L".";
    return RecordStatus::BadFormat;
  }
  return RecordStatus::Ok;
}

// Takes the grabbed frames into the file until it holds the seconds asked for, the stream ends,
// the stop event is set, the graph reports an error, or twice the time and some have passed.
RecordStatus RecordUntilDone(const RecordOptions& options, IMediaEvent* pEvent, CFrameInbox* pInbox,
                             double dStart, CRecordingFile* pWriter, RecordStats* pStats,
                             HRESULT* phrWrite, std::wstring* pstrError) {
  // Below zero, so that the first pass shows the progress at once.
  double dLastProgress = -1;
  HANDLE hReady = pInbox->ReadyEvent();
  // The recording ends when it holds the seconds asked for: frames come at the camera's rate,
  // and the wall clock would cut off as much as the camera took to start. A camera that
  // stops sending ends it after twice the time and some.
  const double dLimit = options.dSeconds * 2 + 10;
  RecordStatus status = RecordStatus::Ok;
  while (status == RecordStatus::Ok) {
    double dElapsed = Now() - dStart;
    // For 5 s asked for, the limit is 20 s of wall clock after dStart.
    if (dElapsed >= dLimit) break;
    // Measures the file's playing time in 100 ns units. For 5 s at an interval of 333,333, 150
    // frames make 49,999,950, just short of 50,000,000, so a 151st is needed. The test runs
    // between drains, so the file can exceed the target by the frames of one drain and of the last
    // one after Stop.
    if (static_cast<double>(pWriter->Frames()) * static_cast<double>(pWriter->FrameInterval()) >=
        options.dSeconds * 1e7)
      break;
    // Wakes at least every 100 ms, so the time limit and the graph's events are also looked at
    // when no frame comes.
    DWORD msWait = 100;
    const HANDLE waits[2] = {hReady, options.hStop};
    MsgWaitForMultipleObjects(options.hStop ? 2 : 1, waits, FALSE, msWait, QS_ALLINPUT);
    // Asked for separately because the wait reports only the first signalled handle, and a steady
    // flow of frames would hide the stop event behind it. The event must stay signalled after a
    // wait, as a manual-reset one does, or the wait above could use it up.
    if (options.hStop && WaitForSingleObject(options.hStop, 0) == WAIT_OBJECT_0) {
      pStats->bStopped = true;
      break;
    }
    PumpMessages();
    if (!DrainInbox(pInbox, pWriter, phrWrite)) {
      status = RecordStatus::OutputFailed;
      break;
    }
    long lCode;
    LONG_PTR p1, p2;
    // A timeout of 0 only polls. The parameters are freed for every event taken; p1 may still be
    // read afterwards because for the two error events it is a plain HRESULT, not a pointer.
    while (pEvent && pEvent->GetEvent(&lCode, &p1, &p2, 0) == S_OK) {
      pEvent->FreeEventParams(lCode, p1, p2);
      if (lCode == EC_COMPLETE) {
        pStats->bEndOfStream = true;
      } else if (lCode == EC_ERRORABORT || lCode == EC_STREAM_ERROR_STOPPED) {
        *pstrError = L"The graph stopped with an error: " + DescribeHr(static_cast<HRESULT>(p1));
        status = RecordStatus::PlatformFailed;
      }
    }
    // Frames that came in after the drain above are not forgotten: RecordFromPin drains once more
    // after stopping.
    if (pStats->bEndOfStream) break;
    dElapsed = Now() - dStart;
    if (options.bProgress && dElapsed - dLastProgress >= 0.2) {
      dLastProgress = dElapsed;
      ErrRaw(Format(L"\rRecording %5.1f s of %.1f s, %ld frames ", dElapsed, options.dSeconds,
                    pWriter->Frames()));
    }
  }
  return status;
}

}  // namespace

RecordStatus RecordFromPin(IGraphBuilder* pGraph, IPin* pOut, const AM_MEDIA_TYPE* pmtWanted,
                           const RecordOptions& options, RecordStats* pStats,
                           std::wstring* pstrError) {
  *pStats = RecordStats();
  pstrError->clear();

  ComPtr<ISampleGrabber> pGrabber;
  RecordStatus status = ConnectGrabber(pGraph, pOut, pmtWanted, pGrabber, pstrError);
  if (status != RecordStatus::Ok) return status;

  std::vector<BYTE> format;
  REFERENCE_TIME rtFrame = 0;
  status = ReadConnectedFormat(pGrabber.get(), &format, &rtFrame, &pStats->subtype, pstrError);
  if (status != RecordStatus::Ok) return status;
  BITMAPINFOHEADER& bmi = *reinterpret_cast<BITMAPINFOHEADER*>(format.data());
  // A header may leave biSizeImage at 0 for BI_RGB, yet the inbox needs the true size. As bmi
  // refers into format, this must come before the writer is given that format.
  if (bmi.biSizeImage == 0) bmi.biSizeImage = DibImageSize(bmi);
  pStats->bmi = bmi;
  CRecordingFile writer(options.strAviPath, format, rtFrame);

  // This function holds the first reference and gives it up only after the snapshot of the
  // counters.
  CFrameInbox* pInbox = new CFrameInbox();
  pInbox->SetFrameSize(bmi.biSizeImage);
  // The 0 selects SampleCB, which gets the sample with its times; 1 would select BufferCB, which
  // is not implemented here.
  pGrabber->SetCallback(pInbox, 0);

  ComPtr<IMediaControl> pControl;
  ComPtr<IMediaEvent> pEvent;
  pGraph->QueryInterface(IID_IMediaControl, pControl.out());
  pGraph->QueryInterface(IID_IMediaEvent, pEvent.out());
  // Optional: few sources besides capture pins offer it, and without it the device counters stay 0
  // and bDeviceCounters false.
  ComPtr<IAMDroppedFrames> pDropped;
  pOut->QueryInterface(IID_IAMDroppedFrames, pDropped.out());

  HRESULT hr = pControl ? pControl->Run() : E_NOINTERFACE;
  if (FAILED(hr)) {
    *pstrError = L"The graph does not run: " + DescribeHr(hr);
    status = RecordStatus::PlatformFailed;
  }
  const double dStart = Now();
  HRESULT hrWrite = S_OK;
  // A graph that does not run skips the recording but still passes through the stop, detach and
  // release steps below.
  if (status == RecordStatus::Ok)
    status = RecordUntilDone(options, pEvent.get(), pInbox, dStart, &writer, pStats, &hrWrite,
                             pstrError);
  const double dElapsed = Now() - dStart;
  // Stopping comes before the callback is removed and the inbox drained, so that no new samples
  // arrive while the last ones are written.
  if (pControl) pControl->Stop();
  const double dStopping = Now() - dStart - dElapsed;
  pGrabber->SetCallback(nullptr, 0);
  // Stores what was queued after the loop's last drain, including the frames waiting when the stop
  // event ended it. Skipped after a failure, so a file that refused a frame is not written to
  // again.
  if (status == RecordStatus::Ok && !DrainInbox(pInbox, &writer, &hrWrite))
    status = RecordStatus::OutputFailed;
  if (status == RecordStatus::OutputFailed)
    *pstrError = L"Cannot write \"" + options.strAviPath + L"\": " + DescribeHr(hrWrite);
  if (options.bProgress)
    ErrRaw(Format(L"\rRecording %5.1f s of %.1f s, %ld frames \n", dElapsed, options.dSeconds,
                  writer.Frames()));

  // The inbox keeps only the sample counters; the fields filled in elsewhere are copied over
  // below, before the whole replaces *pStats. The snapshot must precede Release, which may destroy
  // the inbox.
  RecordStats s = pInbox->Snapshot();
  pInbox->Release();
  s.bmi = pStats->bmi;
  s.subtype = pStats->subtype;
  // Taken from the writer, not from rtFrame, because the first frame may have replaced an unknown
  // interval.
  s.rtFrame = writer.FrameInterval();
  s.bIntervalGuessed = writer.Guessed();
  s.bEndOfStream = pStats->bEndOfStream;
  s.bStopped = pStats->bStopped;
  s.dElapsed = dElapsed;
  s.dStopping = dStopping;
  s.nWritten = writer.Frames();
  if (pDropped) {
    long n = 0;
    if (SUCCEEDED(pDropped->GetNumNotDropped(&n))) {
      s.nDeviceDelivered = n;
      s.bDeviceCounters = true;
    }
    if (SUCCEEDED(pDropped->GetNumDropped(&n))) s.nDeviceDropped = n;
  }
  writer.Close();
  *pStats = s;
  // An otherwise good run without a stored frame becomes NoFrames; earlier failures keep their own
  // status and message. The statistics are filled in either way.
  if (status == RecordStatus::Ok && s.nWritten == 0) {
    if (s.nReceived)
      *pstrError = L"No frame could be stored: every sample was shorter than a frame.";
    else if (s.bEndOfStream)
      *pstrError = Format(L"No frame arrived: the stream ended after %.2f s.", dElapsed);
    else
      *pstrError = Format(L"No frame arrived in %.1f s.", dElapsed);
    status = RecordStatus::NoFrames;
  }
  return status;
}
