#include "sources/pin_format.h"

#include "dshow/streams.h"

const VIDEOINFOHEADER* PinVideoInfo(const IPinPort& port) {
  const CMediaType& mt = port.MediaType();
  if (*mt.FormatType() != FORMAT_VideoInfo || !mt.Format() ||
      mt.FormatLength() < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
}
