// The base classes in Wine's real filter graph, against the platform's Null Renderer and
// Sample Grabber and against a sink of our own.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/dshow/test_filters.h"
#include "tests/support/com_ptr.h"
#include "tests/support/guids.h"
#include "tests/support/hresult.h"
#include "tests/support/process_counters.h"
#include "tests/support/wait_until.h"

using corva_test::ComPtr;
using corva_test::RefCount;

namespace {

bool WaitFor(const std::function<bool()>& pred) { return corva_test::WaitUntil(20000, pred); }

// Walks all pins of the filter and returns the first one with the given direction, or an empty
// pointer if there is none or the enumeration fails.
ComPtr<IPin> FirstPin(IBaseFilter* pFilter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> pEnum;
  ComPtr<IPin> pResult;
  if (FAILED(pFilter->EnumPins(&pEnum))) return pResult;
  IPin* pPin = nullptr;
  while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    pPin->QueryDirection(&d);
    if (d == dir && !pResult) {
      // Next hands out each pin with a reference. The match passes its reference on to pResult;
      // the other pins are released below.
      pResult = ComPtr<IPin>(pPin);
    } else {
      pPin->Release();
    }
  }
  return pResult;
}

// Records the start time and length of each sample the grabber passes on. SampleCB runs while the
// graph streams and the test reads at the same time, so both vectors are guarded by m_cs and the
// getters return copies.
class CGrabberCallback : public ISampleGrabberCB {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_ISampleGrabberCB) || IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the object is a member of the fixture: no Release by the
  // grabber may delete it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SampleCB(double, IMediaSample* pSample) override {
    REFERENCE_TIME rtStart = 0, rtEnd = 0;
    HRESULT hr = pSample->GetTime(&rtStart, &rtEnd);
    CAutoLock lock(&m_cs);
    // -1 marks a sample without a time. A sample that has a start but no stop still counts as
    // timed, since GetTime then returns a success code.
    m_times.push_back(SUCCEEDED(hr) ? rtStart : -1);
    m_lengths.push_back(pSample->GetActualDataLength());
    return S_OK;
  }
  // Not used for recording, because the fixture registers the callback for SampleCB.
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

  size_t Count() {
    CAutoLock lock(&m_cs);
    return m_times.size();
  }
  std::vector<REFERENCE_TIME> Times() {
    CAutoLock lock(&m_cs);
    return m_times;
  }
  std::vector<LONG> Lengths() {
    CAutoLock lock(&m_cs);
    return m_lengths;
  }

 private:
  CCritSec m_cs;
  std::vector<REFERENCE_TIME> m_times;
  std::vector<LONG> m_lengths;
};

// A real graph holding our test source.
class DshowGraph : public ::testing::Test {
 protected:
  // Create returns the source with one reference, which the fixture keeps in m_source. The graph
  // takes its own in AddFilter.
  void SetUp() override {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, m_graph.out()));
    ASSERT_HR(S_OK, m_graph->QueryInterface(IID_IMediaControl, m_control.out()));
    m_source = CTestSource::Create();
    ASSERT_HR(S_OK, m_graph->AddFilter(m_source, L"Source"));
    m_out = FirstPin(m_source, PINDIR_OUTPUT);
    ASSERT_TRUE(m_out);
  }

  // Streaming stops first, so that no worker still uses the filters. The pin has to go before the
  // final check, because a pin's references are counted on its filter; then the graph goes and
  // drops the source.
  void TearDown() override {
    // m_control is still empty if SetUp failed early.
    if (m_control) m_control->Stop();
    m_out.Reset();
    m_control.Reset();
    m_grabber.Reset();
    m_renderer.Reset();
    m_graph.Reset();
    if (m_source != nullptr) {
      // The graph released its references; ours is the last.
      EXPECT_EQ(0u, m_source->Release());
      m_source = nullptr;
    }
  }

  // Creates a filter of the platform and adds it to the graph. It uses EXPECT because a fatal
  // assertion cannot leave a function that returns a value; after a failed creation the result is
  // empty.
  ComPtr<IBaseFilter> AddPlatformFilter(REFCLSID clsid, LPCWSTR name) {
    ComPtr<IBaseFilter> p;
    EXPECT_HR(S_OK,
              CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, p.out()));
    if (p) {
      EXPECT_HR(S_OK, m_graph->AddFilter(p.get(), name));
    }
    return p;
  }

  // Source -> Sample Grabber (ConnectDirect with our type) -> Null Renderer.
  void BuildGrabberChain() {
    // ConnectDirect puts nothing between source and grabber, so the grabber sees our samples with
    // exactly our type. Connect, used for the second link, would be free to insert filters.
    CGrabberCallback* pCallback = &m_callback;
    m_grabber = AddPlatformFilter(CLSID_SampleGrabber, L"Grabber");
    ComPtr<ISampleGrabber> pSG;
    ASSERT_HR(S_OK, m_grabber->QueryInterface(IID_ISampleGrabber, pSG.out()));
    // The 0 selects SampleCB; 1 would select BufferCB, which records nothing.
    ASSERT_HR(S_OK, pSG->SetCallback(pCallback, 0));
    ComPtr<IPin> pIn = FirstPin(m_grabber.get(), PINDIR_INPUT);
    CMediaType mt = m_source->Stream(0)->m_types[0];
    ASSERT_HR(S_OK, m_graph->ConnectDirect(m_out.get(), pIn.get(), &mt));
    m_renderer = AddPlatformFilter(CLSID_NullRenderer, L"Renderer");
    ComPtr<IPin> pGrabOut = FirstPin(m_grabber.get(), PINDIR_OUTPUT);
    ComPtr<IPin> pRenderIn = FirstPin(m_renderer.get(), PINDIR_INPUT);
    ASSERT_HR(S_OK, m_graph->Connect(pGrabOut.get(), pRenderIn.get()));
  }

  FILTER_STATE State() {
    // -1 is no valid state, so a GetState that fails to fill it cannot pass for State_Stopped,
    // which is 0. The call waits up to 1000 ms for a pending change to finish.
    OAFilterState fs = -1;
    m_control->GetState(1000, &fs);
    return static_cast<FILTER_STATE>(fs);
  }

  // Outlives the graph, which calls it until the grabber goes.
  CGrabberCallback m_callback;
  // Members are destroyed in reverse order, so everything from here on is gone before m_callback,
  // even if TearDown did not run to its end.
  ComPtr<IGraphBuilder> m_graph;
  ComPtr<IMediaControl> m_control;
  // A plain pointer that owns one reference; TearDown gives it back and checks that it was the
  // last.
  CTestSource* m_source = nullptr;
  ComPtr<IPin> m_out;
  ComPtr<IBaseFilter> m_grabber;
  ComPtr<IBaseFilter> m_renderer;
};

