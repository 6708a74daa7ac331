// CMemAllocator and CMediaSample: properties, commit and decommit, waiting for a buffer,
// and the sample's properties.
#include "dshow/streams.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/com_ptr.h"
#include "tests/support/hresult.h"

using corva_test::ComPtr;

namespace {

// The reference taken by the query is the only one on the new allocator, and the ComPtr owns it.
// The count checked at the end of the first test relies on that.
ComPtr<IMemAllocator> NewAllocator() {
  HRESULT hr = S_OK;
  CUnknown* p = CMemAllocator::CreateInstance(nullptr, &hr);
  ComPtr<IMemAllocator> pAlloc;
  EXPECT_HR(S_OK, p->NonDelegatingQueryInterface(IID_IMemAllocator, pAlloc.out()));
  return pAlloc;
}

TEST(DshowAllocator, PropertiesCommitAndBuffers) {
  ComPtr<IMemAllocator> pAlloc = NewAllocator();
  IMediaSample* pSample = nullptr;
  // A fresh allocator has neither sizes nor memory: GetBuffer fails at once instead of waiting,
  // and Commit has nothing to allocate by.
  EXPECT_HR(VFW_E_NOT_COMMITTED, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
  EXPECT_HR(VFW_E_SIZENOTSET, pAlloc->Commit());

  // The fields are buffer count, buffer size, alignment and prefix. An alignment of 3 is no power
  // of two and is refused; 64 is accepted below.
  ALLOCATOR_PROPERTIES req = {2, 1000, 3, 0}, actual = {};
  EXPECT_HR(VFW_E_BADALIGN, pAlloc->SetProperties(&req, &actual));
  req.cbAlign = 64;
  req.cbPrefix = 10;
  ASSERT_HR(S_OK, pAlloc->SetProperties(&req, &actual));
  EXPECT_EQ(2, actual.cBuffers);
  // 1000 bytes become 16 * 64 = 1024, and the 10 prefix bytes are not part of that figure.
  EXPECT_EQ(1024, actual.cbBuffer);  // rounded up to the alignment
  EXPECT_EQ(64, actual.cbAlign);
  EXPECT_EQ(10, actual.cbPrefix);
  EXPECT_HR(E_POINTER, pAlloc->SetProperties(&req, nullptr));

  ASSERT_HR(S_OK, pAlloc->Commit());
  EXPECT_HR(VFW_E_ALREADY_COMMITTED, pAlloc->SetProperties(&req, &actual));
  IMediaSample *a = nullptr, *b = nullptr;
  ASSERT_HR(S_OK, pAlloc->GetBuffer(&a, nullptr, nullptr, 0));
  ASSERT_HR(S_OK, pAlloc->GetBuffer(&b, nullptr, nullptr, 0));
  // Both buffers are out, so a plain GetBuffer would block this only thread for good;
  // AM_GBF_NOWAIT turns the wait into an error.
  EXPECT_HR(VFW_E_TIMEOUT, pAlloc->GetBuffer(&pSample, nullptr, nullptr, AM_GBF_NOWAIT));
  BYTE *pa = nullptr, *pb = nullptr;
  a->GetPointer(&pa);
  b->GetPointer(&pb);
  EXPECT_EQ(0u, reinterpret_cast<UINT_PTR>(pa) % 64);
  EXPECT_EQ(0u, reinterpret_cast<UINT_PTR>(pb) % 64);
  // The buffers may come in either order, hence the two-way difference. Each needs its 1024 bytes
  // plus the 10 of prefix, so the pointers lie at least 1034 bytes apart.
  EXPECT_GE(pa > pb ? pa - pb : pb - pa, 1024 + 10);
  EXPECT_EQ(1024, a->GetSize());
  EXPECT_EQ(1024, a->GetActualDataLength());

  // Decommitted with samples out: they stay usable and come back later.
  ASSERT_HR(S_OK, pAlloc->Decommit());
  EXPECT_HR(VFW_E_NOT_COMMITTED, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
  // New sizes would mean new memory, which is refused while samples still point into the old. Once
  // a and b are released the same call succeeds.
  EXPECT_HR(VFW_E_BUFFERS_OUTSTANDING, pAlloc->SetProperties(&req, &actual));
  pa[0] = 1;
  EXPECT_EQ(0u, a->Release());
  EXPECT_EQ(0u, b->Release());
  ASSERT_HR(S_OK, pAlloc->SetProperties(&req, &actual));
  ASSERT_HR(S_OK, pAlloc->Commit());
  ASSERT_HR(S_OK, pAlloc->GetBuffer(&a, nullptr, nullptr, 0));
  // The allocator outlives the samples it handed out.
  EXPECT_EQ(1u, pAlloc.Reset());  // the sample out keeps the last reference
  // This release ends the sample's use and with it the last reference to the allocator.
  EXPECT_EQ(0u, a->Release());
}

// The pool has a single buffer and the test holds it, so the thread's GetBuffer has to block. The
// first round frees it by releasing the buffer, the second by decommitting while the buffer is
// still out.
TEST(DshowAllocator, GetBufferWaitsForAReleaseOrADecommit) {
  ComPtr<IMemAllocator> pAlloc = NewAllocator();
  ALLOCATOR_PROPERTIES req = {1, 100, 1, 0}, actual;
  ASSERT_HR(S_OK, pAlloc->SetProperties(&req, &actual));
  ASSERT_HR(S_OK, pAlloc->Commit());
  IMediaSample* pHeld = nullptr;
  ASSERT_HR(S_OK, pAlloc->GetBuffer(&pHeld, nullptr, nullptr, 0));

  struct Waiter {
    IMemAllocator* pAlloc;
    // E_PENDING stands for "still inside GetBuffer"; Proc overwrites it only after the call has
    // returned.
    std::atomic<HRESULT> hr{E_PENDING};
    static DWORD WINAPI Proc(LPVOID pv) {
      Waiter* w = static_cast<Waiter*>(pv);
      IMediaSample* p = nullptr;
      HRESULT hr = w->pAlloc->GetBuffer(&p, nullptr, nullptr, 0);
      // The buffer goes back before the result is stored, so the main thread can take it again for
      // the next round.
      if (p != nullptr) p->Release();
      w->hr = hr;
      return 0;
    }
  };
  for (bool bDecommit : {false, true}) {
    Waiter w{pAlloc.get()};
    HANDLE h = CreateThread(nullptr, 0, &Waiter::Proc, &w, 0, nullptr);
    Sleep(50);
    EXPECT_EQ(E_PENDING, w.hr.load());
    if (bDecommit) {
      pAlloc->Decommit();
    } else {
      pHeld->Release();  // the waiter gets this one
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 10000));
    CloseHandle(h);
    EXPECT_HR(bDecommit ? VFW_E_NOT_COMMITTED : S_OK, w.hr.load());
    if (!bDecommit) {
      // The only buffer must be held again, or the waiter of the second round would get it instead
      // of blocking.
      ASSERT_HR(S_OK, pAlloc->GetBuffer(&pHeld, nullptr, nullptr, 0));
    }
  }
  pHeld->Release();
}

TEST(DshowSample, TimesFlagsAndProperties) {
  HRESULT hr = S_OK;
  BYTE buffer[64];
  // The sample lives on the stack and has no allocator, so its lifetime is the scope's and not its
  // reference count's.
  CMediaSample sample(L"Test", nullptr, &hr, buffer, sizeof(buffer));
  IMediaSample* p = &sample;
  REFERENCE_TIME t0 = 0, t1 = 0;
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, p->GetTime(&t0, &t1));
  REFERENCE_TIME s = 100, e = 200;
  // With no stop time GetTime reports start + 1, here 101, and says so with a success code other
  // than S_OK.
  ASSERT_HR(S_OK, p->SetTime(&s, nullptr));
  EXPECT_HR(VFW_S_NO_STOP_TIME, p->GetTime(&t0, &t1));
  EXPECT_EQ(100, t0);
  EXPECT_EQ(101, t1);
  ASSERT_HR(S_OK, p->SetTime(&s, &e));
  EXPECT_HR(S_OK, p->GetTime(&t0, &t1));
  EXPECT_EQ(200, t1);
  ASSERT_HR(S_OK, p->SetTime(nullptr, nullptr));
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, p->GetTime(&t0, &t1));
  EXPECT_HR(E_POINTER, p->GetTime(nullptr, &t1));

