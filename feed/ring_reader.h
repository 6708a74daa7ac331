// The reading side of a feed's frame ring (control/codec/feed_ring.h), as both of the
// camera's readers use it: the feed source behind the DirectShow pin and the Media Foundation
// twin's stream. It maps the section a producer sends into (feed/feed_section.h), watches the
// producer (closed, heartbeat, process), and hands the newest whole frame to a consumer as a
// picture the converters of imaging/ read. Used by one thread at a time.
//
// The producer is another program: the section is mapped only as far as a checked header
// asks (never more than the ring's largest layout), only committed memory is read, and every
// copy uses the reader's snapshot of the header, never a size the section claims later. A
// producer that closed the feed, whose heartbeat stopped or whose process ended counts as
// none; the section is let go then and looked for again four times a second, so that the
// feed resumes by itself when a producer opens it again.
#pragma once

#include <windows.h>

#include <cstdint>

#include "control/codec/feed_ring.h"
#include "imaging/color_convert.h"

namespace corva {

// A frame of the ring as the converters read it: top-down rows of the header's stride.
imaging::ConstPicture RingPicture(const uint8_t* pData, const FeedFormat& f);

class CRingReader {
 public:
  // pszName: the feed's name; an invalid one (see IsValidFeedName) names the default feed.
  explicit CRingReader(const char* pszName);
  ~CRingReader();
  CRingReader(const CRingReader&) = delete;
  CRingReader& operator=(const CRingReader&) = delete;

  const char* Name() const { return m_szName; }

  enum class Look {
    kFrame,       // the consumer was handed the newest whole frame
    kNothingNew,  // the producer sends, but nothing since the last frame
    kTorn,        // the frame handed over was written while it was read: it is not a frame
    kChanging,    // the header is being written, or the section must be mapped anew
    kNoProducer,  // nobody sends (see Ended)
  };
  using Consume = void (*)(void* context, const imaging::ConstPicture& frame);
  // One look at the feed; consume is called at most once, during the call.
  Look Take(Consume consume, void* context);

  // After kNoProducer: whether a producer went (closed the feed, stopped, ended) rather than
  // none having come yet.
  bool Ended() const { return m_bEnded; }
  // After kFrame or kTorn: whether a producer opened the feed anew since the look before, so
  // that what a consumer kept of the frames before (bars painted around them) is stale.
  bool NewGeneration() const { return m_bNewGeneration; }
  // The newest frame goes to the consumer again at the next look, even when it had it already.
  void Rewind() { m_nNumber = 0; }
  // Lets go of the section until the next look.
  void Release() { Unmap(); }

  // The producer and its format as last seen; pid 0 while none sends.
  DWORD ProducerId() const { return m_dwProducer; }
  const FeedFormat& ProducerFormat() const { return m_Format; }

 private:
  bool Map();
  void Unmap();
  bool ProcessEnded(DWORD pid);

  char m_szName[kFeedMaxNameBytes + 1] = {};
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
  FeedFormat m_Format;
  bool m_bEnded = false;
  bool m_bNewGeneration = false;
  Consume m_pConsume = nullptr;
  void* m_pContext = nullptr;
};

}  // namespace corva
