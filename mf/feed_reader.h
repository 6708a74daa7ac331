// The reading side of a feed for the media source: makes the feed's section in the global
// namespace for producers of any session (the platform's camera service runs in a session of
// its own), and takes the newest whole frame of the section a producer sends into (that one,
// else one a producer made in this session), converted into the picture it is handed, with
// the checks of feed/ring_reader.h. Used by one thread at a time.
#pragma once

#include <windows.h>

#include "feed/ring_reader.h"
#include "imaging/color_convert.h"

namespace corva::mf {

class CFeedReader {
 public:
  // pszName: the feed's name; an invalid one names the default feed.
  explicit CFeedReader(const char* pszName);
  ~CFeedReader();
  CFeedReader(const CFeedReader&) = delete;
  CFeedReader& operator=(const CFeedReader&) = delete;

  enum class Take {
    kNewFrame,    // dst holds the newest frame, converted
    kNoNewFrame,  // the producer sent nothing new, or the newest frame was being written
    kNoProducer,  // no producer sends
  };
  // One look at the feed, converting a new frame into dst (stretched to its size). Unless
  // the answer is kNewFrame, what dst holds is not a frame: hand a scratch picture.
  Take Read(const imaging::Picture& dst);

  const char* Name() const { return m_Ring.Name(); }
  // The producer's process id as last seen, 0 while none sends.
  DWORD ProducerId() const { return m_Ring.ProducerId(); }

 private:
  CRingReader m_Ring;
  HANDLE m_hGlobal = nullptr;  // the global section made here, held while the reader lives
};

}  // namespace corva::mf
