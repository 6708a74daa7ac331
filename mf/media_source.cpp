/*
 * Serves the frames of a feed as a live Media Foundation capture source with one stream. Start
 * picks the feed name and activates the stream, whose worker thread answers queued RequestSample
 * calls at the frame rate by copying the newest picture into a sample and putting it on the
 * stream's event queue. Source and stream hold references to each other until Shutdown breaks the
 * cycle. Locks nest in one order, source before stream, and the worker takes just the stream's, so
 * the source can wait for the worker to end while it holds its own lock.
 */
#include "mf/media_source.h"

#include <mfapi.h>
#include <mferror.h>

#include <cstring>
#include <new>

#include "control/codec/feed_ring.h"
#include "control/codec/install_names.h"
#include "dshow/com_ptr.h"
#include "mf/camera_settings.h"
#include "mf/feed_reader.h"
#include "mf/mf_names.h"

namespace corva::mf {
namespace {

LONG g_cObjects = 0;

const HRESULT kSetNotFound = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);

// Media Foundation's own lock on the work queues, taken while a source lives.
constexpr DWORD kPlatformVersion = MF_VERSION;

// IMFMediaEventGenerator of an object whose event queue may be used, under the object's lock,
// until the object is shut down.
struct LockedQueue {
  // References to the owner's fields, not copies: the flag and the pointer are read after the lock
  // is taken, so a shutdown on another thread is seen.
  CCritSec& cs;
  const bool& shutdown;
  IMFMediaEventQueue* const& queue;

  HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) const {
    ComPtr<IMFMediaEventQueue> q;
    {
      CAutoLock lock(&cs);
      if (shutdown) return MF_E_SHUTDOWN;
      // The reference taken under the lock keeps the queue alive through the wait, even if the
      // object drops its own meanwhile. Shutting the queue down ends a wait in progress.
      queue->AddRef();
      q = ComPtr<IMFMediaEventQueue>(queue);
    }
    // A blocking wait holds no lock of ours.
    return q->GetEvent(dwFlags, ppEvent);
  }
  HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) const {
    CAutoLock lock(&cs);
    return shutdown ? MF_E_SHUTDOWN : queue->BeginGetEvent(pCallback, punkState);
  }
  HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) const {
    CAutoLock lock(&cs);
    return shutdown ? MF_E_SHUTDOWN : queue->EndGetEvent(pResult, ppEvent);
  }
  HRESULT QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                     const PROPVARIANT* pvValue) const {
    CAutoLock lock(&cs);
    return shutdown ? MF_E_SHUTDOWN
                    : queue->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
  }
};

}  // namespace

LONG ObjectCount() { return InterlockedCompareExchange(&g_cObjects, 0, 0); }

// ---------------------------------------------------------------------------------------
// The stream.

CFeedMediaStream::CFeedMediaStream(CFeedMediaSource* pSource, IMFStreamDescriptor* pDescriptor,
                                   IMFMediaEventQueue* pQueue)
    : m_pSource(pSource),
      m_pDescriptor(pDescriptor),
      m_pQueue(pQueue),
      m_hWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // The reference to the source closes a cycle that Shutdown opens again. Of the two events, wake
  // resets itself after one wait, while stop stays set until Activate resets it, so whichever wait
  // the worker reaches next sees it.
  m_pSource->AddRef();
  m_pDescriptor->AddRef();
  m_pQueue->AddRef();
  InterlockedIncrement(&g_cObjects);
}

// The worker holds no reference to the stream, so it has to be ended before any member goes away.
// After Shutdown m_pSource is already null.
CFeedMediaStream::~CFeedMediaStream() {
  EndWorker();
  for (IUnknown* token : m_Requests)
    if (token) token->Release();
  SafeRelease(m_pSource);
  SafeRelease(m_pDescriptor);
  if (m_pQueue) {
    m_pQueue->Shutdown();
    SafeRelease(m_pQueue);
  }
  if (m_hWake) CloseHandle(m_hWake);
  if (m_hStop) CloseHandle(m_hStop);
  InterlockedDecrement(&g_cObjects);
}

