#include "mf/feed_reader.h"

#include "feed/feed_section.h"
#include "imaging/fit_picture.h"

namespace corva::mf {
namespace {

struct Conversion {
  const imaging::Picture* dst;
  bool converted;
};

}  // namespace

CFeedReader::CFeedReader(const char* pszName) : m_Ring(pszName) {
  // Producers of the desktop session send into this one when it exists; a reader in the
  // session's own namespace would not be seen from the camera service's session.
  m_hGlobal = CreateReaderFeedSection(m_Ring.Name());
}

CFeedReader::~CFeedReader() {
  if (m_hGlobal) CloseHandle(m_hGlobal);
}

CFeedReader::Take CFeedReader::Read(const imaging::Picture& dst) {
  Conversion c = {&dst, false};
  switch (m_Ring.Take(
      [](void* context, const imaging::ConstPicture& frame) {
        auto* conversion = static_cast<Conversion*>(context);
        conversion->converted =
            imaging::FitPicture(frame, *conversion->dst, imaging::Fit::kStretch, false);
      },
      &c)) {
    case CRingReader::Look::kFrame:
      return c.converted ? Take::kNewFrame : Take::kNoNewFrame;
    case CRingReader::Look::kChanging:
      return m_Ring.ProducerId() ? Take::kNoNewFrame : Take::kNoProducer;
    case CRingReader::Look::kNoProducer:
      return Take::kNoProducer;
    default:
      return Take::kNoNewFrame;
  }
}

}  // namespace corva::mf
