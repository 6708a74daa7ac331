// The interfaces by which applications recognise the pin as a capture pin.

#include "filter/corvacap.h"
#include "filter/vid_stream.h"

STDMETHODIMP CVidStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMVideoCompression)
    return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
  if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
  if (riid == IID_IAMBufferNegotiation)
    return GetInterface(static_cast<IAMBufferNegotiation*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// The pin is found by its name, not by the number that the source-stream base answers.
STDMETHODIMP CVidStream::QueryId(LPWSTR* Id) { return CBasePin::QueryId(Id); }

STDMETHODIMP CVidStream::Notify(IBaseFilter*, Quality) { return S_OK; }
