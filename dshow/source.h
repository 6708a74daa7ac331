// CSource, a filter of output streams, and CSourceStream, an output pin with a worker
// thread that fills and delivers samples.
#pragma once

#include "dshow/filter.h"
#include "dshow/outputpin.h"
#include "dshow/thread.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  // Deletes the streams still listed.
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  CCritSec* pStateLock() { return &m_cStateLock; }

  // Called by the CSourceStream constructor and destructor.
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);

  // The pin whose 1-based number is Id ("1" is the first pin).
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  // The 0-based index of iPin among our pins, or -1.
  int FindPinNumber(IPin* iPin);

 protected:
  int m_iPins;
  CSourceStream** m_paStreams;
  // The filter lock.
  CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  // Adds itself to pms (the result goes to *phr).
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  // Removes itself from the filter.
  ~CSourceStream() override;

 protected:
  CSource* m_pFilter;

  // Fills one sample: S_OK delivers it, S_FALSE ends the stream, an error aborts it.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;

  // On the worker thread: after CMD_INIT, before the thread ends, and when the
  // processing loop starts.
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

 public:
  // The first pause of a connected pin: commits the allocator, creates the thread and
  // sends it CMD_INIT and then CMD_PAUSE. Inactive decommits, sends CMD_STOP and CMD_EXIT
  // and waits for the thread to end.
  HRESULT Active() override;
  HRESULT Inactive() override;

  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return CallWorker(CMD_INIT); }
  HRESULT Exit() { return CallWorker(CMD_EXIT); }
  HRESULT Run() { return CallWorker(CMD_RUN); }
  HRESULT Pause() { return CallWorker(CMD_PAUSE); }
  HRESULT Stop() { return CallWorker(CMD_STOP); }

  // The pin's 1-based number.
  STDMETHODIMP QueryId(LPWSTR* Id) override;

 protected:
  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom) {
    return CAMThread::CheckRequest(reinterpret_cast<DWORD*>(pCom));
  }

  // Waits for CMD_INIT, runs OnThreadCreate, then answers commands, entering
  // DoBufferProcessingLoop after each CMD_PAUSE and CMD_RUN, until CMD_EXIT.
  DWORD ThreadProc() override;
  // Fills and delivers samples until a command arrives; answers CMD_PAUSE and CMD_RUN
  // itself and returns on CMD_STOP, leaving it pending.
  virtual HRESULT DoBufferProcessingLoop();

  // Accepts only the type that GetMediaType(CMediaType*) proposes.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  // Position 0 is GetMediaType(CMediaType*), under the filter lock.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // The single type of a pin that has one.
  virtual HRESULT GetMediaType(CMediaType* pMediaType) {
    (void)pMediaType;
    return E_UNEXPECTED;
  }
};
