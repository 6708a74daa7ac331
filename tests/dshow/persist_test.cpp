// CPersistStream: the "%011d " version header, its parsing rule, and the dirty flag.
#include "dshow/streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/com_ptr.h"
#include "tests/support/hresult.h"

using corva_test::ComPtr;

namespace {

// Persists one 32-bit value after the header.
class CPersisted : public CUnknown, public CPersistStream {
 public:
  CPersisted() : CUnknown(L"Persisted", nullptr), CPersistStream(nullptr, nullptr) {}
  DECLARE_IUNKNOWN

  DWORD m_dwVersion = 0;
  // Starts at a value that no test saves, so a load that reads nothing cannot pass for a good one.
  LONG m_lValue = -1;
  // Counts calls to ReadFromStream, which shows whether Load got past the header.
  int m_cRead = 0;

  STDMETHODIMP GetClassID(CLSID* pClsid) override {
    CheckPointer(pClsid, E_POINTER);
    *pClsid = GUID_NULL;
    return S_OK;
  }
  DWORD GetSoftwareVersion() override { return m_dwVersion; }
  // Covers the value alone; GetSizeMax adds the 24 header bytes to reach 28.
  int SizeMax() override { return 4; }
  HRESULT WriteToStream(IStream* pStream) override { return pStream->Write(&m_lValue, 4, nullptr); }
  HRESULT ReadFromStream(IStream* pStream) override {
    m_cRead++;
    return pStream->Read(&m_lValue, 4, nullptr);
  }
  // Gives the tests the version that Load parsed from the header.
  DWORD FileVersion() const { return mPS_dwFileVersion; }
};

// Builds a memory stream holding cb bytes, which is freed with its last reference. The write
// leaves the position at the end, so it is moved back to the start for the reader. p may be null
// when cb is 0.
ComPtr<IStream> StreamOf(const void* p, size_t cb) {
  ComPtr<IStream> pStream;
  EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &pStream));
  if (cb != 0) pStream->Write(p, static_cast<ULONG>(cb), nullptr);
  LARGE_INTEGER zero = {};
  pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return pStream;
}

// Returns the whole stream wherever its position was, and leaves the position at the end.
// STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
std::vector<BYTE> Contents(IStream* pStream) {
  STATSTG stat = {};
  pStream->Stat(&stat, STATFLAG_NONAME);
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero = {};
  pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG cb = 0;
  if (!bytes.empty()) pStream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &cb);
  return bytes;
}

// The header is 12 UTF-16 characters of 2 bytes each, without a terminating null; text must
// therefore hold at least 12 characters.
std::vector<BYTE> Header(const wchar_t* text) {
  std::vector<BYTE> bytes(24, 0);
  std::memcpy(bytes.data(), text, 24);
  return bytes;
}

TEST(DshowPersist, SaveWritesTheHeaderAndLoadReadsItBack) {
  // The version is printed as a signed number 11 places wide, the minus sign included. 0xFFFFFFFF
  // is thus written as -1 and turns back into the same DWORD on loading.
  struct {
    DWORD dwVersion;
    const wchar_t* header;
  } cases[] = {{0, L"00000000000 "},
               {7, L"00000000007 "},
               {123456789, L"00123456789 "},
               {0xFFFFFFFF, L"-0000000001 "}};
  for (const auto& c : cases) {
    CPersisted saver;
    saver.m_dwVersion = c.dwVersion;
    // Four different bytes, so the little-endian order 8 7 6 5 shows in the stream.
    saver.m_lValue = 0x05060708;
    ComPtr<IStream> pStream = StreamOf(nullptr, 0);
    ASSERT_HR(S_OK, saver.Save(pStream.get(), TRUE));
    std::vector<BYTE> bytes = Contents(pStream.get());
    // 24 header bytes and 4 for the value; fatal because the iterator arithmetic below relies on
    // that size.
    ASSERT_EQ(28u, bytes.size());
    EXPECT_EQ(Header(c.header), std::vector<BYTE>(bytes.begin(), bytes.begin() + 24));
    EXPECT_EQ((std::vector<BYTE>{8, 7, 6, 5}), std::vector<BYTE>(bytes.begin() + 24, bytes.end()));

    // A fresh object and a fresh stream, so the version and value can only come from the saved
    // bytes.
    CPersisted loader;
    ComPtr<IStream> pIn = StreamOf(bytes.data(), bytes.size());
    ASSERT_HR(S_OK, loader.Load(pIn.get()));
    EXPECT_EQ(c.dwVersion, loader.FileVersion());
    EXPECT_EQ(0x05060708, loader.m_lValue);
  }
  CPersisted p;
  ULARGE_INTEGER cb;
  ASSERT_HR(S_OK, p.GetSizeMax(&cb));
  EXPECT_EQ(28u, cb.QuadPart);
  EXPECT_HR(E_POINTER, p.GetSizeMax(nullptr));
  EXPECT_HR(E_POINTER, p.Load(nullptr));
  EXPECT_HR(E_POINTER, p.Save(nullptr, TRUE));
}

