// A filter module built on the base classes, for the registration tests: one source filter
// with one stream, published through the class factory table.
#include "dshow/streams.h"

#include <initguid.h>

#include <new>

// {6A1F3C54-9B0E-4D47-8E2C-5D1B7A930F11}
DEFINE_GUID(CLSID_CorvaDshowTestModule, 0x6a1f3c54, 0x9b0e, 0x4d47, 0x8e, 0x2c, 0x5d, 0x1b, 0x7a,
            0x93, 0x0f, 0x11);

namespace {

// Used for both the filter object and its registration; the registration test expects this exact
// text.
const WCHAR kName[] = L"Corvane DirectShow test filter";

class CModuleStream : public CSourceStream {
 public:
  CModuleStream(HRESULT* phr, CSource* pFilter)
      : CSourceStream(L"Module stream", phr, pFilter, L"Output") {}

  // The form without a position serves a stream with a single type. That type has to agree with
  // sudType below, which is what the filter mapper searches.
  HRESULT GetMediaType(CMediaType* pmt) override {
    pmt->InitMediaType();
    VIDEOINFOHEADER* pvi =
        reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (pvi == NULL) {
      return E_OUTOFMEMORY;
    }
    ZeroMemory(pvi, sizeof(VIDEOINFOHEADER));
    pvi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    pvi->bmiHeader.biWidth = 32;
    pvi->bmiHeader.biHeight = 16;
    pvi->bmiHeader.biPlanes = 1;
    pvi->bmiHeader.biBitCount = 24;
    // A row is 32 * 3 = 96 bytes, already a multiple of 4, so no padding is added: 1536 bytes in
    // all.
    pvi->bmiHeader.biSizeImage = 32 * 3 * 16;
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetSampleSize(pvi->bmiHeader.biSizeImage);
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* pSample) override {
    // Marks the buffer as full without writing to it. The stream never ends by itself, as S_FALSE
    // is never returned.
    pSample->SetActualDataLength(pSample->GetSize());
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
    // Replaces whatever the downstream pin asked for: two buffers of one 1536-byte frame.
    pRequest->cBuffers = 2;
    pRequest->cbBuffer = static_cast<LONG>(m_mt.GetSampleSize());
    ALLOCATOR_PROPERTIES actual;
    return pAlloc->SetProperties(pRequest, &actual);
  }
};

class CModuleFilter : public CSource {
 public:
  // Matches the function type in the factory table. The object is returned with no reference of
  // its own; the caller takes the first one.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    CModuleFilter* p = new (std::nothrow) CModuleFilter(pUnk, phr);
    if (p == NULL) {
      *phr = E_OUTOFMEMORY;
    }
    return p;
  }

 private:
  CModuleFilter(LPUNKNOWN pUnk, HRESULT* phr)
      : CSource(kName, pUnk, CLSID_CorvaDshowTestModule, phr) {
    // The base constructor adds the stream to this filter, which then owns it, so the pointer is
    // not kept.
    new (std::nothrow) CModuleStream(phr, this);
  }
};

const AMOVIESETUP_MEDIATYPE sudType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
const AMOVIESETUP_PIN sudPin = {
    const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, NULL, 1, &sudType};
// MERIT_DO_NOT_USE keeps the filter out of automatic graph building, while a mapper search that
// goes down to this merit still finds it.
const AMOVIESETUP_FILTER sudFilter = {
    &CLSID_CorvaDshowTestModule, kName, MERIT_DO_NOT_USE, 1, &sudPin, {}};

}  // namespace

// The base library finds this table and its count by these exact names, both to create objects and
// to register them.
CFactoryTemplate g_Templates[] = {
    {kName, &CLSID_CorvaDshowTestModule, CModuleFilter::CreateInstance, NULL, &sudFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return DllEntryPoint(hInstance, dwReason, pv);
}