STDMETHODIMP CFeedMediaStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaStream ||
      riid == IID_CorvaMFMediaStream2) {
    *ppv = static_cast<IMFMediaStream2*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CFeedMediaStream::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CFeedMediaStream::Release() {
  const ULONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP CFeedMediaStream::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
  return LockedQueue{m_cs, m_bShutdown, m_pQueue}.GetEvent(dwFlags, ppEvent);
}

STDMETHODIMP CFeedMediaStream::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
  return LockedQueue{m_cs, m_bShutdown, m_pQueue}.BeginGetEvent(pCallback, punkState);
}

STDMETHODIMP CFeedMediaStream::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
  return LockedQueue{m_cs, m_bShutdown, m_pQueue}.EndGetEvent(pResult, ppEvent);
}

STDMETHODIMP CFeedMediaStream::QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                          HRESULT hrStatus, const PROPVARIANT* pvValue) {
  return LockedQueue{m_cs, m_bShutdown, m_pQueue}.QueueEvent(met, guidExtendedType, hrStatus,
                                                             pvValue);
}

STDMETHODIMP CFeedMediaStream::GetMediaSource(IMFMediaSource** ppMediaSource) {
  if (!ppMediaSource) return E_POINTER;
  *ppMediaSource = nullptr;
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  *ppMediaSource = static_cast<IMFMediaSourceEx*>(m_pSource);
  (*ppMediaSource)->AddRef();
  return S_OK;
}

STDMETHODIMP CFeedMediaStream::GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) {
  if (!ppStreamDescriptor) return E_POINTER;
  *ppStreamDescriptor = nullptr;
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  *ppStreamDescriptor = m_pDescriptor;
  m_pDescriptor->AddRef();
  return S_OK;
}

// A null token is a request too and takes its place in the queue. The reference added here is
// released by the worker after delivery, by Deactivate for dropped requests, or by the destructor.
STDMETHODIMP CFeedMediaStream::RequestSample(IUnknown* pToken) {
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  if (!m_bRunning) return MF_E_MEDIA_SOURCE_WRONGSTATE;
  if (pToken) pToken->AddRef();
  m_Requests.push_back(pToken);
  SetEvent(m_hWake);
  return S_OK;
}

STDMETHODIMP CFeedMediaStream::SetStreamState(MF_STREAM_STATE value) {
  // The platform stops a stream alone to change its type, and starts it again.
  CFeedMediaSource* source;
  {
    // SetStreamRunning takes the source's lock and then this stream's. Calling it with the
    // stream's lock held would reverse that order and could deadlock with Start or Stop, so the
    // pointer is fetched under the lock, with a reference of its own, and used after it.
    CAutoLock lock(&m_cs);
    if (m_bShutdown) return MF_E_SHUTDOWN;
    source = m_pSource;
    static_cast<IMFMediaSourceEx*>(source)->AddRef();
  }
  HRESULT hr;
  switch (value) {
    case MF_STREAM_STATE_STOPPED:
    case MF_STREAM_STATE_RUNNING:
      hr = source->SetStreamRunning(value == MF_STREAM_STATE_RUNNING);
      break;
    case MF_STREAM_STATE_PAUSED:
      hr = MF_E_INVALID_STATE_TRANSITION;
      break;
    default:
      hr = E_INVALIDARG;
      break;
  }
  static_cast<IMFMediaSourceEx*>(source)->Release();
  return hr;
}

STDMETHODIMP CFeedMediaStream::GetStreamState(MF_STREAM_STATE* value) {
  if (!value) return E_POINTER;
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  *value = m_bRunning ? MF_STREAM_STATE_RUNNING : MF_STREAM_STATE_STOPPED;
  return S_OK;
}

