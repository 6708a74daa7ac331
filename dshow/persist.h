// CPersistStream: IPersistStream over a versioned stream. The stream starts with a
// 24-byte header, the software version as 12 UTF-16 characters "%011d ", followed by what
// WriteToStream writes.
#pragma once

#include <windows.h>
#include <objidl.h>

// The derived class supplies IUnknown and GetClassID.
class CPersistStream : public IPersistStream {
 public:
  CPersistStream(IUnknown* punk, HRESULT* phr);
  virtual ~CPersistStream();

  HRESULT SetDirty(BOOL fDirty);

  // Reads the header (the version goes to mPS_dwFileVersion), then ReadFromStream.
  // VFW_E_INVALID_FILE_FORMAT when the header is not a number.
  STDMETHODIMP Load(LPSTREAM pStm) override;
  // Writes the header with GetSoftwareVersion, then WriteToStream; on success the dirty
  // flag becomes !fClearDirty.
  STDMETHODIMP Save(LPSTREAM pStm, BOOL fClearDirty) override;
  // 24 bytes of header plus SizeMax.
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;
  // S_OK when dirty, S_FALSE otherwise.
  STDMETHODIMP IsDirty() override;

  virtual HRESULT WriteToStream(IStream* pStream) {
    (void)pStream;
    return S_OK;
  }
  virtual HRESULT ReadFromStream(IStream* pStream) {
    (void)pStream;
    return S_OK;
  }
  virtual int SizeMax() { return 0; }
  virtual DWORD GetSoftwareVersion() { return 0; }

 protected:
  BOOL mPS_fDirty;
  DWORD mPS_dwFileVersion;
};

// Writes n as 12 UTF-16 characters "%011d ".
HRESULT WriteInt(IStream* pIStream, int n);
// Reads 12 UTF-16 characters: an optional '-', decimal digits and a terminating space,
// tab, CR, LF or NUL. Any other character sets hr to VFW_E_INVALID_FILE_FORMAT; a failed
// read leaves the read's error in hr. Answers 0 on failure.
int ReadInt(IStream* pIStream, HRESULT& hr);
// Parses the 12 characters of such a header (no stream involved).
HRESULT ParseIntHeader(const WCHAR* pch, int cch, int* pValue);