  LONGLONG m0 = 0, m1 = 0;
  EXPECT_HR(VFW_E_MEDIA_TIME_NOT_SET, p->GetMediaTime(&m0, &m1));
  LONGLONG ms = 5, me = 6;
  ASSERT_HR(S_OK, p->SetMediaTime(&ms, &me));
  ASSERT_HR(S_OK, p->GetMediaTime(&m0, &m1));
  EXPECT_EQ(5, m0);
  EXPECT_EQ(6, m1);

  // Each row pairs a setter with its getter, so one loop checks that a flag starts off, goes on
  // and goes off again.
  struct {
    HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
    HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
  } flags[] = {{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
               {&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
               {&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity}};
  for (const auto& f : flags) {
    EXPECT_HR(S_FALSE, (p->*f.is)());
    (p->*f.set)(TRUE);
    EXPECT_HR(S_OK, (p->*f.is)());
    (p->*f.set)(FALSE);
    EXPECT_HR(S_FALSE, (p->*f.is)());
  }

  // The limit is the 64 bytes of the buffer; one byte more is refused.
  EXPECT_HR(VFW_E_BUFFER_OVERFLOW, p->SetActualDataLength(65));
  EXPECT_HR(S_OK, p->SetActualDataLength(10));
  EXPECT_EQ(10, p->GetActualDataLength());

  // The non-null start value shows that GetMediaType itself writes null when the sample carries no
  // type.
  AM_MEDIA_TYPE* pmt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_HR(S_FALSE, p->GetMediaType(&pmt));
  EXPECT_EQ(nullptr, pmt);
  CMediaType video(&MEDIATYPE_Video);
  ASSERT_HR(S_OK, p->SetMediaType(&video));
  ASSERT_HR(S_OK, p->GetMediaType(&pmt));
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, pmt->majortype));
  // GetMediaType gave out a copy, which the caller has to free.
  DeleteMediaType(pmt);

