// What the filter and its pin answer as a capture device: interface lists, reference
// counts, the pin category, dropped frames, buffer negotiation, compression info.

#include "filter/frame_queue.h"
#include "tests/filter/test_util.h"
#include "tests/support/com_ptr.h"
#include "tests/support/pin_access.h"

#include <vector>

namespace {

// Exercises a capture filter and its output pin through their COM interfaces and compares the
// answers with fixed results, pointers and counts. Interface tables drive the first two tests and
// a parameter table the property set test; the rest are single scenarios. Most tests start from
// LoadedFilter, whose pin already exists, while two build the filter by hand to see it before Load
// makes the pin. Filter and pin share one reference count, so a count read on the filter also
// tells of pointers taken on the pin. The counter and buffer tests reach private pin members
// through Inside.
struct Iface {
  const char* name;
  const IID* iid;
};
std::ostream& operator<<(std::ostream& os, const Iface& i) { return os << i.name; }
// Stringizing and token pasting keep name and identifier in step: IFACE(IPin) becomes {"IPin",
// &IID_IPin}, and the name is what a failed check prints.
#define IFACE(x) \
  Iface { #x, &IID_##x }

const std::vector<Iface> kFilterHas = {IFACE(IUnknown),
                                       IFACE(IBaseFilter),
                                       IFACE(IMediaFilter),
                                       IFACE(IPersist),
                                       IFACE(IAMovieSetup),
                                       IFACE(IAMVfwCaptureDialogs),
                                       IFACE(IPersistPropertyBag),
                                       IFACE(IPersistStream)};
// Four of these are answered by the pin instead, as kPinHas shows; a caller has to go to the pin
// for them.
const std::vector<Iface> kFilterLacks = {IFACE(IAMStreamConfig), IFACE(IPin),
                                         IFACE(IKsPropertySet),  IFACE(IAMDroppedFrames),
                                         IFACE(IMediaSeeking),   IFACE(IQualityControl)};
const std::vector<Iface> kPinHas = {IFACE(IUnknown),         IFACE(IPin),
                                    IFACE(IQualityControl),  IFACE(IAMStreamControl),
                                    IFACE(IAMStreamConfig),  IFACE(IAMVideoCompression),
                                    IFACE(IAMDroppedFrames), IFACE(IAMBufferNegotiation),
                                    IFACE(IKsPropertySet)};
// The filter does answer IBaseFilter, IPersistStream and IAMVfwCaptureDialogs, so these entries
// show that the pin does not pass an unknown query on to its filter.
const std::vector<Iface> kPinLacks = {IFACE(IBaseFilter), IFACE(IMediaSeeking), IFACE(IMemInputPin),
                                      IFACE(IPersistStream), IFACE(IAMVfwCaptureDialogs)};

TEST(Conformance, FilterInterfaces) {
  LoadedFilter f;
  for (const Iface& i : kFilterHas) {
    IUnknown* p = nullptr;
    // COM interfaces begin with the methods of IUnknown, so one pointer type can receive and
    // release whichever interface was asked for.
    EXPECT_HR(S_OK, f.base()->QueryInterface(*i.iid, reinterpret_cast<void**>(&p))) << i;
    if (p) p->Release();
  }
  for (const Iface& i : kFilterLacks) {
    // Starts as a non-null dummy, so the null check below passes only if the failed query itself
    // cleared the pointer.
    IUnknown* p = reinterpret_cast<IUnknown*>(1);
    EXPECT_HR(E_NOINTERFACE, f.base()->QueryInterface(*i.iid, reinterpret_cast<void**>(&p))) << i;
    EXPECT_EQ(nullptr, p) << i;
  }
  EXPECT_HR(E_POINTER, f.base()->QueryInterface(IID_IBaseFilter, nullptr));
  // Zero is reached only if the successful queries above were balanced by their releases.
  EXPECT_EQ(0u, f.Release());
}

// The pin adds and releases on the filter's count. A pointer to the pin therefore keeps the whole
// filter alive, and the counts here are read on the filter although the query went to the pin.
TEST(Conformance, PinInterfacesShareTheFilterIdentity) {
  LoadedFilter f;
  IPin* pin = f.pin();
  for (const Iface& i : kPinHas) {
    IUnknown* p = nullptr;
    EXPECT_HR(S_OK, pin->QueryInterface(*i.iid, reinterpret_cast<void**>(&p))) << i;
    // EXPECT_HR does not end the test, so a failed query must be skipped before its pointer is
    // used.
    if (!p) continue;
    EXPECT_EQ(2u, RefCount(f.base())) << i;  // ours plus the one just taken
    IUnknown* back = nullptr;
    // Going from the interface back to IPin must give the very pointer the loop started with,
    // which shows that the interface belongs to the same pin object.
    p->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back));
    EXPECT_EQ(static_cast<IUnknown*>(pin), back) << i;
    back->Release();
    p->Release();
  }
  for (const Iface& i : kPinLacks) {
    IUnknown* p = nullptr;
    EXPECT_HR(E_NOINTERFACE, pin->QueryInterface(*i.iid, reinterpret_cast<void**>(&p))) << i;
  }
  EXPECT_EQ(1u, RefCount(f.base()));
  EXPECT_EQ(0u, f.Release());
}

