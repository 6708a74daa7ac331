#pragma once
// Helpers of the filter tests: HRESULTs printed in hex, a loaded filter, media samples.

#include "dshow/streams.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "tests/support/hresult.h"

#include <gtest/gtest.h>

using corva_test::Hr;

// The filter as a device moniker leaves it: created, referenced once, loaded (so it has
// its pin, with a CTestSource as its frame source). Released on destruction.
class LoadedFilter {
 public:
  LoadedFilter();
  ~LoadedFilter();
  LoadedFilter(const LoadedFilter&) = delete;
  LoadedFilter& operator=(const LoadedFilter&) = delete;

  CCorvaCap* filter() const { return m_filter; }
  IBaseFilter* base() const { return m_filter; }
  CVidStream* pin() const { return m_filter->Pin(); }
  // Releases the filter now; answers what the last Release returned.
  ULONG Release();

 private:
  CCorvaCap* m_filter = nullptr;
};

// A media sample of cb bytes from the platform's memory allocator.
class PlatformSample {
 public:
  explicit PlatformSample(LONG cb);
  ~PlatformSample();
  IMediaSample* get() const { return m_sample; }

 private:
  IMemAllocator* m_alloc = nullptr;
  IMediaSample* m_sample = nullptr;
};
