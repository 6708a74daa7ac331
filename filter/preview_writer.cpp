/*
 * Turns frames on their way downstream into small RGB24 pictures of fixed size and puts them in a
 * named shared section for a reader. Nothing is converted until the section is open, the interval
 * has passed and the reader's watch stamp is recent.
 */
#include "filter/preview_writer.h"

#include "control/codec/preview_layout.h"
#include "dshow/mediatype.h"
#include "imaging/color_convert.h"
#include "sources/pin_format.h"

void CPreviewWriter::Open(int nSlot) {
  if (nSlot <= 0 || m_Section.IsOpen()) return;
  char name[64];
  corva::PreviewSectionName(GetCurrentProcessId(), static_cast<uint32_t>(nSlot), name, sizeof name);
  if (!m_Section.Open(name, corva::kPreviewSectionSize)) return;
  const uint32_t header[4] = {corva::kPreviewMagic, 0, corva::kPreviewWidth, corva::kPreviewHeight};
  m_Section.Write(0, header, sizeof header);
}

void CPreviewWriter::Close() { m_Section.Close(); }

void CPreviewWriter::Offer(IMediaSample* pSample, const CMediaType& mt) {
  if (!m_Section.IsOpen() || !pSample) return;
  const DWORD now = GetTickCount();
  // Unsigned subtraction stays right when the tick count wraps; a zero m_dwLast lets the first
  // frame through.
  if (m_dwLast != 0 && now - m_dwLast < corva::kPreviewIntervalMs) return;
  uint32_t watched = 0;
  if (!m_Section.LoadAcquire(corva::kPreviewWatchOffset, &watched) || watched == 0 ||
      now - watched > corva::kPreviewWatchMs)
    return;
  // Set before converting, so a frame that fails below also uses up the interval.
  m_dwLast = now;
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  // Its destructor adds the time spent on each return below, failures included.
  struct Busy {
    LARGE_INTEGER& t0;
    LARGE_INTEGER& t1;
    LONGLONG& total;
    ~Busy() {
      QueryPerformanceCounter(&t1);
      total += t1.QuadPart - t0.QuadPart;
    }
  } busy{t0, t1, m_llBusy};

  VideoFrameFormat vf;
  BYTE* data = nullptr;
  if (!DescribeVideoType(mt, &vf) || FAILED(pSample->GetPointer(&data)) || !data ||
      static_cast<DWORD>(pSample->GetActualDataLength()) < vf.cbFrame)
    return;
  corva::imaging::ConstPicture src;
  if (!corva::imaging::LayoutPicture(vf.format, vf.width, vf.height, vf.bBottomUp, data, &src))
    return;
  m_pixels.resize(corva::kPreviewPixels);
  corva::imaging::Picture dst;
  corva::imaging::LayoutPicture(corva::imaging::PixelFormat::kRgb24, corva::kPreviewWidth,
                                corva::kPreviewHeight, true, m_pixels.data(), &dst);
  // Converted in private memory first: a failure leaves the shared picture as it was.
  if (!corva::imaging::ConvertPicture(src, dst)) return;
  // A reader that finds the sequence odd, or changed while it copied, takes the picture later.
  m_Section.StoreRelease(corva::kPreviewSequenceOffset, ++m_nSequence | 1);
  m_Section.Write(corva::kPreviewPixelsOffset, m_pixels.data(), corva::kPreviewPixels);
  // Raised while the sequence is odd, so count and pixels change together for the reader.
  m_Section.StoreRelease(corva::kPreviewFramesOffset, ++m_nFrames);
  m_nSequence = (m_nSequence | 1) + 1;
  m_Section.StoreRelease(corva::kPreviewSequenceOffset, m_nSequence);
}