// Called by the source under its lock. Starts the worker on the type now current in the stream
// descriptor and on the named feed; llStart is the time reported in MEStreamStarted.
HRESULT CFeedMediaStream::Activate(const char* pszFeed, LONGLONG llStart) {
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> type;
  HRESULT hr = m_pDescriptor->GetMediaTypeHandler(&handler);
  if (SUCCEEDED(hr)) hr = handler->GetCurrentMediaType(&type);
  if (FAILED(hr)) return hr;
  const int index = FindCameraFormat(type.get());
  if (index < 0) return MF_E_INVALIDMEDIATYPE;

  // The worker reads the format, the reader and the frame buffers without a lock, so it must be
  // gone before they change.
  EndWorker();
  m_Format = CameraFormatAt(static_cast<size_t>(index));
  const size_t cb = m_Format.FrameBytes();
  // The reader is kept over a restart on the same feed, and with it the global section it holds;
  // another name makes a new one.
  if (!m_pReader || strcmp(m_pReader->Name(), pszFeed) != 0)
    m_pReader.reset(new (std::nothrow) CFeedReader(pszFeed));
  if (!m_pReader) return E_OUTOFMEMORY;
  try {
    m_Last.assign(cb, 0);
    m_Scratch.assign(cb, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Until the producer's first whole frame, the frame to repeat is the stand-in.
  imaging::Picture last;
  if (LayoutFrame(m_Format, m_Last.data(), &last)) imaging::FillPicture(last);
  m_bStandIn = true;
  m_llStart = llStart;
  {
    CAutoLock lock(&m_cs);
    if (m_bShutdown) return MF_E_SHUTDOWN;
    m_bRunning = true;
  }
  // EndWorker leaves the stop event set; without the reset the new worker would end as soon as it
  // looked at it.
  ResetEvent(m_hStop);
  m_hThread = CreateThread(nullptr, 0, WorkerProc, this, 0, nullptr);
  if (!m_hThread) {
    CAutoLock lock(&m_cs);
    m_bRunning = false;
    return E_OUTOFMEMORY;
  }
  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_I8;
  var.hVal.QuadPart = llStart;
  m_pQueue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &var);
  return S_OK;
}

// The worker ends first, so that no sample can follow MEStreamStopped. bQueueStopped is false when
// Start restarts the stream and when it shuts down; a stream that was not running reports nothing
// in either case.
void CFeedMediaStream::Deactivate(bool bQueueStopped) {
  EndWorker();
  std::deque<IUnknown*> dropped;
  bool wasRunning;
  {
    CAutoLock lock(&m_cs);
    wasRunning = m_bRunning;
    m_bRunning = false;
    // Open requests are dropped unanswered. Their tokens are the client's objects, whose Release
    // may run foreign code, so they are released outside the lock.
    dropped.swap(m_Requests);
  }
  for (IUnknown* token : dropped)
    if (token) token->Release();
  if (wasRunning && bQueueStopped)
    m_pQueue->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

// The worker calls m_pSource without the lock, so Deactivate has to end it before the pointer is
// cleared. The source is released last and outside the lock, since this may be its final
// reference. A second call returns at the flag.
void CFeedMediaStream::Shutdown() {
  Deactivate(false);
  CFeedMediaSource* source;
  {
    CAutoLock lock(&m_cs);
    if (m_bShutdown) return;
    m_bShutdown = true;
    source = m_pSource;
    m_pSource = nullptr;
  }
  m_pQueue->Shutdown();
  m_pReader.reset();
  if (source) static_cast<IMFMediaSourceEx*>(source)->Release();
}

// Must not be called under m_cs: the worker takes that lock to fetch a request, and the wait has
// no time limit. The source's lock may be held, as Now takes none.
void CFeedMediaStream::EndWorker() {
  if (!m_hThread) return;
  SetEvent(m_hStop);
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

DWORD WINAPI CFeedMediaStream::WorkerProc(LPVOID pParam) {
  static_cast<CFeedMediaStream*>(pParam)->Work();
  return 0;
}

// Answers at most one request per frame interval, on a grid that starts with the stream; a
// delivery that ran late starts the grid again.
void CFeedMediaStream::Work() {
  const LONGLONG interval = m_Format.Interval();
  LONGLONG due = m_pSource ? m_pSource->Now() : 0;
  bool first = true;
  for (;;) {
    const LONGLONG now = m_pSource->Now();
    if (due > now) {
      // Rounded up, so the wait is never 0 ms with time still left: 1 unit gives 1 ms, 333333
      // units give 34 ms.
      const DWORD ms = static_cast<DWORD>((due - now + 9999) / 10000);
      if (WaitForSingleObject(m_hStop, ms) != WAIT_TIMEOUT) return;
      continue;
    }
    IUnknown* token = nullptr;
    bool have = false;
    {
      CAutoLock lock(&m_cs);
      if (!m_Requests.empty()) {
        token = m_Requests.front();
        m_Requests.pop_front();
        have = true;
      }
    }
    if (!have) {
      // Nothing asked for: wait for a request, at the latest until the next frame is due.
      HANDLE handles[2] = {m_hStop, m_hWake};
      const DWORD r =
          WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>((interval + 9999) / 10000));
      if (r == WAIT_OBJECT_0) return;
      const LONGLONG later = m_pSource->Now();
      // An idle stretch moves the grid up, so that the next request is answered at once but the
      // missed intervals are not made up in a burst.
      if (later - due > interval) due = later;
      continue;
    }
    Deliver(token, now, first);
    first = false;
    if (token) token->Release();
    // At 30 frames a second, a frame due at 0 and finished at 500000 leaves the next due at
    // 333333, and it follows at once. Finished at 800000 the lag would be 466667, more than an
    // interval, and the grid starts again at 800000.
    due += interval;
    const LONGLONG after = m_pSource->Now();
    if (after - due > interval) due = after;
    // When deliveries run late the loop can go round without another wait, so the stop event is
    // looked at here as well.
    if (WaitForSingleObject(m_hStop, 0) != WAIT_TIMEOUT) return;
  }
}

bool CFeedMediaStream::Deliver(IUnknown* pToken, LONGLONG llTime, bool bFirst) {
  imaging::Picture scratch;
  if (!LayoutFrame(m_Format, m_Scratch.data(), &scratch)) return false;
  // The conversion goes into the scratch buffer, so a failed one leaves the last frame whole. The
  // swap then makes it the last frame without copying and frees the old buffer for the next
  // conversion.
  switch (m_pReader->Read(scratch)) {
    case CFeedReader::Take::kNewFrame:
      m_Last.swap(m_Scratch);
      m_bStandIn = false;
      break;
    case CFeedReader::Take::kNoNewFrame:
      break;
    case CFeedReader::Take::kNoProducer:
      // Painted once when the producer goes; later calls repeat it until a new frame clears the
      // flag.
      if (!m_bStandIn) {
        imaging::Picture last;
        if (LayoutFrame(m_Format, m_Last.data(), &last)) imaging::FillPicture(last);
        m_bStandIn = true;
      }
      break;
  }
  const DWORD cb = static_cast<DWORD>(m_Last.size());
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<IMFSample> sample;
  HRESULT hr = MFCreateMemoryBuffer(cb, &buffer);
  if (SUCCEEDED(hr)) {
    BYTE* p = nullptr;
    hr = buffer->Lock(&p, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
      memcpy(p, m_Last.data(), cb);
      buffer->Unlock();
      hr = buffer->SetCurrentLength(cb);
    }
  }
  if (SUCCEEDED(hr)) hr = MFCreateSample(&sample);
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.get());
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(llTime);
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(m_Format.Interval());
  if (SUCCEEDED(hr)) hr = sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
  if (SUCCEEDED(hr) && bFirst) hr = sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
  if (SUCCEEDED(hr) && pToken) hr = sample->SetUnknown(MFSampleExtension_Token, pToken);
  if (SUCCEEDED(hr))
    hr = m_pQueue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.get());
  if (FAILED(hr)) {
    // The client waits for an answer to its request: it gets the error.
    m_pQueue->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The source.

HRESULT CFeedMediaSource::Create(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* source = new (std::nothrow) CFeedMediaSource();
  if (!source) return E_OUTOFMEMORY;
  InterlockedIncrement(&g_cObjects);
  HRESULT hr = source->Init();
  if (SUCCEEDED(hr)) hr = source->QueryInterface(riid, ppv);
  // Drops the reference of creation. On success the caller's from QueryInterface and the stream's
  // remain; after a failed Init the source is destroyed here.
  source->Release();
  return hr;
}

// Builds what the source keeps for life. The stream comes last because it takes a reference to the
// source: a step that fails earlier leaves no cycle, so the Release in Create destroys the source.
HRESULT CFeedMediaSource::Init() {
  QueryPerformanceFrequency(&m_liFrequency);
  HRESULT hr = MFStartup(kPlatformVersion, MFSTARTUP_LITE);
  if (FAILED(hr)) return hr;
  m_bPlatformStarted = true;
  hr = MFCreateEventQueue(&m_pQueue);
  if (FAILED(hr)) return hr;

  const size_t n = CameraFormatCount();
  // Null entries let the release loop below run after a failure halfway through. The descriptor
  // keeps references of its own.
  std::vector<IMFMediaType*> types(n, nullptr);
  for (size_t i = 0; i < n && SUCCEEDED(hr); ++i) hr = MakeMediaType(CameraFormatAt(i), &types[i]);
  if (SUCCEEDED(hr)) hr = MFCreateStreamDescriptor(0, static_cast<DWORD>(n), types.data(), &m_pSD);
  if (SUCCEEDED(hr)) {
    ComPtr<IMFMediaTypeHandler> handler;
    hr = m_pSD->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(types[0]);
  }
  for (IMFMediaType* t : types)
    if (t) t->Release();
  if (FAILED(hr)) return hr;

  // What the platform's camera service reads of a capture stream.
  hr = m_pSD->SetGUID(CorvaMF_DEVICESTREAM_STREAM_CATEGORY, CorvaPINNAME_VIDEO_CAPTURE);
  if (SUCCEEDED(hr)) hr = m_pSD->SetUINT32(CorvaMF_DEVICESTREAM_STREAM_ID, 0);
  if (SUCCEEDED(hr)) hr = m_pSD->SetUINT32(CorvaMF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
  if (SUCCEEDED(hr))
    hr = m_pSD->SetUINT32(CorvaMF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES,
                          kCorvaMFFrameSourceTypes_Color);
  if (SUCCEEDED(hr)) hr = MFCreatePresentationDescriptor(1, &m_pSD, &m_pPD);
  if (SUCCEEDED(hr)) hr = m_pPD->SelectStream(0);
  if (SUCCEEDED(hr)) hr = MFCreateAttributes(&m_pAttributes, 3);
  if (SUCCEEDED(hr))
    hr = m_pAttributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  if (SUCCEEDED(hr))
    hr = m_pAttributes->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, kCameraName);
  if (FAILED(hr)) return hr;

  ComPtr<IMFMediaEventQueue> streamQueue;
  hr = MFCreateEventQueue(&streamQueue);
  if (FAILED(hr)) return hr;
  m_pStream = new (std::nothrow) CFeedMediaStream(this, m_pSD, streamQueue.get());
  return m_pStream ? S_OK : E_OUTOFMEMORY;
}

CFeedMediaSource::~CFeedMediaSource() {
  // Only reached after Shutdown (or a failed Init): the stream holds the source until then.
  if (m_pStream) {
    m_pStream->Shutdown();
    m_pStream->Release();
  }
  if (m_pQueue) {
    m_pQueue->Shutdown();
    m_pQueue->Release();
  }
  SafeRelease(m_pPD);
  SafeRelease(m_pSD);
  SafeRelease(m_pAttributes);
  if (m_bPlatformStarted) MFShutdown();
  InterlockedDecrement(&g_cObjects);
}

STDMETHODIMP CFeedMediaSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaSource ||
      riid == IID_IMFMediaSourceEx) {
    *ppv = static_cast<IMFMediaSourceEx*>(this);
  } else if (riid == IID_IMFGetService) {
    *ppv = static_cast<IMFGetService*>(this);
  } else if (riid == IID_IKsControl) {
    *ppv = static_cast<IKsControl*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CFeedMediaSource::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CFeedMediaSource::Release() {
  const ULONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP CFeedMediaSource::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
  return LockedQueue{m_cs, m_bShutdown, m_pQueue}.GetEvent(dwFlags, ppEvent);
}

STDMETHODIMP CFeedMediaSource::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
  return LockedQueue{m_cs, m_bShutdown, m_pQueue}.BeginGetEvent(pCallback, punkState);
}

STDMETHODIMP CFeedMediaSource::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
  return LockedQueue{m_cs, m_bShutdown, m_pQueue}.EndGetEvent(pResult, ppEvent);
}