TEST(DshowFilter, InterfacesOfFilterAndPin) {
  CTestSource* pSource = CTestSource::Create();
  IBaseFilter* pF = pSource;
  IPin* pPin = pSource->Stream(0);
  // Each row asks one object for one interface. The filter and its pin must keep their interfaces
  // apart: neither may answer for the other.
  struct Case {
    IUnknown* pObject;
    const IID* piid;
    bool bSupported;
  } cases[] = {
      {pF, &IID_IUnknown, true},          {pF, &IID_IBaseFilter, true},
      {pF, &IID_IMediaFilter, true},      {pF, &IID_IPersist, true},
      {pF, &IID_IAMovieSetup, true},      {pF, &IID_IPin, false},
      {pF, &IID_IMemInputPin, false},     {pF, &IID_IQualityControl, false},
      {pPin, &IID_IUnknown, true},        {pPin, &IID_IPin, true},
      {pPin, &IID_IQualityControl, true}, {pPin, &IID_IMemInputPin, false},
      {pPin, &IID_IBaseFilter, false},    {pPin, &IID_IAMStreamControl, false},
  };
  for (const Case& c : cases) {
    // The non-null start value shows that a refused query writes null and does not just leave the
    // pointer alone.
    IUnknown* p = reinterpret_cast<IUnknown*>(1);
    HRESULT hr = c.pObject->QueryInterface(*c.piid, reinterpret_cast<void**>(&p));
    if (c.bSupported) {
      EXPECT_HR(S_OK, hr);
      if (SUCCEEDED(hr)) p->Release();
    } else {
      EXPECT_HR(E_NOINTERFACE, hr);
      EXPECT_EQ(nullptr, p);
    }
  }
  // One identity: IUnknown from any interface of the filter is the same pointer.
  ComPtr<IUnknown> pUnk1, pUnk2;
  ComPtr<IMediaFilter> pMF;
  ASSERT_HR(S_OK, pSource->QueryInterface(IID_IMediaFilter, pMF.out()));
  ASSERT_HR(S_OK, pSource->QueryInterface(IID_IUnknown, pUnk1.out()));
  ASSERT_HR(S_OK, pMF->QueryInterface(IID_IUnknown, pUnk2.out()));
  EXPECT_EQ(pUnk1.get(), pUnk2.get());
  pUnk1.Reset();
  pUnk2.Reset();
  pMF.Reset();
  // Reaching zero shows that no query above left a reference behind, on the filter or on its pin.
  EXPECT_EQ(0u, pSource->Release());
}

TEST(DshowFilter, NullOutPointersAnswerEPointer) {
  CTestSource* pSource = CTestSource::Create();
  IBaseFilter* pF = pSource;
  IPin* pPin = pSource->Stream(0);
  EXPECT_HR(E_POINTER, pF->QueryInterface(IID_IBaseFilter, nullptr));
  EXPECT_HR(E_POINTER, pF->GetClassID(nullptr));
  EXPECT_HR(E_POINTER, pF->GetState(0, nullptr));
  EXPECT_HR(E_POINTER, pF->GetSyncSource(nullptr));
  EXPECT_HR(E_POINTER, pF->EnumPins(nullptr));
  EXPECT_HR(E_POINTER, pF->FindPin(L"1", nullptr));
  EXPECT_HR(E_POINTER, pF->QueryFilterInfo(nullptr));
  EXPECT_HR(E_POINTER, pPin->QueryInterface(IID_IPin, nullptr));
  EXPECT_HR(E_POINTER, pPin->Connect(nullptr, nullptr));
  EXPECT_HR(E_POINTER, pPin->ReceiveConnection(nullptr, nullptr));
  EXPECT_HR(E_POINTER, pPin->ConnectedTo(nullptr));
  EXPECT_HR(E_POINTER, pPin->ConnectionMediaType(nullptr));
  EXPECT_HR(E_POINTER, pPin->QueryPinInfo(nullptr));
  EXPECT_HR(E_POINTER, pPin->QueryDirection(nullptr));
  EXPECT_HR(E_POINTER, pPin->QueryId(nullptr));
  EXPECT_HR(E_POINTER, pPin->QueryAccept(nullptr));
  EXPECT_HR(E_POINTER, pPin->EnumMediaTypes(nullptr));

  // Here the name is null but the out pointer is good: the call fails and still has to clear the
  // result.
  IPin* pFound = reinterpret_cast<IPin*>(1);
  EXPECT_HR(E_POINTER, pF->FindPin(nullptr, &pFound));
  EXPECT_EQ(nullptr, pFound);
  ComPtr<IEnumPins> pEnumPins;
  ASSERT_HR(S_OK, pF->EnumPins(&pEnumPins));
  EXPECT_HR(E_POINTER, pEnumPins->Next(1, nullptr, nullptr));
  EXPECT_HR(E_POINTER, pEnumPins->Clone(nullptr));
  ComPtr<IEnumMediaTypes> pEnumTypes;
  ASSERT_HR(S_OK, pPin->EnumMediaTypes(&pEnumTypes));
  EXPECT_HR(E_POINTER, pEnumTypes->Next(1, nullptr, nullptr));
  EXPECT_HR(E_POINTER, pEnumTypes->Clone(nullptr));
  // The enumerators hold references of their own, so they go before the count is checked.
  pEnumPins.Reset();
  pEnumTypes.Reset();
  EXPECT_EQ(0u, pSource->Release());
}