// LoadedFilter would already have a pin, so the filter is created directly here. Load is what
// brings the pin count from 0 to 1.
TEST(Conformance, PinsBeforeAndAfterLoad) {
  HRESULT hr = S_OK;
  auto* filter = static_cast<CCorvaCap*>(CCorvaCap::CreateInstance(nullptr, &hr));
  ASSERT_NE(nullptr, filter);
  // A new object starts with a count of 0. This reference keeps it alive through the queries and
  // is given back by the last line, which must return 0.
  filter->NonDelegatingAddRef();
  EXPECT_EQ(0, filter->GetPinCount());
  EXPECT_EQ(nullptr, filter->GetPin(0));
  IEnumPins* e = nullptr;
  ASSERT_HR(S_OK, filter->EnumPins(&e));
  IPin* pin = nullptr;
  EXPECT_HR(S_FALSE, e->Next(1, &pin, nullptr));
  e->Release();
  EXPECT_HR(VFW_E_NOT_FOUND, filter->FindPin(L"Capture", &pin));

  IPersistPropertyBag* bag = nullptr;
  ASSERT_HR(S_OK, filter->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag)));
  // Neither a property bag nor an error log is needed. Load works once; a second Load and a later
  // InitNew are refused, and the pin count below is still 1.
  EXPECT_HR(S_OK, bag->Load(nullptr, nullptr));
  EXPECT_HR(E_UNEXPECTED, bag->Load(nullptr, nullptr));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), bag->InitNew());
  bag->Release();
  EXPECT_EQ(1, filter->GetPinCount());
  EXPECT_EQ(nullptr, filter->GetPin(1));

  ASSERT_HR(S_OK, filter->EnumPins(&e));
  ASSERT_HR(S_OK, e->Next(1, &pin, nullptr));
  // The cast selects the IPin part of the pin object, so that the addresses compared belong to the
  // same interface.
  EXPECT_EQ(static_cast<IPin*>(filter->Pin()), pin);
  EXPECT_EQ(3u, RefCount(static_cast<IBaseFilter*>(filter)));  // ours, the enumerator's, the pin's
  pin->Release();
  e->Release();

  ASSERT_HR(S_OK, filter->FindPin(L"Capture", &pin));
  EXPECT_EQ(2u, RefCount(static_cast<IBaseFilter*>(filter)));
  PIN_INFO info = {};
  ASSERT_HR(S_OK, pin->QueryPinInfo(&info));
  EXPECT_STREQ(L"Capture", info.achName);
  EXPECT_EQ(PINDIR_OUTPUT, info.dir);
  EXPECT_EQ(static_cast<IBaseFilter*>(filter), info.pFilter);
  EXPECT_EQ(3u, RefCount(static_cast<IBaseFilter*>(filter)));
  // QueryPinInfo hands out the filter with a reference of its own, the third one counted above,
  // and the caller has to release it.
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_HR(S_OK, pin->QueryId(&id));
  EXPECT_STREQ(L"Capture", id);
  // QueryId returns a string from the COM task allocator that the caller owns.
  CoTaskMemFree(id);
  pin->Release();
  EXPECT_EQ(0u, filter->NonDelegatingRelease());
}

