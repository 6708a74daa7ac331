#pragma once
// The capture pin's private state, for tests that arrange a case the pin's interfaces cannot
// reach (a play position, a selector, a queue of their own) or look at what it holds.

#include "filter/vid_stream.h"

struct PinAccess {
  explicit PinAccess(CVidStream* pPin)
      : m_nSource(pPin->m_nSource),
        m_szPlayFile(pPin->m_szPlayFile),
        m_szFeedName(pPin->m_szFeedName),
        m_rtSyncPos(pPin->m_rtSyncPos),
        m_rtDuration(pPin->m_rtDuration),
        m_pQueue(pPin->m_pQueue),
        m_ActualProps(pPin->m_ActualProps),
        m_SuggestedProps(pPin->m_SuggestedProps),
        m_bFormatSet(pPin->m_bFormatSet),
        m_rtFrameTime(pPin->m_rtFrameTime),
        m_bRepeat(pPin->m_bRepeat) {}

  DWORD& m_nSource;
  char (&m_szPlayFile)[sizeof(CVidStream::m_szPlayFile)];
  char (&m_szFeedName)[sizeof(CVidStream::m_szFeedName)];
  REFERENCE_TIME& m_rtSyncPos;
  REFERENCE_TIME& m_rtDuration;
  CFrameQueue*& m_pQueue;
  ALLOCATOR_PROPERTIES& m_ActualProps;
  ALLOCATOR_PROPERTIES& m_SuggestedProps;
  BOOL& m_bFormatSet;
  REFERENCE_TIME& m_rtFrameTime;
  BOOL& m_bRepeat;
};

inline PinAccess Inside(CVidStream* pPin) { return PinAccess(pPin); }