// Follows the filter's count through each call that hands out a reference: 1 alone, 2 with the
// enumerator, 4 with two pins, 2 after their release, 3 with the pin from FindPin, and 1 after the
// block.
TEST(DshowFilter, QueriesGiveBackEveryReference) {
  CTestSource* pSource = CTestSource::Create(2);
  EXPECT_EQ(1u, RefCount(pSource));
  {
    ComPtr<IEnumPins> pEnum;
    ASSERT_HR(S_OK, pSource->EnumPins(&pEnum));
    EXPECT_EQ(2u, RefCount(pSource));  // the enumerator holds the filter
    IPin* apPins[3] = {};
    ULONG cFetched = 0;
    // Three pins are asked for and two exist: S_FALSE, with the number really delivered in
    // cFetched.
    EXPECT_HR(S_FALSE, pEnum->Next(3, apPins, &cFetched));
    EXPECT_EQ(2u, cFetched);
    EXPECT_EQ(4u, RefCount(pSource));  // a pin's count is its filter's
    apPins[0]->Release();
    apPins[1]->Release();

    ComPtr<IPin> pPin;
    // Pin ids count from 1 while Stream and FindPinNumber count from 0, so id "2" is Stream(1) and
    // pin number 1.
    ASSERT_HR(S_OK, pSource->FindPin(L"2", &pPin));
    EXPECT_EQ(static_cast<IPin*>(pSource->Stream(1)), pPin.get());
    PIN_INFO info;
    ASSERT_HR(S_OK, pPin->QueryPinInfo(&info));
    EXPECT_EQ(static_cast<IBaseFilter*>(pSource), info.pFilter);
    EXPECT_STREQ(L"Out2", info.achName);
    EXPECT_EQ(PINDIR_OUTPUT, info.dir);
    // QueryPinInfo returns the filter with a reference, which the caller has to release.
    info.pFilter->Release();
    LPWSTR pId = nullptr;
    ASSERT_HR(S_OK, pPin->QueryId(&pId));
    EXPECT_STREQ(L"2", pId);
    // The id string is allocated for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(pId);
    EXPECT_EQ(1, pSource->FindPinNumber(pPin.get()));
    // One reference is ours, one the enumerator's and one pPin's.
    EXPECT_EQ(3u, RefCount(pSource));
  }
  EXPECT_EQ(1u, RefCount(pSource));
  EXPECT_EQ(0u, pSource->Release());
}

TEST(DshowFilter, FindPinAndEnumeratorsFollowThePins) {
  CTestSource* pSource = CTestSource::Create(1);
  // Only "1" names an existing pin. Numbers out of range, the pin's name and the empty string are
  // all answered with "not found".
  struct {
    LPCWSTR id;
    HRESULT hr;
  } ids[] = {{L"1", S_OK},
             {L"2", VFW_E_NOT_FOUND},
             {L"0", VFW_E_NOT_FOUND},
             {L"Out1", VFW_E_NOT_FOUND},
             {L"", VFW_E_NOT_FOUND},
             {L"-1", VFW_E_NOT_FOUND}};
  for (const auto& c : ids) {
    IPin* pPin = reinterpret_cast<IPin*>(1);
    EXPECT_HR(c.hr, pSource->FindPin(c.id, &pPin)) << static_cast<const void*>(c.id);
    if (SUCCEEDED(c.hr)) {
      pPin->Release();
    } else {
      EXPECT_EQ(nullptr, pPin);
    }
  }

  // The base filter's FindPin goes by the pins' names instead.
  IPin* pByName = nullptr;
  // The qualified call bypasses the source's own FindPin, which goes by number, so the same filter
  // answers to "Out1" here and not to "1".
  ASSERT_HR(S_OK, pSource->CBaseFilter::FindPin(L"Out1", &pByName));
  EXPECT_EQ(static_cast<IPin*>(pSource->Stream(0)), pByName);
  pByName->Release();
  EXPECT_HR(VFW_E_NOT_FOUND, pSource->CBaseFilter::FindPin(L"1", &pByName));
  EXPECT_EQ(nullptr, pByName);

  ComPtr<IEnumPins> pEnum;
  ASSERT_HR(S_OK, pSource->EnumPins(&pEnum));
  HRESULT hr = S_OK;
  // The constructor adds the stream to pSource, where it shows up as Stream(1), so the pointer
  // need not be kept.
  new CTestStream(&hr, pSource, L"Out2");  // the pin set changes
  IPin* pPin = nullptr;
  // An enumerator made before the change refuses to go on until Reset brings it up to date with
  // the two pins.
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Next(1, &pPin, nullptr));
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Skip(1));
  EXPECT_HR(S_OK, pEnum->Reset());
  EXPECT_HR(S_OK, pEnum->Skip(1));
  ComPtr<IEnumPins> pClone;
  // The clone takes over the position. After Skip(1) its next pin is Stream(1), and after that it
  // is at its end.
  ASSERT_HR(S_OK, pEnum->Clone(&pClone));
  ASSERT_HR(S_OK, pClone->Next(1, &pPin, nullptr));
  EXPECT_EQ(static_cast<IPin*>(pSource->Stream(1)), pPin);
  pPin->Release();
  EXPECT_HR(S_FALSE, pClone->Next(1, &pPin, nullptr));
  // pEnum did not move with its clone: one pin is left and two are to be skipped, hence S_FALSE.
  EXPECT_HR(S_FALSE, pEnum->Skip(2));
  pClone.Reset();
  pEnum.Reset();

  // Types: GetMediaType(int) by position, each a copy the caller frees.
  CTestStream* pStream = pSource->Stream(0);
  CMediaType mt32;
  MakeVideoType(&mt32, 64, 48, 32);
  pStream->m_types.push_back(mt32);
  ComPtr<IEnumMediaTypes> pTypes;
  ASSERT_HR(S_OK, pStream->EnumMediaTypes(&pTypes));
  AM_MEDIA_TYPE* apmt[3] = {};
  ULONG cFetched = 0;
  EXPECT_HR(S_FALSE, pTypes->Next(3, apmt, &cFetched));
  ASSERT_EQ(2u, cFetched);
  EXPECT_TRUE(CMediaType(*apmt[0]) == pStream->m_types[0]);
  EXPECT_TRUE(CMediaType(*apmt[1]) == mt32);
  DeleteMediaType(apmt[0]);
  DeleteMediaType(apmt[1]);
  // Without a place for the count, a caller asking for more than one type could not tell how many
  // arrived.
  EXPECT_HR(E_INVALIDARG, pTypes->Next(2, apmt, nullptr));
  EXPECT_HR(S_OK, pTypes->Reset());
  EXPECT_HR(S_OK, pTypes->Skip(1));
  // One type is left after Skip(1). Skipping two fails, yet leaves the enumerator at its end, as
  // the next call shows.
  EXPECT_HR(S_FALSE, pTypes->Skip(2));
  EXPECT_HR(S_FALSE, pTypes->Next(1, apmt, nullptr));
  pTypes.Reset();
  EXPECT_EQ(0u, pSource->Release());
}

