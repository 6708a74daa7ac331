// The filter's persisted stream: 24 bytes of version header and the device index.

#include "tests/filter/test_util.h"

#include <cstring>
#include <vector>

namespace {

// Checks the filter's IPersistStream by saving to and loading from in-memory streams and comparing
// raw bytes. NewFilterStream hands out two references, one on the filter itself and one through
// the stream interface, so a test releases the interface first and then expects
// NonDelegatingRelease to return 0. Saved turns what Save wrote into a byte vector, while Header
// and StreamOf build the input for Load. A successful stream Load also creates the pin, so the pin
// count is checked after loading.
IPersistStream* NewFilterStream(CCorvaCap** ppFilter) {
  HRESULT hr = S_OK;
  *ppFilter = static_cast<CCorvaCap*>(CCorvaCap::CreateInstance(nullptr, &hr));
  (*ppFilter)->NonDelegatingAddRef();
  IPersistStream* ps = nullptr;
  (*ppFilter)->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&ps));
  return ps;
}

std::vector<BYTE> Saved(IPersistStream* ps) {
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  EXPECT_HR(S_OK, ps->Save(stream, TRUE));
  // The stream starts empty, so after Save its size is the number of bytes written.
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero = {};
  // Save leaves the position at the end, where Read would return nothing.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  stream->Release();
  return bytes;
}

IStream* StreamOf(const std::vector<BYTE>& bytes) {
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero = {};
  // Load reads from the current position, so the stream is handed over rewound.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Copies exactly 24 bytes, twelve 2-byte wide characters without the terminator, so the text must
// be twelve characters long.
std::vector<BYTE> Header(const wchar_t* twelve) {
  std::vector<BYTE> bytes(24);
  memcpy(bytes.data(), twelve, 24);
  return bytes;
}

TEST(Persist, NeverLoadedFilterSavesMinusOne) {
  CCorvaCap* filter = nullptr;
  IPersistStream* ps = NewFilterStream(&filter);
  std::vector<BYTE> expected = Header(L"00000000000 ");
  // -1 as a little-endian 32-bit value.
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(expected, Saved(ps));
  ULARGE_INTEGER size = {};
  EXPECT_HR(S_OK, ps->GetSizeMax(&size));
  EXPECT_EQ(28u, size.QuadPart);
  EXPECT_EQ(0, filter->GetPinCount());
  ps->Release();
  EXPECT_EQ(0u, filter->NonDelegatingRelease());
}

TEST(Persist, PropertyBagLoadSavesZero) {
  LoadedFilter f;
  IPersistStream* ps = nullptr;
  f.base()->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&ps));
  const std::vector<BYTE> bytes = Saved(ps);
  // Stops on a short result, since begin() + 24 below needs at least 24 bytes.
  ASSERT_EQ(28u, bytes.size());
  EXPECT_EQ(std::vector<BYTE>({0, 0, 0, 0}), std::vector<BYTE>(bytes.begin() + 24, bytes.end()));
  ps->Release();
}

TEST(Persist, StreamLoadCreatesThePinOnce) {
  CCorvaCap* filter = nullptr;
  IPersistStream* ps = NewFilterStream(&filter);
  std::vector<BYTE> bytes = Header(L"00000000000 ");
  bytes.insert(bytes.end(), {5, 0, 0, 0});
  IStream* stream = StreamOf(bytes);
  EXPECT_HR(S_OK, ps->Load(stream));
  EXPECT_EQ(1, filter->GetPinCount());
  EXPECT_EQ(5, filter->DeviceIndex());
  std::vector<BYTE> saved = Saved(ps);
  EXPECT_EQ(bytes, saved);

  // Rewound so that the second Load sees the same valid bytes; its error then comes from the
  // filter being loaded already, not from running out of data.
  LARGE_INTEGER zero = {};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), ps->Load(stream));
  stream->Release();
  ps->Release();
  EXPECT_EQ(0u, filter->NonDelegatingRelease());
}

struct HeaderCase {
  const wchar_t* header;
  HRESULT hr;
};
class PersistHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(PersistHeader, Parses) {
  CCorvaCap* filter = nullptr;
  IPersistStream* ps = NewFilterStream(&filter);
  std::vector<BYTE> bytes = Header(GetParam().header);
  bytes.insert(bytes.end(), {1, 0, 0, 0});
  IStream* stream = StreamOf(bytes);
  EXPECT_HR(GetParam().hr, ps->Load(stream));
  EXPECT_EQ(SUCCEEDED(GetParam().hr) ? 1 : 0, filter->GetPinCount());
  stream->Release();
  ps->Release();
  EXPECT_EQ(0u, filter->NonDelegatingRelease());
}

// The accepted headers hold a number padded to eleven characters, a minus sign included, then a
// space or a tab. One letter after ten digits is enough to fail.
INSTANTIATE_TEST_SUITE_P(Table, PersistHeader,
                         testing::Values(HeaderCase{L"00000000000 ", S_OK},
                                         HeaderCase{L"00000000007\t", S_OK},
                                         HeaderCase{L"-0000000001 ", S_OK},
                                         HeaderCase{L"0000000000x ", VFW_E_INVALID_FILE_FORMAT},
                                         HeaderCase{L"abcdefghijk ", VFW_E_INVALID_FILE_FORMAT}));

TEST(Persist, ShortStreamFailsWithoutAPin) {
  CCorvaCap* filter = nullptr;
  IPersistStream* ps = NewFilterStream(&filter);
  IStream* stream = StreamOf(Header(L"00000000000 "));  // no value bytes
  EXPECT_HR(VFW_E_INVALID_FILE_FORMAT, ps->Load(stream));
  EXPECT_EQ(0, filter->GetPinCount());
  // A failed Load leaves the index at -1, the value a never loaded filter saves.
  EXPECT_EQ(-1, filter->DeviceIndex());
  stream->Release();
  ps->Release();
  EXPECT_EQ(0u, filter->NonDelegatingRelease());
}

}  // namespace
