// AM_MEDIA_TYPE that owns its format block, and the free-standing media type helpers.
#pragma once

#include <windows.h>
#include <dshow.h>

class CMediaType : public _AMMediaType {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = NULL);
  CMediaType(const CMediaType& mt, HRESULT* phr = NULL);
  ~CMediaType();

  // On failure to copy the format block the target keeps no format (cbFormat 0).
  CMediaType& operator=(const CMediaType& mt);
  CMediaType& operator=(const AM_MEDIA_TYPE& mt);

  // Major type, subtype, format type and format block bytes agree.
  BOOL operator==(const CMediaType& mt) const;
  BOOL operator!=(const CMediaType& mt) const;

  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  // A major type other than GUID_NULL.
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype);
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype);

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed);

  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype);
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }

  // Frees the format block.
  void ResetFormatBuffer();
  // Replaces the format block with a copy of the given bytes; FALSE when out of memory.
  BOOL SetFormat(BYTE* pFormat, ULONG length);
  // A format block of the given size, reusing the present one when it is large enough.
  BYTE* AllocFormatBuffer(ULONG length);
  // Grows or shrinks the format block keeping its leading bytes.
  BYTE* ReallocFormatBuffer(ULONG length);

  // Resets to an empty type: GUID_NULL majortype, fixed-size samples of 1 byte, no format.
  void InitMediaType();

  // Every field that ppartial specifies (non-GUID_NULL) matches ours.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  // Major type, subtype or format type left GUID_NULL.
  BOOL IsPartiallySpecified() const;
};

// Frees the format block and the pUnk of a media type (not the structure).
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a media type made by CreateMediaType (block, pUnk and structure).
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMemAlloc'ed deep copy; NULL when out of memory.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Deep copy into a structure the caller owns; E_OUTOFMEMORY leaves no format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// The RGB/palette subtype of an uncompressed bitmap header (GUID_NULL when unknown);
// a FOURCC subtype for other compressions.
GUID WINAPI GetBitmapSubtype(const BITMAPINFOHEADER* pbmiHeader);