// Takes one input pin through stopped, paused, flushing and failed, without a graph or an upstream
// filter. The qualified calls run the base class's Receive, whatever the derived pin does with a
// sample.
TEST(DshowFilter, InputPinStreamingStates) {
  CTestSink* pSink = CTestSink::Create();
  CTestInputPin* pPin = pSink->Pin();
  HRESULT hr = S_OK;
  CMediaSample sample(L"Test", nullptr, &hr);
  EXPECT_HR(VFW_E_WRONG_STATE, pPin->CheckStreaming());  // stopped
  EXPECT_HR(VFW_E_WRONG_STATE, pPin->CBaseInputPin::Receive(&sample));
  ASSERT_HR(S_OK, pSink->Pause());
  EXPECT_HR(S_OK, pPin->CheckStreaming());
  EXPECT_HR(S_OK, pPin->CBaseInputPin::Receive(&sample));
  EXPECT_HR(E_POINTER, pPin->CBaseInputPin::Receive(nullptr));
  ASSERT_HR(S_OK, pPin->BeginFlush());
  // During a flush the pin answers S_FALSE, which is no error code: the sender should stop, but
  // nothing is broken.
  EXPECT_HR(S_FALSE, pPin->CheckStreaming());
  ASSERT_HR(S_OK, pPin->EndFlush());
  EXPECT_HR(S_OK, pPin->CheckStreaming());

  // A sample announcing a type the pin refuses ends the stream until the next flush.
  CMediaType audio(&MEDIATYPE_Audio);
  sample.SetMediaType(&audio);
  EXPECT_HR(VFW_E_INVALIDMEDIATYPE, pPin->CBaseInputPin::Receive(&sample));
  EXPECT_EQ(1, pSink->m_cEndOfStream.load());
  sample.SetMediaType(nullptr);
  // Taking the bad type off the sample is not enough. The pin remembers the error, and only the
  // flush below clears it.
  EXPECT_HR(VFW_E_RUNTIME_ERROR, pPin->CBaseInputPin::Receive(&sample));
  pPin->BeginFlush();
  pPin->EndFlush();
  EXPECT_HR(S_OK, pPin->CBaseInputPin::Receive(&sample));
  // An accepted type change passes.
  CMediaType video;
  MakeVideoType(&video, 8, 8, 24);
  sample.SetMediaType(&video);
  EXPECT_HR(S_OK, pPin->CBaseInputPin::Receive(&sample));
  // Receive keeps the properties of the latest sample, so the type change can be read from the pin
  // afterwards.
  EXPECT_EQ(static_cast<DWORD>(AM_SAMPLE_TYPECHANGED),
            pPin->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED);

  // The pin offers an allocator of its own, and takes the one it is told to use.
  ComPtr<IMemAllocator> pOwn, pAgain;
  ASSERT_HR(S_OK, pPin->GetAllocator(&pOwn));
  ASSERT_HR(S_OK, pPin->GetAllocator(&pAgain));
  // The allocator is made once and then kept: the second call returns the same object.
  EXPECT_EQ(pOwn.get(), pAgain.get());
  EXPECT_HR(E_POINTER, pPin->NotifyAllocator(nullptr, FALSE));
  ASSERT_HR(S_OK, pPin->NotifyAllocator(pOwn.get(), TRUE));
  EXPECT_TRUE(pPin->IsReadOnly());
  // The filter has to be stopped, and our allocator references dropped, before the last release.
  ASSERT_HR(S_OK, pSink->Stop());
  pOwn.Reset();
  pAgain.Reset();
  EXPECT_EQ(0u, pSink->Release());
}

TEST_F(DshowGraph, StreamTimeNeedsAClockAndJoiningHoldsNoReference) {
  CRefTime rt;
  EXPECT_HR(VFW_E_NO_CLOCK, m_source->StreamTime(rt));
  ComPtr<IReferenceClock> pClock;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IReferenceClock, pClock.out()));
  // The clock is compared with its own starting count, as the platform may hold references to it
  // that the test knows nothing of.
  ULONG cClock = RefCount(pClock.get());
  ASSERT_HR(S_OK, m_source->SetSyncSource(pClock.get()));
  // The filter holds exactly one reference to its clock and gives it back when the clock is set to
  // null.
  EXPECT_EQ(cClock + 1, RefCount(pClock.get()));
  EXPECT_HR(S_OK, m_source->StreamTime(rt));
  ComPtr<IReferenceClock> pGot;
  ASSERT_HR(S_OK, m_source->GetSyncSource(&pGot));
  EXPECT_EQ(pClock.get(), pGot.get());
  pGot.Reset();
  ASSERT_HR(S_OK, m_source->SetSyncSource(nullptr));
  EXPECT_EQ(cClock, RefCount(pClock.get()));
  EXPECT_HR(VFW_E_NO_CLOCK, m_source->StreamTime(rt));

  // The graph's count does not move when a filter joins or leaves it.
  ULONG cGraph = RefCount(m_graph.get());
  CTestSource* pOther = CTestSource::Create();
  ASSERT_HR(S_OK, m_graph->AddFilter(pOther, L"Other"));
  EXPECT_EQ(cGraph, RefCount(m_graph.get()));
  FILTER_INFO info;
  ASSERT_HR(S_OK, pOther->QueryFilterInfo(&info));
  EXPECT_STREQ(L"Other", info.achName);
  // QueryFilterInfo does return the graph with a reference, so the caller has to release it.
  EXPECT_EQ(cGraph + 1, RefCount(m_graph.get()));
  info.pGraph->Release();
  ASSERT_HR(S_OK, m_graph->RemoveFilter(pOther));
  ASSERT_HR(S_OK, pOther->QueryFilterInfo(&info));
  // After leaving the graph the filter reports none, so this time there is nothing to release.
  EXPECT_EQ(nullptr, info.pGraph);
  EXPECT_EQ(0u, pOther->Release());
}