TEST(DshowPersist, HeaderParsingRule) {
  // An optional minus and digits run up to the first blank, tab, CR, LF or null, and what follows
  // is ignored. That terminator must come within the 12 characters. The null case passes its
  // length explicitly, since the constructor would otherwise stop after 42.
  struct {
    std::wstring text;  // 12 characters
    HRESULT hr;
    int value;
  } cases[] = {
      {std::wstring(L"00000000042 "), S_OK, 42},
      {std::wstring(L"-0000000042 "), S_OK, -42},
      {std::wstring(L"42\t         "), S_OK, 42},
      {std::wstring(L"42\r         "), S_OK, 42},
      {std::wstring(L"42\n         "), S_OK, 42},
      {std::wstring(L"42\0xxxxxxxxx", 12), S_OK, 42},
      {std::wstring(L" 42         "), S_OK, 0},  // terminated at once
      {std::wstring(L"4x2         "), VFW_E_INVALID_FILE_FORMAT, 0},
      {std::wstring(L"+42         "), VFW_E_INVALID_FILE_FORMAT, 0},
      {std::wstring(L"--42        "), VFW_E_INVALID_FILE_FORMAT, 0},
      {std::wstring(L"000000000042"), VFW_E_INVALID_FILE_FORMAT, 0},  // no terminator
  };
  for (const auto& c : cases) {
    ASSERT_EQ(12u, c.text.size());
    // Starts at -1 so that an expected 0 proves the output was written, even when parsing fails.
    int n = -1;
    EXPECT_HR(c.hr, ParseIntHeader(c.text.data(), 12, &n));
    EXPECT_EQ(c.value, n);

    // Through Load: a bad header fails and nothing after it is read.
    CPersisted loader;
    // The four zero bytes after the header are the value that a successful load goes on to read.
    std::vector<BYTE> bytes(24 + 4, 0);
    std::memcpy(bytes.data(), c.text.data(), 24);
    ComPtr<IStream> pStream = StreamOf(bytes.data(), bytes.size());
    EXPECT_HR(c.hr, loader.Load(pStream.get()));
    EXPECT_EQ(SUCCEEDED(c.hr) ? 1 : 0, loader.m_cRead);
  }
}

// A stream whose reads fail.
class CFailingStream : public IStream {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the stack, so references are not counted and Release never deletes it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Read and Write fail with different codes, which lets the test see that Load and Save each hand
  // back the stream's own error.
  STDMETHODIMP Read(void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_MEDIUMFULL; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(DshowPersist, StreamFailuresAndShortStreams) {
  CPersisted p;
  CFailingStream failing;
  EXPECT_HR(STG_E_ACCESSDENIED, p.Load(&failing));
  EXPECT_HR(STG_E_MEDIUMFULL, p.Save(&failing, TRUE));
  EXPECT_EQ(0, p.m_cRead);
  // Fewer than 24 bytes cannot hold a header.
  std::vector<BYTE> bytes = Header(L"00000000000 ");
  // 20 bytes are 10 of the 12 characters. Unlike the failing stream, this one reads without an
  // error and just delivers less, so Load has to notice the shortage itself.
  ComPtr<IStream> pShort = StreamOf(bytes.data(), 20);
  EXPECT_HR(VFW_E_INVALID_FILE_FORMAT, p.Load(pShort.get()));
  EXPECT_EQ(0, p.m_cRead);
}

TEST(DshowPersist, DirtyFlag) {
  CPersisted p;
  // The answer is in the success code: S_OK means dirty and S_FALSE means unchanged. SUCCEEDED is
  // true for both and cannot tell them apart.
  EXPECT_HR(S_FALSE, p.IsDirty());
  p.SetDirty(TRUE);
  EXPECT_HR(S_OK, p.IsDirty());
  ComPtr<IStream> pStream = StreamOf(nullptr, 0);
  ASSERT_HR(S_OK, p.Save(pStream.get(), TRUE));
  EXPECT_HR(S_FALSE, p.IsDirty());
  // A save that keeps the flag marks the object dirty.
  ASSERT_HR(S_OK, p.Save(pStream.get(), FALSE));
  // The flag was clear before this save, so it is the save itself that set it.
  EXPECT_HR(S_OK, p.IsDirty());
}

}  // namespace
