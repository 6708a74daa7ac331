// The reading side of a feed's frame ring (control/codec/feed_ring.h) for the media source:
// makes the feed's section in the global namespace for producers of any session (the
// platform's camera service runs in a session of its own), maps the section a producer sends
// into (that one, else one a producer made in this session), takes its newest whole frame and
// converts it into the picture it is handed. Used by one thread at a time.
//
// The producer is another program: the section is mapped only as far as a checked header
// asks (never more than the ring's largest layout), only committed memory is read, and every
// copy uses the reader's snapshot of the header, never a size the section claims later.
// A producer that closed the feed, whose heartbeat stopped or whose process ended counts as
// none; the section is let go then and looked for again four times a second, so that the
// feed resumes by itself when a producer opens it again.
#pragma once

#include <windows.h>

#include <cstdint>

#include "control/codec/feed_ring.h"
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

  const char* Name() const { return m_szName; }
  // The producer's process id as last seen, 0 while none sends.
  DWORD ProducerId() const { return m_dwProducer; }

 private:
  bool Map();
  void Unmap();
  bool ProcessEnded(DWORD pid);
  static void Consume(void* context, const uint8_t* pData, const FeedLayout& layout);

  char m_szName[kFeedMaxNameBytes + 1] = {};
  HANDLE m_hGlobal = nullptr;  // the global section made here, held while the reader lives
  HANDLE m_hSection = nullptr;
  const BYTE* m_pView = nullptr;
  size_t m_cbView = 0;
  DWORD m_dwLastTry = 0;
  bool m_bTried = false;
  uint32_t m_nGeneration = 1;  // odd: none seen
  uint32_t m_nNumber = 0;
  HANDLE m_hProcess = nullptr;
  DWORD m_dwProcessId = 0;
  DWORD m_dwProducer = 0;
  const imaging::Picture* m_pDst = nullptr;
  bool m_bConverted = false;
};

}  // namespace corva::mf