// InitNew succeeds but leaves the filter without a pin, so the calls below meet the state in which
// there is no stream to act on.
TEST(Conformance, InitNewBeforeLoadCreatesNoPin) {
  HRESULT hr = S_OK;
  auto* filter = static_cast<CCorvaCap*>(CCorvaCap::CreateInstance(nullptr, &hr));
  filter->NonDelegatingAddRef();
  IPersistPropertyBag* bag = nullptr;
  filter->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag));
  EXPECT_HR(S_OK, bag->InitNew());
  EXPECT_EQ(0, filter->GetPinCount());
  EXPECT_HR(E_NOTIMPL, bag->Save(nullptr, FALSE, FALSE));
  CLSID clsid = {};
  EXPECT_HR(S_OK, bag->GetClassID(&clsid));
  EXPECT_TRUE(clsid == CLSID_CorvaCap);
  EXPECT_HR(E_POINTER, bag->GetClassID(nullptr));
  bag->Release();
  // Without a pin the state changes have nothing to drive.
  EXPECT_HR(S_OK, filter->Pause());
  EXPECT_HR(S_OK, filter->Run(0));
  EXPECT_HR(S_OK, filter->Stop());
  IAMVfwCaptureDialogs* dialogs = nullptr;
  filter->QueryInterface(IID_IAMVfwCaptureDialogs, reinterpret_cast<void**>(&dialogs));
  // Without a pin both calls answer E_UNEXPECTED, whatever the dialog number; the same
  // HasDialog(1) on a loaded filter gives E_INVALIDARG.
  EXPECT_HR(E_UNEXPECTED, dialogs->HasDialog(1));
  EXPECT_HR(E_UNEXPECTED, dialogs->ShowDialog(1, nullptr));
  dialogs->Release();
  EXPECT_EQ(0u, filter->NonDelegatingRelease());
}

TEST(Conformance, NullOutPointers) {
  LoadedFilter f;
  CVidStream* pin = f.pin();
  EXPECT_HR(E_POINTER, f.base()->GetState(0, nullptr));
  EXPECT_HR(E_POINTER, f.base()->GetClassID(nullptr));
  EXPECT_HR(E_POINTER, f.base()->EnumPins(nullptr));
  EXPECT_HR(E_POINTER, pin->GetNumDropped(nullptr));
  EXPECT_HR(E_POINTER, pin->GetNumNotDropped(nullptr));
  EXPECT_HR(E_POINTER, pin->GetAverageFrameSize(nullptr));
  EXPECT_HR(E_POINTER, pin->SuggestAllocatorProperties(nullptr));
  EXPECT_HR(E_POINTER, pin->GetFormat(nullptr));
  EXPECT_HR(E_POINTER, pin->SetFormat(nullptr));
  int n = 0;
  // One pointer is null at a time, so each of the two checks has to exist on its own.
  EXPECT_HR(E_POINTER, pin->GetNumberOfCapabilities(nullptr, &n));
  EXPECT_HR(E_POINTER, pin->GetNumberOfCapabilities(&n, nullptr));
  EXPECT_HR(E_POINTER, pin->ConnectionMediaType(nullptr));
  EXPECT_HR(E_POINTER, pin->QueryId(nullptr));
}

// IKsPropertySet::Get: the set is tested first, then the id, then the pointers.
struct KsCase {
  const char* name;
  const GUID* set;
  DWORD id;
  // False passes a null data pointer; cb is still passed as it stands in the table.
  bool buffer;
  DWORD cb;
  bool sizeOut;
  HRESULT hr;
  DWORD returned;  // what the size pointer holds afterwards (0: untouched)
};
std::ostream& operator<<(std::ostream& os, const KsCase& c) { return os << c.name; }
class KsGet : public testing::TestWithParam<KsCase> {};

TEST_P(KsGet, Answers) {
  const KsCase& c = GetParam();
  LoadedFilter f;
  GUID category = GUID_NULL;
  DWORD returned = 0;
  const HRESULT hr = f.pin()->Get(*c.set, c.id, nullptr, 0, c.buffer ? &category : nullptr, c.cb,
                                  c.sizeOut ? &returned : nullptr);
  EXPECT_HR(c.hr, hr);
  EXPECT_EQ(c.returned, returned);
  // The category may be written only on success with a buffer. A size query succeeds too, yet must
  // leave the GUID as it was.
  EXPECT_EQ(hr == S_OK && c.buffer, category == PIN_CATEGORY_CAPTURE);
}

