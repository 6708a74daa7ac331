// The module as the platform's camera service meets it: registered by regsvr32, created
// through COM by its class id, and gone again after regsvr32 /u.

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>

#include <string>

#include "mf/mf_names.h"
#include "tests/support/com_ptr.h"
#include "tests/support/hresult.h"
#include "tests/support/regsvr32.h"

#ifndef CORVA_MF_MODULE
#error "CORVA_MF_MODULE names the built module"
#endif

namespace {

// A path that begins with '/' gets the Z: drive, where Wine by default shows the Unix root, and
// every slash is turned: /b/m.dll becomes Z:\b\m.dll. Other paths get no drive, only the turned
// slashes. The result goes to regsvr32 and is also compared with the registered server path, so
// one spelling has to serve both.
std::wstring ModulePath() {
  const char* unix = CORVA_MF_MODULE;
  std::wstring path = unix[0] == '/' ? L"Z:" : L"";
  for (const char* p = unix; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

std::wstring ServerKey() {
  return std::wstring(L"CLSID\\") + corva::mf::kSourceClsidText + L"\\InprocServer32";
}

// A null value name reads the key's default value. An absent key, an absent value, one that is not
// a string and one too long for the buffer all give the same text, so a comparison fails readably
// and removal can be tested.
std::wstring RegString(const std::wstring& key, const wchar_t* value) {
  wchar_t buf[1024] = {};
  DWORD cb = sizeof(buf) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &cb) !=
      ERROR_SUCCESS)
    return L"<missing>";
  return buf;
}

TEST(MediaSourceModule, RegistersCreatesAndUnregisters) {
  ASSERT_EQ(0u, corva_test::RunRegsvr32(ModulePath(), false));
  EXPECT_EQ(ModulePath(), RegString(ServerKey(), nullptr));
  EXPECT_EQ(L"Both", RegString(ServerKey(), L"ThreadingModel"));

  // The block below closes before MFShutdown, so its COM pointers are released while Media
  // Foundation is still started.
  ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
  {
    ComPtr<IMFMediaSource> source;
    ASSERT_HR(S_OK, CoCreateInstance(corva::mf::kSourceClsid, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IMFMediaSource, source.out()));
    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_HR(S_OK, source->CreatePresentationDescriptor(&pd));
    DWORD streams = 0;
    EXPECT_HR(S_OK, pd->GetStreamDescriptorCount(&streams));
    EXPECT_EQ(1u, streams);
    // Dropped before the source, so that this descriptor cannot be what holds a reference when
    // Reset is expected to give 0 below.
    pd.Reset();
    EXPECT_HR(S_OK, source->Shutdown());
    EXPECT_EQ(0u, source.Reset());
    // Other classes are not this module's.
    ComPtr<IClassFactory> factory;
    EXPECT_HR(S_OK, CoGetClassObject(corva::mf::kSourceClsid, CLSCTX_INPROC_SERVER, nullptr,
                                     IID_IClassFactory, factory.out()));
    // The address of outer only serves as a non-null outer object. Nothing may be called through
    // it: the factory has to refuse on the pointer alone.
    ComPtr<IUnknown> outer, inner;
    EXPECT_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(reinterpret_cast<IUnknown*>(&outer),
                                                             IID_IUnknown, inner.out()));
  }
  MFShutdown();

  ASSERT_EQ(0u, corva_test::RunRegsvr32(ModulePath(), true));
  EXPECT_EQ(L"<missing>", RegString(ServerKey(), nullptr));
  ComPtr<IMFMediaSource> gone;
  EXPECT_HR(REGDB_E_CLASSNOTREG,
            CoCreateInstance(corva::mf::kSourceClsid, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMFMediaSource, gone.out()));
}

}  // namespace
