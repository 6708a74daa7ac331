#include "sources/pin_format.h"

#include "filter/vid_stream.h"

namespace {

// A pointer to the protected member, formed through a derived class as the language allows.
struct PinAccess : CVidStream {
  static CMediaType CBasePin::*MediaType() { return &PinAccess::m_mt; }
};

}  // namespace

const CMediaType& PinMediaType(const CVidStream& pin) { return pin.*PinAccess::MediaType(); }

const VIDEOINFOHEADER* PinVideoInfo(const CVidStream& pin) {
  const CMediaType& mt = PinMediaType(pin);
  if (*mt.FormatType() != FORMAT_VideoInfo || !mt.Format() ||
      mt.FormatLength() < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
}
