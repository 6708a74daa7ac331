#pragma once
// Helpers of the filter tests: HRESULTs printed in hex, a loaded filter, media samples.

#include "dshow/streams.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

struct Hr {
  HRESULT value;
  bool operator==(const Hr& o) const { return value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const Hr& hr) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr.value));
  return os << text;
}
#define EXPECT_HR(expected, actual) EXPECT_EQ(Hr{static_cast<HRESULT>(expected)}, Hr{actual})
#define ASSERT_HR(expected, actual) ASSERT_EQ(Hr{static_cast<HRESULT>(expected)}, Hr{actual})

// {C1F400A0-3F08-11D3-9F0B-006008039E37}, {C1F400A4-...}: not declared by the headers.
extern const CLSID CLSID_TestSampleGrabber;
extern const CLSID CLSID_TestNullRenderer;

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