  // IMediaSample2 reports the same through one structure.
  p->SetSyncPoint(TRUE);
  p->SetTime(&s, &e);
  AM_SAMPLE2_PROPERTIES props = {};
  ASSERT_HR(S_OK, sample.GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
  // The type flag is set because of the SetMediaType call above, the two time flags because both a
  // start and a stop were given.
  EXPECT_EQ(static_cast<DWORD>(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TYPECHANGED | AM_SAMPLE_TIMEVALID |
                               AM_SAMPLE_STOPVALID),
            props.dwSampleFlags);
  EXPECT_EQ(10, props.lActual);
  EXPECT_EQ(100, props.tStart);
  EXPECT_EQ(200, props.tStop);
  EXPECT_EQ(buffer, props.pbBuffer);
  EXPECT_EQ(64, props.cbBuffer);
  // The new flags replace the old set. What is left out is cleared: the sync point, the media type
  // and the stop time, even though tStop still holds 200.
  props.dwSampleFlags = AM_SAMPLE_PREROLL | AM_SAMPLE_TIMEVALID;
  props.lActual = 20;
  props.tStart = 7;
  ASSERT_HR(S_OK, sample.SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
  EXPECT_HR(S_OK, p->IsPreroll());
  EXPECT_HR(S_FALSE, p->IsSyncPoint());
  EXPECT_HR(S_FALSE, p->GetMediaType(&pmt));
  EXPECT_EQ(20, p->GetActualDataLength());
  EXPECT_HR(VFW_S_NO_STOP_TIME, p->GetTime(&t0, &t1));
  EXPECT_EQ(7, t0);
  props.lActual = 100;
  EXPECT_HR(VFW_E_BUFFER_OVERFLOW,
            sample.SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));

  // A sample that no allocator handed out keeps its state through a reference cycle.
  p->AddRef();
  // The count goes from 0 to 1 and back; reaching zero neither destroys the sample nor resets it.
  EXPECT_EQ(0u, p->Release());
  EXPECT_HR(VFW_S_NO_STOP_TIME, p->GetTime(&t0, &t1));
  EXPECT_EQ(7, t0);
  EXPECT_HR(S_OK, p->IsPreroll());
}

}  // namespace
