// Filters built on the base classes for the tests: a source of numbered RGB frames and a
// sink that counts what it receives.
#pragma once

#include "dshow/streams.h"

#include <atomic>
#include <vector>

// {6A1F3C52-9B0E-4D47-8E2C-5D1B7A930F11}
extern "C" const CLSID CLSID_CorvaTestSource;
// {6A1F3C53-9B0E-4D47-8E2C-5D1B7A930F11}
extern "C" const CLSID CLSID_CorvaTestSink;

// A VIDEOINFOHEADER RGB type of the given size and bit depth; fps 0 leaves no rate.
void MakeVideoType(CMediaType* pmt, LONG width, LONG height, WORD bits, int fps = 0);

class CTestSource;

class CTestStream : public CSourceStream {
 public:
  CTestStream(HRESULT* phr, CTestSource* pFilter, LPCWSTR pName);
  ~CTestStream() override;

  // The types offered, in order; the first is the default.
  std::vector<CMediaType> m_types;
  // Frame interval of the time stamps (100 ns); 0 delivers without stamps.
  REFERENCE_TIME m_rtFrame = 10 * 10000;
  // Stop the stream (S_FALSE from FillBuffer) after this many frames; -1 never.
  LONG m_lEndAfter = -1;
  // OnThreadCreate answers this.
  HRESULT m_hrThreadCreate = S_OK;
  // Frames paced to real time when set, so that a sink without a clock is not flooded.
  DWORD m_dwSleepMs = 0;

  std::atomic<LONG> m_cFilled{0};
  std::atomic<LONG> m_cThreadCreate{0};
  std::atomic<LONG> m_cThreadDestroy{0};
  std::atomic<LONG> m_cStartPlay{0};
  ALLOCATOR_PROPERTIES m_Granted{};

  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;

  using CSourceStream::GetMediaType;
  CMediaType& CurrentType() { return m_mt; }
  IMemAllocator* Allocator() { return m_pAllocator; }
  LONGLONG m_llFrame = 0;
};

class CTestSource : public CSource {
 public:
  // A source with nPins streams named "Out1", "Out2", ...
  static CTestSource* Create(int nPins = 1);
  CTestStream* Stream(int i) { return static_cast<CTestStream*>(m_paStreams[i]); }
  CCritSec* Lock() { return &m_cStateLock; }

 private:
  explicit CTestSource(HRESULT* phr);
};

class CTestSink;

class CTestInputPin : public CBaseInputPin {
 public:
  CTestInputPin(CTestSink* pSink, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;

  CMediaType& ConnectionType() { return m_mt; }
  IMemAllocator* Allocator() { return m_pAllocator; }
  // Breaks the connection on our side alone, as a peer that goes away mid-stream would.
  void DropConnection() { DisconnectInternal(); }

  CTestSink* m_pSink;
};

class CTestSink : public CBaseFilter {
 public:
  static CTestSink* Create();
  ~CTestSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  CTestInputPin* Pin() { return m_pPin; }

  // Accepted types: a subtype of MEDIATYPE_Video; GUID_NULL accepts any video type.
  GUID m_AcceptSubtype = GUID_NULL;
  // Types the sink proposes itself.
  std::vector<CMediaType> m_types;
  // Receive answers this after counting (S_OK normally).
  HRESULT m_hrReceive = S_OK;
  // Allocator requirements returned when cBuffers > 0.
  ALLOCATOR_PROPERTIES m_Requirements{};
  // GetAllocator refuses, so that the upstream pin must bring its own.
  bool m_bNoAllocator = false;

  std::atomic<LONG> m_cReceived{0};
  std::atomic<LONG> m_cEndOfStream{0};
  CCritSec m_csTimes;
  std::vector<REFERENCE_TIME> m_times;
  CCritSec m_csFilter;

 private:
  explicit CTestSink(HRESULT* phr);
  CTestInputPin* m_pPin;
};