// SmallBuffer offers 8 bytes for a 16-byte GUID: the call fails but still reports 16, so the
// caller can try again. OtherSet has a wrong id as well, and its result shows that the set is
// judged first.
INSTANTIATE_TEST_SUITE_P(
    Table, KsGet,
    testing::Values(
        KsCase{"Category", &AMPROPSETID_Pin, 0, true, 16, true, S_OK, 16},
        KsCase{"SizeQuery", &AMPROPSETID_Pin, 0, false, 0, true, S_OK, 16},
        KsCase{"SmallBuffer", &AMPROPSETID_Pin, 0, true, 8, true, E_UNEXPECTED, 16},
        KsCase{"NoPointers", &AMPROPSETID_Pin, 0, false, 0, false, E_POINTER, 0},
        KsCase{"OtherId", &AMPROPSETID_Pin, 1, true, 16, true, E_PROP_ID_UNSUPPORTED, 0},
        KsCase{"OtherSet", &PIN_CATEGORY_CAPTURE, 1, true, 16, true, E_PROP_SET_UNSUPPORTED, 0}),
    [](const testing::TestParamInfo<KsCase>& info) { return std::string(info.param.name); });

TEST(PinInterfaces, KsQuerySupportedAndSet) {
  LoadedFilter f;
  DWORD support = 0;
  EXPECT_HR(S_OK, f.pin()->QuerySupported(AMPROPSETID_Pin, 0, &support));
  EXPECT_EQ(1u, support);
  // The support pointer is optional: with null the call just tells whether the property is known.
  EXPECT_HR(S_OK, f.pin()->QuerySupported(AMPROPSETID_Pin, 0, nullptr));
  EXPECT_HR(E_PROP_ID_UNSUPPORTED, f.pin()->QuerySupported(AMPROPSETID_Pin, 1, &support));
  EXPECT_HR(E_PROP_SET_UNSUPPORTED, f.pin()->QuerySupported(GUID_NULL, 0, &support));
  GUID g = PIN_CATEGORY_CAPTURE;
  EXPECT_HR(E_NOTIMPL, f.pin()->Set(AMPROPSETID_Pin, 0, nullptr, 0, &g, sizeof(g)));
}

TEST(PinInterfaces, CountersBeforeStreaming) {
  LoadedFilter f;
  // Starting at -1 shows that the first call really writes its 0. With no frames counted the
  // average is 0 too.
  LONG n = -1;
  EXPECT_HR(S_OK, f.pin()->GetNumDropped(&n));
  EXPECT_EQ(0, n);
  EXPECT_HR(S_OK, f.pin()->GetNumNotDropped(&n));
  EXPECT_EQ(0, n);
  EXPECT_HR(S_OK, f.pin()->GetAverageFrameSize(&n));
  EXPECT_EQ(0, n);
  EXPECT_HR(E_NOTIMPL, f.pin()->GetDroppedInfo(4, &n, &n));
}

// The counters are the frame queue's while it exists, and stay after it has gone.
TEST(PinInterfaces, CountersFollowTheQueue) {
  LoadedFilter f;
  f.pin()->NotifyFilterState(State_Paused);
  f.pin()->SetStreaming(TRUE);
  {
    // The queue pointer is changed under the source lock, and the braces release it before frames
    // are added. The test then plays the worker's part itself.
    CAutoLock lock(&f.pin()->SourceLock());
    Inside(f.pin()).m_pQueue = new CFrameQueue(1000, 1000, f.pin(), 2);
  }
  std::vector<BYTE> data(1000, 0x11);
  PlatformSample sample(1000);
  // The sum is 1502, and 1502 / 3 = 500.67 is reported as 500, so the average is cut, not rounded.
  const DWORD sizes[] = {500, 500, 502};
  for (DWORD i = 0; i < 3; ++i) {
    VIDEOHDR hdr = {};
    hdr.lpData = data.data();
    hdr.dwBytesUsed = sizes[i];
    hdr.dwTimeCaptured = i;
    // Each frame is taken out before the next goes in, so none is dropped and three count as
    // delivered.
    EXPECT_HR(S_OK, f.pin()->AddFrame(&hdr));
    EXPECT_HR(S_OK, Inside(f.pin()).m_pQueue->GetFrame(sample.get()));
    // What the worker does once downstream took the sample.
    Inside(f.pin()).m_pQueue->CountDelivered(sample.get()->GetActualDataLength());
  }
  LONG n = -1;
  EXPECT_HR(S_OK, f.pin()->GetAverageFrameSize(&n));
  EXPECT_EQ(500, n);
  EXPECT_HR(S_OK, f.pin()->GetNumNotDropped(&n));
  EXPECT_EQ(3, n);

  // The pin's thread end takes the queue away; the counts stay readable.
  f.pin()->SetStreaming(FALSE);
  f.pin()->NotifyFilterState(State_Stopped);
  EXPECT_HR(S_OK, f.pin()->OnThreadDestroy());
  EXPECT_EQ(nullptr, Inside(f.pin()).m_pQueue);
  VIDEOHDR late = {};
  // With the queue gone the frame is turned away with S_FALSE, and the counts read next have not
  // moved.
  EXPECT_HR(S_FALSE, f.pin()->AddFrame(&late));
  EXPECT_HR(S_OK, f.pin()->GetNumNotDropped(&n));
  EXPECT_EQ(3, n);
  EXPECT_HR(S_OK, f.pin()->GetAverageFrameSize(&n));
  EXPECT_EQ(500, n);
}