TEST_F(DshowGraph, NotifyEventReachesTheGraph) {
  ComPtr<IMediaEvent> pEvent;
  ASSERT_HR(S_OK, m_graph->QueryInterface(IID_IMediaEvent, pEvent.out()));
  // Codes from EC_USER up belong to applications, so the graph has no handling of its own for this
  // one and passes it on with its parameters.
  const long kCode = EC_USER + 7;
  ASSERT_HR(S_OK, m_source->NotifyEvent(kCode, 11, 22));
  long lCode = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_HR(S_OK, pEvent->GetEvent(&lCode, &p1, &p2, 1000));
  EXPECT_EQ(kCode, lCode);
  EXPECT_EQ(11, p1);
  EXPECT_EQ(22, p2);
  // Each event fetched with GetEvent has to be given back, because some codes carry allocated
  // parameters.
  pEvent->FreeEventParams(lCode, p1, p2);
}

// Connects through the graph's own search, then follows the worker thread through run, pause and
// stop.
TEST_F(DshowGraph, IntelligentConnectToNullRendererThenStreams) {
  ComPtr<IBaseFilter> pRenderer = AddPlatformFilter(CLSID_NullRenderer, L"Renderer");
  ComPtr<IPin> pIn = FirstPin(pRenderer.get(), PINDIR_INPUT);
  ASSERT_HR(S_OK, m_graph->Connect(m_out.get(), pIn.get()));

  ComPtr<IPin> pPeer;
  ASSERT_HR(S_OK, m_out->ConnectedTo(&pPeer));
  // Connect may insert filters between the two pins; the matching peer shows that none was needed.
  EXPECT_EQ(pIn.get(), pPeer.get());
  AM_MEDIA_TYPE mtOurs, mtTheirs;
  ASSERT_HR(S_OK, m_out->ConnectionMediaType(&mtOurs));
  ASSERT_HR(S_OK, pIn->ConnectionMediaType(&mtTheirs));
  EXPECT_TRUE(CMediaType(mtOurs) == m_source->Stream(0)->m_types[0]);
  EXPECT_TRUE(CMediaType(mtOurs) == CMediaType(mtTheirs));
  // The two structures are on the stack and only their contents were allocated, hence
  // FreeMediaType and not DeleteMediaType.
  FreeMediaType(mtOurs);
  FreeMediaType(mtTheirs);
  EXPECT_NE(nullptr, m_source->Stream(0)->Allocator());

  // A connected pin refuses a second connection, from either side.
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_out->Connect(pIn.get(), nullptr));
  CMediaType mt = m_source->Stream(0)->m_types[0];
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_out->ReceiveConnection(pIn.get(), &mt));

  CTestStream* pStream = m_source->Stream(0);
  // Run and Pause may return S_FALSE while the change is still under way, so any success code is
  // accepted.
  ASSERT_SUCCEEDED(m_control->Run());
  EXPECT_TRUE(WaitFor([&] { return pStream->m_cFilled >= 5; }));
  EXPECT_EQ(State_Running, State());
  ASSERT_SUCCEEDED(m_control->Pause());
  EXPECT_EQ(State_Paused, State());
  // The thread outlives the pause and ends only with Stop. One creation and one destruction for
  // the whole sequence show that Run and Pause share it.
  EXPECT_TRUE(pStream->ThreadExists());
  ASSERT_HR(S_OK, m_control->Stop());
  EXPECT_FALSE(pStream->ThreadExists());
  EXPECT_EQ(1, pStream->m_cThreadCreate.load());
  EXPECT_EQ(1, pStream->m_cThreadDestroy.load());
}

TEST_F(DshowGraph, SampleGrabberSeesIncreasingTimes) {
  CGrabberCallback& callback = m_callback;
  BuildGrabberChain();
  ASSERT_SUCCEEDED(m_control->Run());
  ASSERT_TRUE(WaitFor([&] { return callback.Count() >= 10; }));
  // Stopping first ends the stream, so the times and lengths read below belong to the same set of
  // samples.
  ASSERT_HR(S_OK, m_control->Stop());
  std::vector<REFERENCE_TIME> times = callback.Times();
  ASSERT_GE(times.size(), 10u);
  EXPECT_EQ(0, times[0]);
  for (size_t i = 1; i < times.size(); i++) {
    // Equal steps of one frame, and not merely rising times, show that no sample was lost or sent
    // twice.
    EXPECT_EQ(times[i - 1] + m_source->Stream(0)->m_rtFrame, times[i]) << i;
  }
  for (LONG cb : callback.Lengths()) {
    // 64 pixels of 3 bytes make rows of 192 bytes, already a multiple of 4 and so without padding:
    // 9216 bytes for 48 rows.
    EXPECT_EQ(64 * 3 * 48, cb);
  }
  // Stopped means no more samples.
  size_t n = callback.Count();
  // The pause gives a worker that had wrongly survived Stop the time to deliver another sample.
  Sleep(100);
  EXPECT_EQ(n, callback.Count());
}

