// IAMDroppedFrames: the frame queue's counters as they stand.

#include "filter/vid_stream.h"

// Takes the counters anew from Counts() on every call that reports them, so dropped and delivered
// figures read one after the other may belong to different moments.
STDMETHODIMP CVidStream::GetNumDropped(LONG* plDropped) {
  CheckPointer(plDropped, E_POINTER);
  *plDropped = Counts().nDropped;
  return S_OK;
}

STDMETHODIMP CVidStream::GetNumNotDropped(LONG* plNotDropped) {
  CheckPointer(plNotDropped, E_POINTER);
  *plNotDropped = Counts().nDelivered;
  return S_OK;
}

STDMETHODIMP CVidStream::GetDroppedInfo(LONG, LONG*, LONG*) { return E_NOTIMPL; }

STDMETHODIMP CVidStream::GetAverageFrameSize(LONG* plAverageSize) {
  CheckPointer(plAverageSize, E_POINTER);
  // One copy supplies both figures; with no frame delivered the average is 0, and 1000 bytes over
  // 3 frames give 333.
  const FrameCounts counts = Counts();
  const ULONG delivered = static_cast<ULONG>(counts.nDelivered);
  *plAverageSize =
      delivered ? static_cast<LONG>(counts.llBytesDelivered / static_cast<LONGLONG>(delivered)) : 0;
  return S_OK;
}
