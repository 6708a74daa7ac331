/*
 * Saves and loads an object's state behind a fixed-width text header that holds its version
 * number. Save writes the header with WriteInt and then calls WriteToStream; Load takes it back
 * with ReadInt, which leaves the digits to ParseIntHeader, and then calls ReadFromStream.
 */
#include "dshow/persist.h"

#include <cwchar>

#include <vfwmsgs.h>

#include "dshow/combase.h"

namespace {

const int kHeaderChars = 12;  // "%011d " as UTF-16

bool IsTerminator(WCHAR ch) {
  return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n' || ch == L'\0';
}

}  // namespace

HRESULT WriteInt(IStream* pIStream, int n) {
  CheckPointer(pIStream, E_POINTER);
  WCHAR sz[kHeaderChars + 1];
  // The sign counts toward the width of 11, so a 32-bit int fills exactly 12 characters: 5 gives
  // "00000000005 " and -5 gives "-0000000005 ". The extra array element takes the NUL, which is
  // not written to the stream.
  swprintf(sz, kHeaderChars + 1, L"%011d ", n);
  return pIStream->Write(sz, kHeaderChars * sizeof(WCHAR), NULL);
}

HRESULT ParseIntHeader(const WCHAR* pch, int cch, int* pValue) {
  CheckPointer(pch, E_POINTER);
  CheckPointer(pValue, E_POINTER);
  *pValue = 0;
  int i = 0;
  bool bNegative = false;
  if (i < cch && pch[i] == L'-') {
    bNegative = true;
    i++;
  }
  // Unsigned arithmetic wraps like the 32-bit value the header was written from.
  unsigned int u = 0;
  // Stops at the first terminator and ignores what follows. For "-0000000005 " u ends as 5, and 0u
  // - 5 is 0xFFFFFFFB, which converts to -5.
  for (; i < cch; i++) {
    WCHAR ch = pch[i];
    if (ch >= L'0' && ch <= L'9') {
      u = u * 10u + static_cast<unsigned int>(ch - L'0');
    } else if (IsTerminator(ch)) {
      *pValue = static_cast<int>(bNegative ? 0u - u : u);
      return S_OK;
    } else {
      return VFW_E_INVALID_FILE_FORMAT;
    }
  }
  // No terminator within the header.
  return VFW_E_INVALID_FILE_FORMAT;
}

int ReadInt(IStream* pIStream, HRESULT& hr) {
  if (pIStream == NULL) {
    hr = E_POINTER;
    return 0;
  }
  WCHAR sz[kHeaderChars];
  ULONG cbRead = 0;
  hr = pIStream->Read(sz, sizeof(sz), &cbRead);
  if (FAILED(hr)) {
    return 0;
  }
  if (cbRead != sizeof(sz)) {
    // A short stream cannot hold a header.
    hr = VFW_E_INVALID_FILE_FORMAT;
    return 0;
  }
  int n = 0;
  hr = ParseIntHeader(sz, kHeaderChars, &n);
  return SUCCEEDED(hr) ? n : 0;
}

CPersistStream::CPersistStream(IUnknown* punk, HRESULT* phr)
    : mPS_fDirty(FALSE), mPS_dwFileVersion(0) {
  (void)punk;
  (void)phr;
}

CPersistStream::~CPersistStream() {}

HRESULT CPersistStream::SetDirty(BOOL fDirty) {
  mPS_fDirty = fDirty;
  return S_OK;
}

STDMETHODIMP CPersistStream::Load(LPSTREAM pStm) {
  CheckPointer(pStm, E_POINTER);
  HRESULT hr = S_OK;
  int nVersion = ReadInt(pStm, hr);
  if (FAILED(hr)) {
    return hr;
  }
  // Stored before ReadFromStream runs, so an override can read according to the version.
  mPS_dwFileVersion = static_cast<DWORD>(nVersion);
  return ReadFromStream(pStm);
}

STDMETHODIMP CPersistStream::Save(LPSTREAM pStm, BOOL fClearDirty) {
  CheckPointer(pStm, E_POINTER);
  HRESULT hr = WriteInt(pStm, static_cast<int>(GetSoftwareVersion()));
  if (FAILED(hr)) {
    return hr;
  }
  hr = WriteToStream(pStm);
  if (FAILED(hr)) {
    return hr;
  }
  // Reached only when both writes succeeded; a failed save leaves the flag as it was.
  mPS_fDirty = !fClearDirty;
  return hr;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  CheckPointer(pcbSize, E_POINTER);
  // A negative SizeMax counts as 0, so the answer is at least the 24 header bytes.
  pcbSize->QuadPart = static_cast<ULONGLONG>(kHeaderChars * sizeof(WCHAR)) +
                      static_cast<ULONGLONG>(SizeMax() > 0 ? SizeMax() : 0);
  return S_OK;
}

STDMETHODIMP CPersistStream::IsDirty() { return mPS_fDirty ? S_OK : S_FALSE; }
