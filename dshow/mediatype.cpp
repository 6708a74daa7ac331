/*
 * Copies, compares and frees AM_MEDIA_TYPE structures, whose format block is CoTaskMemAlloc memory
 * and whose pUnk is a counted COM reference. CMediaType builds on the free functions: its
 * constructors put the fields in a known state, Set frees what is held and copies anew, and the
 * destructor frees what is left. The format buffer methods change pbFormat and cbFormat together,
 * so that the length describes the block. GetBitmapSubtype stands apart and maps a bitmap header
 * to a subtype GUID.
 */
#include "dshow/mediatype.h"

#include <cstring>

#include <uuids.h>

// Clears the pointers after releasing them, so a second call on the same structure finds nothing
// to free. The other fields, such as majortype, keep their values.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != NULL) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = NULL;
  }
  if (mt.pUnk != NULL) {
    mt.pUnk->Release();
    mt.pUnk = NULL;
  }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == NULL) {
    return;
  }
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Overwrites the target without freeing it, so a format block or pUnk it held must be released
// beforehand, as Set does. A source with a length but no block, or a block but no length, is
// copied as having no format.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (pmtTarget == NULL || pmtSource == NULL) {
    return E_POINTER;
  }
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != NULL) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == NULL) {
      // The structure assignment has already copied the source's pUnk, but no reference was taken
      // for it. Clearing it keeps a later FreeMediaType from releasing a reference that belongs to
      // the source.
      pmtTarget->cbFormat = 0;
      pmtTarget->pUnk = NULL;
      return E_OUTOFMEMORY;
    }
    CopyMemory(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = NULL;
  }
  if (pmtTarget->pUnk != NULL) {
    pmtTarget->pUnk->AddRef();
  }
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (pSrc == NULL) {
    return NULL;
  }
  AM_MEDIA_TYPE* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == NULL) {
    return NULL;
  }
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    // A failed copy holds neither a block nor a pUnk, so freeing the bare structure is enough.
    CoTaskMemFree(pmt);
    return NULL;
  }
  return pmt;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

// Writes *phr only on failure, so the caller must set it to a success code before the call.
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) {
  InitMediaType();
  HRESULT hr = Set(rt);
  if (phr != NULL && FAILED(hr)) {
    *phr = hr;
  }
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : _AMMediaType() {
  InitMediaType();
  HRESULT hr = Set(rt);
  if (phr != NULL && FAILED(hr)) {
    *phr = hr;
  }
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  // Copying onto itself has to stop here, because the next step would free the source.
  if (&rt == this) {
    return S_OK;
  }
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr)) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// pUnk, the sample size and the two flags are not compared: types that differ only in lSampleSize
// are equal.
BOOL CMediaType::operator==(const CMediaType& rt) const {
  return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
         IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

BOOL CMediaType::operator!=(const CMediaType& rt) const { return !(*this == rt); }

BOOL CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

void CMediaType::SetType(const GUID* ptype) { majortype = *ptype; }

void CMediaType::SetSubtype(const GUID* ptype) { subtype = *ptype; }

// SetVariableSize leaves lSampleSize alone, so the flag decides whether the number counts. After
// SetSampleSize(4) and SetVariableSize() the field still holds 4, but the answer is 0.
ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

void CMediaType::SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

void CMediaType::ResetFormatBuffer() {
  if (pbFormat != NULL) {
    CoTaskMemFree(pbFormat);
  }
  cbFormat = 0;
  pbFormat = NULL;
}

BOOL CMediaType::SetFormat(BYTE* pformat, ULONG cb) {
  // NULL signals a failure only for a nonzero cb; for 0 it is the normal answer and the old format
  // is dropped.
  if (AllocFormatBuffer(cb) == NULL && cb != 0) {
    return FALSE;
  }
  if (cb != 0) {
    CopyMemory(pbFormat, pformat, cb);
  }
  return TRUE;
}

// Keeps the present block only when its length is exactly the one asked for: a request for 40
// bytes replaces a block of 100. The bytes of a new block are not initialized.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return NULL;
  }
  if (cbFormat == length && pbFormat != NULL) {
    return pbFormat;
  }
  BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pNew == NULL) {
    // The old block stays as it was.
    return NULL;
  }
  ResetFormatBuffer();
  pbFormat = pNew;
  cbFormat = length;
  return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return NULL;
  }
  if (cbFormat == length && pbFormat != NULL) {
    return pbFormat;
  }
  BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pNew == NULL) {
    return NULL;
  }
  if (pbFormat != NULL) {
    // Copies the shorter of the two lengths. Growing from 40 to 60 keeps 40 bytes and leaves the
    // last 20 unset; shrinking from 60 to 40 keeps the first 40.
    CopyMemory(pNew, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
  }
  pbFormat = pNew;
  cbFormat = length;
  return pbFormat;
}

// Overwrites pbFormat and pUnk without freeing them. The constructors run it on a new object that
// holds nothing yet, and the zeros let the FreeMediaType in Set find nothing to free.
void CMediaType::InitMediaType() {
  ZeroMemory(static_cast<AM_MEDIA_TYPE*>(this), sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!IsEqualGUID(ppartial->majortype, GUID_NULL) &&
      !IsEqualGUID(majortype, ppartial->majortype)) {
    return FALSE;
  }
  if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) {
    return FALSE;
  }
  // The format block counts only when the partial type names a format type; with GUID_NULL there,
  // its cbFormat and bytes are ignored.
  if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) {
      return FALSE;
    }
    if (cbFormat != ppartial->cbFormat) {
      return FALSE;
    }
    if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
         IsEqualGUID(formattype, GUID_NULL);
}

GUID WINAPI GetBitmapSubtype(const BITMAPINFOHEADER* pbmi) {
  if (pbmi == NULL) {
    return GUID_NULL;
  }
  switch (pbmi->biCompression) {
    case BI_RGB:
      switch (pbmi->biBitCount) {
        case 1:
          return MEDIASUBTYPE_RGB1;
        case 4:
          return MEDIASUBTYPE_RGB4;
        case 8:
          return MEDIASUBTYPE_RGB8;
        case 16:
          return MEDIASUBTYPE_RGB555;
        case 24:
          return MEDIASUBTYPE_RGB24;
        case 32:
          return MEDIASUBTYPE_RGB32;
        default:
          return GUID_NULL;
      }
    case BI_BITFIELDS: {
      if (pbmi->biBitCount == 32) {
        return MEDIASUBTYPE_RGB32;
      }
      if (pbmi->biBitCount != 16) {
        return GUID_NULL;
      }
      // The three masks follow the 40-byte header (also inside the larger header kinds).
      const DWORD* pMasks = reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(pbmi) +
                                                           sizeof(BITMAPINFOHEADER));
      // These masks give 5, 6 and 5 bits to the channels, the next set 5 bits each. Other 16-bit
      // layouts get GUID_NULL.
      if (pMasks[0] == 0xF800 && pMasks[1] == 0x07E0 && pMasks[2] == 0x001F) {
        return MEDIASUBTYPE_RGB565;
      }
      if (pMasks[0] == 0x7C00 && pMasks[1] == 0x03E0 && pMasks[2] == 0x001F) {
        return MEDIASUBTYPE_RGB555;
      }
      return GUID_NULL;
    }
    default: {
      // FOURCC subtypes: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
      GUID g = {
          pbmi->biCompression, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
      // The compression code becomes the first GUID field: YUY2 is 0x32595559 and gives
      // {32595559-0000-0010-8000-00AA00389B71}.
      return g;
    }
  }
}