STDMETHODIMP CFeedMediaSource::QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                          HRESULT hrStatus, const PROPVARIANT* pvValue) {
  return LockedQueue{m_cs, m_bShutdown, m_pQueue}.QueueEvent(met, guidExtendedType, hrStatus,
                                                             pvValue);
}

STDMETHODIMP CFeedMediaSource::GetCharacteristics(DWORD* pdwCharacteristics) {
  if (!pdwCharacteristics) return E_POINTER;
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  *pdwCharacteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

STDMETHODIMP CFeedMediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** ppPD) {
  if (!ppPD) return E_POINTER;
  *ppPD = nullptr;
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  // The clone is shallow: its stream selection is its own, but it shares the stream descriptor. A
  // media type set through it is therefore the one Activate finds.
  return m_pPD->Clone(ppPD);
}

// 100 ns units since the first Start, and 0 before it. Takes no lock, because the worker calls it
// while another thread may hold the source's lock and wait for that worker.
LONGLONG CFeedMediaSource::Now() const {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  const LONGLONG origin = m_llOrigin < 0 ? c.QuadPart : m_llOrigin;
  const LONGLONG ticks = c.QuadPart - origin;
  const LONGLONG f = m_liFrequency.QuadPart > 0 ? m_liFrequency.QuadPart : 1;
  // Whole seconds and the rest are scaled apart, to keep the product from overflowing after a long
  // run. With f = 3000000, 7500000 ticks give 2 * 10000000 + 1500000 * 10000000 / 3000000 =
  // 25000000, or 2.5 seconds.
  return ticks / f * 10000000 + ticks % f * 10000000 / f;
}

