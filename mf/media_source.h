// The Media Foundation twin of the camera: a live media source with one video stream whose
// frames come from a feed's frame ring (mf/feed_reader.h), converted into the type the client
// chose (mf/camera_formats.h). The platform's camera service creates it to read its
// description and only starts it when an application opens the camera, so creating it makes
// no thread, maps no section and holds no frame.
//
// Start and Stop only: a live camera neither pauses nor seeks, and its stream never ends.
// While no producer sends, a black stand-in frame goes out at the frame rate; while the
// producer sends nothing new, its last frame repeats.
//
// Threads and locks: the application's threads call the source and the stream; the stream's
// worker (one while the stream runs) answers sample requests once every frame interval. The
// source's lock is taken before the stream's, never the other way; the worker takes only the
// stream's, and only briefly, so the source joins it under its own lock. The stream holds
// the source (GetMediaSource), the source holds the stream: Shutdown breaks the cycle, as
// every client of a media source calls it.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <ks.h>
#include <ksproxy.h>
#include <mfidl.h>

#include <deque>
#include <memory>
#include <vector>

#include "dshow/sync.h"
#include "mf/camera_formats.h"
#include "mf/mf_declarations.h"

namespace corva::mf {

class CFeedReader;
class CFeedMediaSource;

class CFeedMediaStream final : public IMFMediaStream2 {
 public:
  CFeedMediaStream(CFeedMediaSource* pSource, IMFStreamDescriptor* pDescriptor,
                   IMFMediaEventQueue* pQueue);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
  STDMETHODIMP QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                          const PROPVARIANT* pvValue) override;

  STDMETHODIMP GetMediaSource(IMFMediaSource** ppMediaSource) override;
  STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) override;
  STDMETHODIMP RequestSample(IUnknown* pToken) override;

  STDMETHODIMP SetStreamState(MF_STREAM_STATE value) override;
  STDMETHODIMP GetStreamState(MF_STREAM_STATE* value) override;

  // Called by the source under its lock.
  bool IsRunning() {
    CAutoLock lock(&m_cs);
    return m_bRunning;
  }
  // Starts sending (the type in force on the descriptor, the feed named) and queues
  // MEStreamStarted; MF_E_INVALIDMEDIATYPE for a type that is not the camera's.
  HRESULT Activate(const char* pszFeed, LONGLONG llStart);
  // Stops sending, drops the requests and queues MEStreamStopped when it ran.
  void Deactivate(bool bQueueStopped);
  void Shutdown();

 private:
  ~CFeedMediaStream();
  static DWORD WINAPI WorkerProc(LPVOID pParam);
  void Work();
  bool Deliver(IUnknown* pToken, LONGLONG llTime, bool bFirst);
  void EndWorker();

  LONG m_cRef = 1;
  CFeedMediaSource* m_pSource;  // referenced until Shutdown
  IMFStreamDescriptor* m_pDescriptor;
  IMFMediaEventQueue* m_pQueue;

  CCritSec m_cs;
  bool m_bShutdown = false;
  bool m_bRunning = false;
  std::deque<IUnknown*> m_Requests;  // tokens (may be null), referenced
  HANDLE m_hWake = nullptr;          // a request arrived or the worker must end
  HANDLE m_hStop = nullptr;
  HANDLE m_hThread = nullptr;

  // The worker's own, set while it is not running.
  CameraFormat m_Format = {};
  std::unique_ptr<CFeedReader> m_pReader;
  std::vector<uint8_t> m_Last;
  std::vector<uint8_t> m_Scratch;
  bool m_bStandIn = false;
  LONGLONG m_llStart = 0;
};

class CFeedMediaSource final : public IMFMediaSourceEx, public IMFGetService, public IKsControl {
 public:
  // The class factory's entry: a new source, queried for riid.
  static HRESULT Create(REFIID riid, void** ppv);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
  STDMETHODIMP QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                          const PROPVARIANT* pvValue) override;

  STDMETHODIMP GetCharacteristics(DWORD* pdwCharacteristics) override;
  STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** ppPD) override;
  STDMETHODIMP Start(IMFPresentationDescriptor* pPD, const GUID* pguidTimeFormat,
                     const PROPVARIANT* pvarStartPosition) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Shutdown() override;

  STDMETHODIMP GetSourceAttributes(IMFAttributes** ppAttributes) override;
  STDMETHODIMP GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) override;
  STDMETHODIMP SetD3DManager(IUnknown* pManager) override;

  STDMETHODIMP GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) override;

  STDMETHODIMP KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                          ULONG DataLength, ULONG* BytesReturned) override;
  STDMETHODIMP KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                        ULONG* BytesReturned) override;
  STDMETHODIMP KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                       ULONG* BytesReturned) override;

  // The stream's time base: 100 ns since the source was first started.
  LONGLONG Now() const;
  // IMFMediaStream2::SetStreamState of the stream, under the source's lock.
  HRESULT SetStreamRunning(bool bRunning);

 private:
  CFeedMediaSource() = default;
  ~CFeedMediaSource();
  HRESULT Init();
  // The feed this source reads (see kFeedNameAttribute).
  void FeedName(char* buf, size_t cap);

  LONG m_cRef = 1;
  bool m_bStarted = false;
  bool m_bStreamAnnounced = false;  // MENewStream sent: later starts send MEUpdatedStream
  bool m_bShutdown = false;
  CCritSec m_cs;
  IMFMediaEventQueue* m_pQueue = nullptr;
  IMFPresentationDescriptor* m_pPD = nullptr;
  IMFStreamDescriptor* m_pSD = nullptr;
  IMFAttributes* m_pAttributes = nullptr;
  CFeedMediaStream* m_pStream = nullptr;
  LARGE_INTEGER m_liFrequency = {};
  LONGLONG m_llOrigin = -1;  // performance counter at the first start
  bool m_bPlatformStarted = false;
};

// Live objects of the module, for DllCanUnloadNow.
LONG ObjectCount();

}  // namespace corva::mf