TEST(PinInterfaces, BufferNegotiationUnconnected) {
  LoadedFilter f;
  ALLOCATOR_PROPERTIES props = {};
  EXPECT_HR(E_UNEXPECTED, f.pin()->GetAllocatorProperties(&props));
  const ALLOCATOR_PROPERTIES suggestion = {4, -1, -1, -1};
  EXPECT_HR(S_OK, f.pin()->SuggestAllocatorProperties(&suggestion));
  // The suggestion is stored as given, negative fields included; they are sorted out later, when
  // the buffer size is decided.
  EXPECT_EQ(4, Inside(f.pin()).m_SuggestedProps.cBuffers);
  EXPECT_EQ(-1, Inside(f.pin()).m_SuggestedProps.cbBuffer);
}

TEST(PinInterfaces, CompressionInfoOfTheDefaultSource) {
  LoadedFilter f;
  ASSERT_NE(nullptr, f.pin()->ShownSource()) << "the pin starts with a frame source";
  int cbVersion = 0, cbDescription = 0;
  // Null buffers with size pointers ask for the needed sizes in bytes, terminator included: 26
  // bytes are 13 WCHARs, that is 12 characters and the zero.
  EXPECT_HR(S_OK, f.pin()->GetInfo(nullptr, &cbVersion, nullptr, &cbDescription, nullptr, nullptr,
                                   nullptr, nullptr));
  EXPECT_EQ(26, cbVersion);
  EXPECT_EQ(2 * (static_cast<int>(wcslen(L"Corvane虚拟摄像头")) + 1), cbDescription);

  WCHAR version[5] = {L'x', L'x', L'x', L'x', L'x'};
  // 10 bytes hold 5 WCHARs, so the version is cut to four characters and a terminator, while cb
  // comes back as the full 26. The x filling would expose a missing terminator.
  int cb = 10;
  LONG caps = -1, keys = -1, pframes = -1;
  double quality = -1;
  EXPECT_HR(S_OK,
            f.pin()->GetInfo(version, &cb, nullptr, nullptr, &keys, &pframes, &quality, &caps));
  EXPECT_STREQ(L"Vers", version);
  EXPECT_EQ(26, cb);
  EXPECT_EQ(0, caps);
  EXPECT_EQ(0, keys);
  EXPECT_EQ(0, pframes);
  EXPECT_EQ(0.0, quality);
  EXPECT_HR(E_NOTIMPL, f.pin()->put_Quality(0.5));
  EXPECT_HR(E_NOTIMPL, f.pin()->get_KeyFrameRate(&keys));
  EXPECT_HR(E_NOTIMPL, f.pin()->OverrideFrameSize(1, 2));
}

TEST(PinInterfaces, DialogsOfANonCameraSource) {
  LoadedFilter f;
  IAMVfwCaptureDialogs* d = nullptr;
  ASSERT_HR(S_OK, f.base()->QueryInterface(IID_IAMVfwCaptureDialogs, reinterpret_cast<void**>(&d)));
  EXPECT_HR(E_INVALIDARG, d->HasDialog(1));
  EXPECT_HR(E_NOTIMPL, d->SendDriverMessage(1, 0, 0, 0));
  if (f.pin()->ShownSource()) {
    // Dialog 2 is one the interface defines but this source cannot show, hence E_FAIL; 7 is not a
    // dialog at all, hence E_INVALIDARG.
    EXPECT_HR(E_FAIL, d->ShowDialog(2, nullptr));
    EXPECT_HR(E_INVALIDARG, d->ShowDialog(7, nullptr));
  }
  d->Release();
}

}  // namespace
