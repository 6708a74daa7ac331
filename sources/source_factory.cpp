/*
 * Makes frame sources through one replaceable function pointer, which starts out as a built-in
 * function that makes nothing and answers null.
 */
#include "sources/source_factory.h"

#include "control/codec/ctrl_messages.h"

namespace {

CStreamImp* CreateRealSource(DWORD nSelector, CVidStream*, HRESULT*) {
  (void)nSelector;
  return nullptr;
}

FrameSourceFactory g_factory = CreateRealSource;

}  // namespace

CStreamImp* CreateFrameSource(DWORD nSelector, CVidStream* pPin, HRESULT* phr) {
  return g_factory(nSelector, pPin, phr);
}

FrameSourceFactory SetFrameSourceFactory(FrameSourceFactory factory) {
  FrameSourceFactory previous = g_factory;
  // Null puts the built-in function back, so g_factory can be called at any time.
  g_factory = factory ? factory : CreateRealSource;
  return previous;
}
