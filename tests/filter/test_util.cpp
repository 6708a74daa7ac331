/*
 * Builds what the filter tests work on and gives it back on destruction: a filter loaded while the
 * test source factory is installed, and one sample drawn from the platform's memory allocator.
 */
#include "tests/filter/test_util.h"

#include "filter/source_factory.h"
#include "tests/filter/test_source.h"

LoadedFilter::LoadedFilter() {
  HRESULT hr = S_OK;
  m_filter = static_cast<CCorvaCap*>(CCorvaCap::CreateInstance(nullptr, &hr));
  if (!m_filter) return;
  m_filter->NonDelegatingAddRef();
  // The pin starts with a test source that keeps the default media types of a source.
  const FrameSourceFactory previous = SetFrameSourceFactory(TestSourceFactory::Create);
  IPersistPropertyBag* bag = nullptr;
  if (SUCCEEDED(
          m_filter->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag)))) {
    bag->Load(nullptr, nullptr);
    bag->Release();
  }
  // The factory setting outlasts this object, so the one found before goes back.
  SetFrameSourceFactory(previous);
}

LoadedFilter::~LoadedFilter() { Release(); }

ULONG LoadedFilter::Release() {
  if (!m_filter) return 0;
  ULONG count = m_filter->NonDelegatingRelease();
  // Cleared so that the destructor, which calls Release again, does not drop the one reference
  // twice.
  m_filter = nullptr;
  return count;
}

PlatformSample::PlatformSample(LONG cb) {
  if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IMemAllocator, reinterpret_cast<void**>(&m_alloc))))
    return;
  ALLOCATOR_PROPERTIES want = {1, cb, 1, 0}, got = {};
  if (SUCCEEDED(m_alloc->SetProperties(&want, &got)) && SUCCEEDED(m_alloc->Commit()))
    m_alloc->GetBuffer(&m_sample, nullptr, nullptr, 0);
}

PlatformSample::~PlatformSample() {
  if (m_sample) m_sample->Release();
  if (m_alloc) {
    // The sample went back to the allocator first; Decommit comes after.
    m_alloc->Decommit();
    m_alloc->Release();
  }
}
