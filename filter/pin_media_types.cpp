// The capture pin's media types: the offered types (the current one, or the source's
// capabilities), a two-stage acceptance test (the pin's structural rules, then the current
// source's), and the type a connection carries.

#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/pin_format.h"
#include "sources/stream_imp.h"

namespace {

bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Source and target rectangles name the whole picture or nothing (which means the same).
bool WholeOrEmpty(const RECT& r, const BITMAPINFOHEADER& bih) {
  const LONG h = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  return RectEmpty(r) || (r.left == 0 && r.top == 0 && r.right == bih.biWidth && r.bottom == h);
}

}  // namespace

HRESULT CVidStream::GetMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(&m_csSource);
  if (m_mt.IsValid()) {
    *pmt = m_mt;
    return pmt->IsValid() ? S_OK : E_OUTOFMEMORY;
  }
  return Source() ? Source()->GetMediaType(pmt) : VFW_E_NOT_FOUND;
}

// What the pin offers does not follow its connection: the type that SetFormat fixed, alone,
// or else the source's list, its preferred type first.
HRESULT CVidStream::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  if (iPosition < 0) return E_INVALIDARG;
  if (m_bFormatSet) {
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_mtFixed;
    return pmt->IsValid() ? S_OK : E_OUTOFMEMORY;
  }
  if (!Source()) return VFW_E_NOT_FOUND;
  if (iPosition == 0) return Source()->GetMediaType(pmt);
  if (iPosition >= Source()->CapabilityCount()) return VFW_S_NO_MORE_ITEMS;
  return Source()->GetCapability(iPosition, pmt, nullptr);
}

HRESULT CVidStream::Normalised(const AM_MEDIA_TYPE& mt, CMediaType* pOut) {
  HRESULT hr = pOut->Set(mt);
  if (FAILED(hr)) return hr;
  CMediaType inForce;
  NormaliseVideoType(pOut, GetMediaType(&inForce) == S_OK ? &inForce : nullptr);
  return S_OK;
}

HRESULT CVidStream::CheckMediaType(const CMediaType* pmt) {
  CAutoLock filter(Filter()->StateLock());
  CAutoLock lock(&m_csSource);
  if (!FilterStopped()) return E_UNEXPECTED;
  if (!pmt || !pmt->Format() || *pmt->Type() != MEDIATYPE_Video ||
      *pmt->FormatType() != FORMAT_VideoInfo || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
    return E_INVALIDARG;
  // Judged as it would stand once taken: the fields a camera fills in itself are filled in.
  CMediaType proposed;
  HRESULT hrCopy = Normalised(*pmt, &proposed);
  if (FAILED(hrCopy)) return hrCopy;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(proposed.Format());
  if (!WholeOrEmpty(vih->rcTarget, vih->bmiHeader) || !WholeOrEmpty(vih->rcSource, vih->bmiHeader))
    return VFW_E_INVALIDMEDIATYPE;
  HRESULT hr = CheckVideoHeader(proposed);
  if (hr != S_OK) return hr;
  return Source() ? Source()->CheckMediaType(&proposed) : VFW_E_NOT_FOUND;
}

HRESULT CVidStream::SetMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CMediaType proposed;
  HRESULT hrCopy = Normalised(*pmt, &proposed);
  if (FAILED(hrCopy)) return hrCopy;
  if (proposed.Format() && proposed.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(proposed.Format());
    if (vih->AvgTimePerFrame != 0) m_rtFrameTime = vih->AvgTimePerFrame;
  }
  HRESULT hr = CSourceStream::SetMediaType(&proposed);
  // Buffers are sized by the sample size: never below a frame of the format, whatever the
  // proposer left in the field after changing the picture.
  if (hr == S_OK && m_mt.IsFixedSize()) {
    const DWORD frame = VideoFrameBytes(m_mt);
    if (frame > m_mt.GetSampleSize()) m_mt.SetSampleSize(frame);
  }
  ReconnectDownstream(FALSE);
  return hr;
}

// A broken connection leaves the type that SetFormat fixed in force, or none.
HRESULT CVidStream::BreakConnect() {
  if (m_bFormatSet)
    m_mt = m_mtFixed;
  else
    m_mt.SetType(&GUID_NULL);
  return CSourceStream::BreakConnect();
}

// The peer is offered the type as the pin will hold it, whatever the proposer left out.
HRESULT CVidStream::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  CMediaType proposed;
  HRESULT hrCopy = Normalised(*pmt, &proposed);
  if (FAILED(hrCopy)) return hrCopy;
  return CSourceStream::AttemptConnection(pReceivePin, &proposed);
}
