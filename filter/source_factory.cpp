/*
 * Turns a source selector into a newly allocated frame source by way of a replaceable function
 * pointer, which starts out at the real constructors.
 */
#include "filter/source_factory.h"

#include "control/codec/ctrl_messages.h"
#include "filter/vid_stream.h"
#include "player/file_source.h"
#include "sources/camera_imp.h"
#include "sources/feed_imp.h"
#include "sources/screen_imp.h"

#include <new>

namespace {

CStreamImp* CreateRealSource(DWORD nSelector, CVidStream* pPin, HRESULT* phr) {
  // Only the file source is given phr. For the other sources *phr keeps what the caller put there,
  // so it must hold a value before the call.
  if (nSelector == corva::SOURCE_FILE)
    return new (std::nothrow) CFileSource(pPin, phr, pPin->FilmKeeper());
  if (corva::IsCameraSelector(nSelector)) return new (std::nothrow) CCameraImp(pPin);
  if (nSelector == corva::SOURCE_SCREEN) return new (std::nothrow) CScreenImp(pPin);
  if (nSelector == corva::SOURCE_FEED) return new (std::nothrow) CFeedImp(pPin, pPin->FeedName());
  return nullptr;
}

FrameSourceFactory g_factory = CreateRealSource;

}  // namespace

CStreamImp* CreateFrameSource(DWORD nSelector, CVidStream* pPin, HRESULT* phr) {
  return g_factory(nSelector, pPin, phr);
}

FrameSourceFactory SetFrameSourceFactory(FrameSourceFactory factory) {
  FrameSourceFactory previous = g_factory;
  // Null selects the real factory, so g_factory is never null and CreateFrameSource calls it
  // unchecked.
  g_factory = factory ? factory : CreateRealSource;
  return previous;
}