// Picks the name afresh for each activation: the source attribute if one is set, otherwise the
// registry value. The registry is not asked while the attribute exists. cap must be at least 1,
// for the terminator.
void CFeedMediaSource::FeedName(char* buf, size_t cap) {
  char name[kFeedMaxNameBytes + 2] = {};
  UINT32 len = 0;
  if (SUCCEEDED(m_pAttributes->GetStringLength(kFeedNameAttribute, &len))) {
    WCHAR wide[kFeedMaxNameBytes + 2] = {};
    if (len <= kFeedMaxNameBytes &&
        SUCCEEDED(m_pAttributes->GetString(kFeedNameAttribute, wide, ARRAYSIZE(wide), &len)))
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, sizeof name - 1, nullptr, nullptr);
  } else {
    if (!ReadCameraValue(kRegFeedName, RRF_RT_REG_SZ, name, sizeof name - 1)) name[0] = 0;
  }
  // A name that is not a feed's (too long, a backslash) reads the default feed.
  strncpy(buf, IsValidFeedName(name) ? name : kFeedDefaultName, cap - 1);
  buf[cap - 1] = 0;
}

// A start while running restarts the stream and needs VT_EMPTY. On a stopped source VT_I8 is
// accepted as well, but its value is not used: the events report the time from Now.
STDMETHODIMP CFeedMediaSource::Start(IMFPresentationDescriptor* pPD, const GUID* pguidTimeFormat,
                                     const PROPVARIANT* pvarStartPosition) {
  if (!pPD || !pvarStartPosition) return E_POINTER;
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  if (pguidTimeFormat && *pguidTimeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
  if (pvarStartPosition->vt != VT_EMPTY && pvarStartPosition->vt != VT_I8) return E_INVALIDARG;
  // A live camera has no position to go to: a start at a position while it runs is a seek.
  if (m_bStarted && pvarStartPosition->vt == VT_I8) return MF_E_INVALID_STATE_TRANSITION;

  DWORD count = 0;
  HRESULT hr = pPD->GetStreamDescriptorCount(&count);
  if (FAILED(hr)) return hr;
  if (count != 1) return E_INVALIDARG;
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> sd;
  hr = pPD->GetStreamDescriptorByIndex(0, &selected, &sd);
  if (FAILED(hr)) return hr;
  DWORD id = 1;
  if (FAILED(sd->GetStreamIdentifier(&id)) || id != 0) return E_INVALIDARG;

  // Set once and kept over Stop, so sample times go on rising across restarts.
  if (m_llOrigin < 0) {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    m_llOrigin = c.QuadPart;
  }
  const LONGLONG start = Now();
  m_pStream->Deactivate(false);
  // A deselected stream stays stopped, yet the source still reports that it started.
  if (selected) {
    char feed[kFeedMaxNameBytes + 1];
    FeedName(feed, sizeof feed);
    // The stream's announcement comes before the source says it started.
    hr = m_pQueue->QueueEventParamUnk(m_bStreamAnnounced ? MEUpdatedStream : MENewStream, GUID_NULL,
                                      S_OK, static_cast<IMFMediaStream*>(m_pStream));
    if (FAILED(hr)) return hr;
    m_bStreamAnnounced = true;
    hr = m_pStream->Activate(feed, start);
    if (FAILED(hr)) return hr;
  }
  m_bStarted = true;
  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_I8;
  var.hVal.QuadPart = start;
  return m_pQueue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &var);
}