TEST_F(DshowGraph, RefusedTypesAnswerPublishedCodes) {
  ComPtr<IBaseFilter> pGrabber = AddPlatformFilter(CLSID_SampleGrabber, L"Grabber");
  ComPtr<IPin> pIn = FirstPin(pGrabber.get(), PINDIR_INPUT);

  // A full type that our pin does not offer.
  CMediaType mt32;
  MakeVideoType(&mt32, 64, 48, 32);
  // The refusal has the same code whether the pin is asked directly or through the graph.
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, m_out->Connect(pIn.get(), &mt32));
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, m_graph->ConnectDirect(m_out.get(), pIn.get(), &mt32));

  // A peer that takes only RGB32 refuses all of ours: nothing stays connected.
  ComPtr<ISampleGrabber> pSG;
  ASSERT_HR(S_OK, pGrabber->QueryInterface(IID_ISampleGrabber, pSG.out()));
  // From here on the grabber accepts RGB32 only, while the source still offers just its first
  // type.
  ASSERT_HR(S_OK, pSG->SetMediaType(&mt32));
  // With a null type the pins have to find one themselves, and running out of candidates has a
  // code of its own.
  EXPECT_HR(VFW_E_NO_ACCEPTABLE_TYPES, m_graph->ConnectDirect(m_out.get(), pIn.get(), nullptr));
  ComPtr<IPin> pPeer;
  EXPECT_HR(VFW_E_NOT_CONNECTED, m_out->ConnectedTo(&pPeer));
  EXPECT_EQ(nullptr, pPeer.get());
  EXPECT_HR(VFW_E_NOT_CONNECTED, pIn->ConnectedTo(&pPeer));
  AM_MEDIA_TYPE mt;
  EXPECT_HR(VFW_E_NOT_CONNECTED, m_out->ConnectionMediaType(&mt));

  // A partial type picks our matching type: RGB32 once we offer it second.
  m_source->Stream(0)->m_types.push_back(mt32);
  CMediaType partial(&MEDIATYPE_Video);
  // The partial type names major type and subtype but no format, so it can select among our types
  // but cannot itself describe a connection.
  partial.SetSubtype(&MEDIASUBTYPE_RGB32);
  ASSERT_HR(S_OK, m_graph->ConnectDirect(m_out.get(), pIn.get(), &partial));
  EXPECT_TRUE(m_source->Stream(0)->CurrentType() == mt32);
  EXPECT_HR(S_OK, m_out->QueryAccept(&mt32));
  // The same partial type is no answer to QueryAccept, which wants one of our complete types.
  EXPECT_HR(S_FALSE, m_out->QueryAccept(&partial));
}

TEST_F(DshowGraph, StateAndDirectionRules) {
  // The added filters are held by plain pointers. Each is removed from the graph before its
  // release, so that our reference is the last one.
  CTestSource* pTwo = CTestSource::Create(2);
  ASSERT_HR(S_OK, m_graph->AddFilter(pTwo, L"Two"));
  CTestSink* pSink = CTestSink::Create();
  ASSERT_HR(S_OK, m_graph->AddFilter(pSink, L"Sink"));
  CTestSink* pSink2 = CTestSink::Create();
  ASSERT_HR(S_OK, m_graph->AddFilter(pSink2, L"Sink2"));

  // Output to output.
  EXPECT_HR(VFW_E_INVALID_DIRECTION, m_out->Connect(pTwo->Stream(0), nullptr));

  ASSERT_HR(S_OK, m_graph->ConnectDirect(pTwo->Stream(0), pSink->Pin(), nullptr));
  pTwo->Stream(0)->m_dwSleepMs = 5;
  ASSERT_SUCCEEDED(m_control->Run());
  // Neither of these pins is connected, so it is the running filter alone that refuses, first on
  // the output side and then on the input side.
  EXPECT_HR(VFW_E_NOT_STOPPED, pTwo->Stream(1)->Connect(pSink2->Pin(), nullptr));
  CMediaType mt = pTwo->Stream(1)->m_types[0];
  EXPECT_HR(VFW_E_NOT_STOPPED, pSink2->Pin()->ReceiveConnection(pTwo->Stream(1), &mt));
  EXPECT_HR(VFW_E_NOT_STOPPED, pTwo->Stream(0)->Disconnect());
  // This pin is both connected and running. The existing connection is what gets reported, unlike
  // for the free pin above.
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, pTwo->Stream(0)->Connect(pSink2->Pin(), nullptr));
  ASSERT_HR(S_OK, m_control->Stop());
  EXPECT_HR(S_OK, m_graph->Disconnect(pTwo->Stream(0)));
  // The graph has already disconnected this end. Doing it again is harmless and says S_FALSE.
  EXPECT_HR(S_FALSE, pTwo->Stream(0)->Disconnect());

  ASSERT_HR(S_OK, m_graph->RemoveFilter(pTwo));
  ASSERT_HR(S_OK, m_graph->RemoveFilter(pSink));
  ASSERT_HR(S_OK, m_graph->RemoveFilter(pSink2));
  EXPECT_EQ(0u, pTwo->Release());
  EXPECT_EQ(0u, pSink->Release());
  EXPECT_EQ(0u, pSink2->Release());
}