// The stream's stopped event is queued before the source's. The time origin and the announcement
// of the stream stay for the next start.
STDMETHODIMP CFeedMediaSource::Stop() {
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  m_pStream->Deactivate(true);
  m_bStarted = false;
  return m_pQueue->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
}

// Reached from SetStreamState, with no stream lock held. m_bStarted stays as it is, so a stream
// stopped alone can run again without Start; activation then picks up the type set in between.
HRESULT CFeedMediaSource::SetStreamRunning(bool bRunning) {
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  if (!bRunning) {
    m_pStream->Deactivate(true);
    return S_OK;
  }
  if (!m_bStarted) return MF_E_INVALID_STATE_TRANSITION;
  if (m_pStream->IsRunning()) return S_OK;
  char feed[kFeedMaxNameBytes + 1];
  FeedName(feed, sizeof feed);
  return m_pStream->Activate(feed, Now());
}

STDMETHODIMP CFeedMediaSource::Pause() {
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  return MF_E_INVALID_STATE_TRANSITION;
}

STDMETHODIMP CFeedMediaSource::Shutdown() {
  // The stream is detached under the lock but shut down after it, so other calls get MF_E_SHUTDOWN
  // meanwhile instead of waiting for the worker to end.
  CFeedMediaStream* stream;
  {
    CAutoLock lock(&m_cs);
    if (m_bShutdown) return MF_E_SHUTDOWN;
    m_bShutdown = true;
    m_bStarted = false;
    stream = m_pStream;
    m_pStream = nullptr;
    m_pQueue->Shutdown();
  }
  // The stream lets go of the source here, which may be the source's last reference but one.
  AddRef();
  if (stream) {
    stream->Shutdown();
    stream->Release();
  }
  // May destroy the source: no member may be touched after it.
  Release();
  return S_OK;
}

// Hands out the store itself, not a copy, so a feed name that a client sets there is read at the
// next activation.
STDMETHODIMP CFeedMediaSource::GetSourceAttributes(IMFAttributes** ppAttributes) {
  if (!ppAttributes) return E_POINTER;
  *ppAttributes = nullptr;
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  *ppAttributes = m_pAttributes;
  m_pAttributes->AddRef();
  return S_OK;
}

STDMETHODIMP CFeedMediaSource::GetStreamAttributes(DWORD dwStreamIdentifier,
                                                   IMFAttributes** ppAttributes) {
  if (!ppAttributes) return E_POINTER;
  *ppAttributes = nullptr;
  CAutoLock lock(&m_cs);
  if (m_bShutdown) return MF_E_SHUTDOWN;
  if (dwStreamIdentifier != 0) return MF_E_INVALIDSTREAMNUMBER;
  // The stream descriptor is itself an attribute store and carries the values set in Init.
  return m_pSD->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(ppAttributes));
}

STDMETHODIMP CFeedMediaSource::SetD3DManager(IUnknown*) {
  // Frames are system memory; a device manager is not needed.
  CAutoLock lock(&m_cs);
  return m_bShutdown ? MF_E_SHUTDOWN : S_OK;
}

STDMETHODIMP CFeedMediaSource::GetService(REFGUID, REFIID, LPVOID* ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  return MF_E_UNSUPPORTED_SERVICE;
}

// The camera has no property, method or event sets of its own.
STDMETHODIMP CFeedMediaSource::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG* BytesReturned) {
  // The pointer is optional; 0 says that nothing was written to the caller's buffer.
  if (BytesReturned) *BytesReturned = 0;
  return kSetNotFound;
}

STDMETHODIMP CFeedMediaSource::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* BytesReturned) {
  if (BytesReturned) *BytesReturned = 0;
  return kSetNotFound;
}

STDMETHODIMP CFeedMediaSource::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG* BytesReturned) {
  if (BytesReturned) *BytesReturned = 0;
  return kSetNotFound;
}

}  // namespace corva::mf