TEST_F(DshowGraph, NegotiationTriesThePeersTypesFirstThenOurs) {
  CTestSink* pSink = CTestSink::Create();
  ASSERT_HR(S_OK, m_graph->AddFilter(pSink, L"Sink"));
  CTestStream* pStream = m_source->Stream(0);
  CMediaType mt32, mt16;
  MakeVideoType(&mt32, 64, 48, 32);
  MakeVideoType(&mt16, 64, 48, 16);
  // The new type has to be in place before the table below is built: it stores the address of
  // m_types[0], which a growing vector could move.
  pStream->m_types.push_back(mt32);

  // peerTypes is what the sink offers; accept limits the subtype it takes, and GUID_NULL sets no
  // limit. In the last case the sink offers nothing and takes only RGB32, so our first type is
  // refused and our second one wins.
  struct Case {
    std::vector<CMediaType> peerTypes;
    GUID accept;
    CMediaType* pExpected;
  } cases[] = {
      {{mt32}, GUID_NULL, &mt32},                 // the peer's type comes first
      {{mt16}, GUID_NULL, &pStream->m_types[0]},  // we refuse it: ours next
      {{mt16, mt32}, GUID_NULL, &mt32},           // the peer's second type
      {{}, MEDIASUBTYPE_RGB32, &mt32},            // the peer offers none: ours, in order
  };
  for (Case& c : cases) {
    pSink->m_types = c.peerTypes;
    pSink->m_AcceptSubtype = c.accept;
    ASSERT_HR(S_OK, m_graph->ConnectDirect(m_out.get(), pSink->Pin(), nullptr));
    EXPECT_TRUE(pStream->CurrentType() == *c.pExpected);
    EXPECT_TRUE(pSink->Pin()->ConnectionType() == *c.pExpected);
    // Each call breaks one end only. Both have to be free before the next case can connect.
    ASSERT_HR(S_OK, m_graph->Disconnect(m_out.get()));
    ASSERT_HR(S_OK, m_graph->Disconnect(pSink->Pin()));
  }
  ASSERT_HR(S_OK, m_graph->RemoveFilter(pSink));
  EXPECT_EQ(0u, pSink->Release());
}

// The same sink is connected twice, first offering an allocator and then refusing to, and the
// outcome must be the same: both pins share one allocator with the same properties.
TEST_F(DshowGraph, AllocatorIsThePeersOrOurOwn) {
  CTestSink* pSink = CTestSink::Create();
  ASSERT_HR(S_OK, m_graph->AddFilter(pSink, L"Sink"));
  CTestStream* pStream = m_source->Stream(0);
  // The sink asks for 3 buffers of 1000 bytes, aligned to 16, with a prefix of 8.
  pSink->m_Requirements = {3, 1000, 16, 8};
  for (bool bNoAllocator : {false, true}) {
    pSink->m_bNoAllocator = bNoAllocator;
    ASSERT_HR(S_OK, m_graph->ConnectDirect(m_out.get(), pSink->Pin(), nullptr));
    ASSERT_NE(nullptr, pStream->Allocator());
    EXPECT_EQ(pStream->Allocator(), pSink->Pin()->Allocator());
    ALLOCATOR_PROPERTIES props;
    ASSERT_HR(S_OK, pStream->Allocator()->GetProperties(&props));
    // Count and size are raised to what the source needs, 4 buffers of at least 9216 bytes, while
    // alignment and prefix stay as the sink asked.
    EXPECT_EQ(4, props.cBuffers);
    EXPECT_GE(props.cbBuffer, 64 * 3 * 48);
    EXPECT_EQ(16, props.cbAlign);
    EXPECT_EQ(8, props.cbPrefix);
    // Streaming commits it; the samples honour alignment and prefix.
    ASSERT_SUCCEEDED(m_control->Pause());
    IMediaSample* pSample = nullptr;
    // If no buffer were free, AM_GBF_NOWAIT makes the test fail here instead of hanging.
    ASSERT_HR(S_OK, pStream->Allocator()->GetBuffer(&pSample, nullptr, nullptr, AM_GBF_NOWAIT));
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    EXPECT_EQ(0u, reinterpret_cast<UINT_PTR>(p) % 16);
    p[-8] = 0;  // the prefix is ours to write
    // The sample goes back before Stop, since an allocator with buffers out refuses new properties
    // and the sink is connected again in the next round.
    pSample->Release();
    ASSERT_HR(S_OK, m_control->Stop());
    ASSERT_HR(S_OK, m_graph->Disconnect(m_out.get()));
    ASSERT_HR(S_OK, m_graph->Disconnect(pSink->Pin()));
    EXPECT_EQ(nullptr, pStream->Allocator());
  }
  ASSERT_HR(S_OK, m_graph->RemoveFilter(pSink));
  EXPECT_EQ(0u, pSink->Release());
}

TEST_F(DshowGraph, StreamEndsAfterTheLastFrame) {
  CTestSink* pSink = CTestSink::Create();
  ASSERT_HR(S_OK, m_graph->AddFilter(pSink, L"Sink"));
  ASSERT_HR(S_OK, m_graph->ConnectDirect(m_out.get(), pSink->Pin(), nullptr));
  m_source->Stream(0)->m_lEndAfter = 5;
  ASSERT_SUCCEEDED(m_control->Run());
  // The end of the stream follows the last sample, so once it has arrived the number of samples is
  // final.
  EXPECT_TRUE(WaitFor([&] { return pSink->m_cEndOfStream >= 1; }));
  ASSERT_HR(S_OK, m_control->Stop());
  EXPECT_EQ(5, pSink->m_cReceived.load());
  EXPECT_EQ(1, pSink->m_cEndOfStream.load());
  {
    // The block lets go of the lock before the release below destroys the sink that contains it.
    CAutoLock lock(&pSink->m_csTimes);
    ASSERT_EQ(5u, pSink->m_times.size());
    for (size_t i = 0; i < 5; i++)
      EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * 100000, pSink->m_times[i]);
  }
  ASSERT_HR(S_OK, m_graph->RemoveFilter(pSink));
  EXPECT_EQ(0u, pSink->Release());
}

TEST_F(DshowGraph, FailingThreadStartFailsThePause) {
  ComPtr<IBaseFilter> pRenderer = AddPlatformFilter(CLSID_NullRenderer, L"Renderer");
  ComPtr<IPin> pIn = FirstPin(pRenderer.get(), PINDIR_INPUT);
  ASSERT_HR(S_OK, m_graph->Connect(m_out.get(), pIn.get()));
  CTestStream* pStream = m_source->Stream(0);
  // This makes the stream's own thread start-up fail with a code that can be recognised again.
  pStream->m_hrThreadCreate = E_ACCESSDENIED;
  // Pause is called on the filter itself, so the code checked is the filter's and not the graph's
  // reading of it.
  EXPECT_HR(E_ACCESSDENIED, m_source->Pause());
  EXPECT_EQ(1, pStream->m_cThreadCreate.load());
  // The clean-up runs after a failed start too, exactly once, and the thread is gone by the time
  // Pause returns.
  EXPECT_EQ(1, pStream->m_cThreadDestroy.load());
  EXPECT_FALSE(pStream->ThreadExists());
  EXPECT_EQ(1u, corva_test::ModuleThreadCount());
  pStream->m_hrThreadCreate = S_OK;
  // The failure leaves no trace: once the cause is removed the same stream starts normally.
  EXPECT_SUCCEEDED(m_control->Pause());
  EXPECT_TRUE(pStream->ThreadExists());
}

// A peer that breaks the stream (refuses samples, or goes away) never brings us down, and
// the filter still stops cleanly.
TEST_F(DshowGraph, PeerFailingMidStreamIsSurvived) {
  CTestSink* pSink = CTestSink::Create();
  ASSERT_HR(S_OK, m_graph->AddFilter(pSink, L"Sink"));
  CTestStream* pStream = m_source->Stream(0);
  pStream->m_dwSleepMs = 2;
  // In mode 0 the sink stays connected but refuses samples; in mode 1 its pin drops the connection
  // without telling the source.
  for (int mode = 0; mode < 2; mode++) {
    // The second round starts from a clean sink, or the count left from the first would end the
    // wait at once.
    pSink->m_cReceived = 0;
    pSink->m_hrReceive = S_OK;
    ASSERT_HR(S_OK, m_graph->ConnectDirect(m_out.get(), pSink->Pin(), nullptr));
    ASSERT_SUCCEEDED(m_control->Run());
    ASSERT_TRUE(WaitFor([&] { return pSink->m_cReceived >= 3; }));
    if (mode == 0) {
      pSink->m_hrReceive = VFW_E_INVALIDMEDIATYPE;
    } else {
      pSink->Pin()->DropConnection();
    }
    // The worker stops delivering and waits for the next command.
    LONG cReceived = pSink->m_cReceived;
    Sleep(50);
    // One more sample may have been on its way when the count was read; further ones would mean
    // that the worker goes on.
    EXPECT_LE(pSink->m_cReceived, cReceived + 1);
    EXPECT_TRUE(pStream->ThreadExists());
    EXPECT_HR(S_OK, m_control->Stop());
    EXPECT_FALSE(pStream->ThreadExists());
    // The source's end still counts as connected in both modes, even where the sink has already
    // let go.
    EXPECT_HR(S_OK, m_graph->Disconnect(m_out.get()));
    // The result is not checked, because in mode 1 this pin has no connection left.
    m_graph->Disconnect(pSink->Pin());
  }
  ASSERT_HR(S_OK, m_graph->RemoveFilter(pSink));
  EXPECT_EQ(0u, pSink->Release());
}

TEST_F(DshowGraph, PlatformPeerDisconnectedWhileRunning) {
  ComPtr<IBaseFilter> pRenderer = AddPlatformFilter(CLSID_NullRenderer, L"Renderer");
  ComPtr<IPin> pIn = FirstPin(pRenderer.get(), PINDIR_INPUT);
  ASSERT_HR(S_OK, m_graph->Connect(m_out.get(), pIn.get()));
  ASSERT_SUCCEEDED(m_control->Run());
  // Three filled samples show that the worker is really streaming when the connection is cut.
  ASSERT_TRUE(WaitFor([&] { return m_source->Stream(0)->m_cFilled >= 3; }));
  pIn->Disconnect();  // whatever the renderer answers, we must survive it
  Sleep(50);
  // Stop has to succeed and end the worker even though its peer went away, or was asked to, in the
  // middle of the stream.
  EXPECT_HR(S_OK, m_control->Stop());
  EXPECT_FALSE(m_source->Stream(0)->ThreadExists());
}

TEST_F(DshowGraph, HundredRunsLeaveNothingBehind) {
  CGrabberCallback& callback = m_callback;
  BuildGrabberChain();
  CTestStream* pStream = m_source->Stream(0);
  auto cycle = [&] {
    // The callback never clears its records, so each run waits for the count to rise above where
    // it started.
    size_t n = callback.Count();
    ASSERT_SUCCEEDED(m_control->Run());
    ASSERT_TRUE(WaitFor([&] { return callback.Count() > n; }));
    ASSERT_HR(S_OK, m_control->Stop());
  };
  // The first run lets the platform create what it keeps (clock and worker threads).
  cycle();
  cycle();
  // The baselines are taken after the warm-up runs, so what the platform creates once and keeps
  // does not look like a leak.
  ULONG cRef = RefCount(m_source);
  DWORD cHandles = corva_test::ProcessHandleCount();
  DWORD cThreads = corva_test::ProcessThreadCount();
  for (int i = 0; i < 100; i++) {
    cycle();
    // A fatal assertion inside the lambda leaves only the lambda, so the loop has to stop by
    // itself.
    if (HasFatalFailure()) return;
  }
  // Two warm-up runs and 100 counted ones make 102, each with one thread created and one
  // destroyed.
  EXPECT_EQ(102, pStream->m_cThreadCreate.load());
  EXPECT_EQ(102, pStream->m_cThreadDestroy.load());
  EXPECT_FALSE(pStream->ThreadExists());
  EXPECT_EQ(cRef, RefCount(m_source));
  EXPECT_EQ(1u, corva_test::ModuleThreadCount());  // the main thread only
  // The platform may start a service thread of its own once (its clock's, for one); a leak
  // would grow with the number of runs.
  EXPECT_LE(corva_test::SettledThreadCount(cThreads), cThreads + 2);
  // Handles must match exactly: a single one lost per run would already show as 100 here.
  EXPECT_EQ(cHandles, corva_test::ProcessHandleCount());
}

}  // namespace
