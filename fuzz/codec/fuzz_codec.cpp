// Decodes arbitrary mailbox contents as either direction's message. Whatever decodes must
// encode again to a message that decodes to the same fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/codec/ctrl_codec.h"

using namespace corva;

namespace {

// DecodeCommand takes this as its lead-byte test; both ends of the range count. Being fixed, it
// leaves the outcome to the input alone.
bool Lead(unsigned char c) { return c >= 0x81 && c <= 0x9F; }

void Check(bool ok) {
  if (!ok) std::abort();
}

void RoundTrip(const ControlCommand& c) {
  uint8_t buf[kMaxMessageSize];
  uint32_t n = EncodeCommand(c, buf, sizeof buf);
  Check(n >= kHeaderSize && n <= kMaxMessageSize);
  // A copy of exactly n bytes lets the sanitizer catch a read past the encoded message, which the
  // spare room in buf would hide.
  std::vector<uint8_t> exact(buf, buf + n);
  ControlCommand d;
  Check(DecodeCommand(exact.data(), exact.size(), &d, Lead) == DecodeStatus::kOk);
  Check(d.type == c.type && d.selector == c.selector && d.seconds == c.seconds && d.fit == c.fit &&
        d.window == c.window && std::memcmp(&d.rect, &c.rect, sizeof d.rect) == 0 &&
        d.pathLength == c.pathLength && std::strcmp(d.path, c.path) == 0);
  // Comparing bytes demands the same representation, not merely equal values.
  Check(std::memcmp(&d.rate, &c.rate, sizeof d.rate) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxMessageSize) size = kMaxMessageSize;
  std::vector<uint8_t> exact(data, data + size);

  ControlCommand c;
  DecodeStatus st = DecodeCommand(exact.data(), exact.size(), &c, Lead);
  if (st == DecodeStatus::kOk) {
    // The length is tested before it serves as an index, and the terminator before RoundTrip,
    // whose strcmp depends on it.
    Check(c.pathLength <= kMaxPathBytes && c.path[c.pathLength] == 0);
    RoundTrip(c);
  }
  // Without a lead-byte test any status is acceptable; the call only has to stay inside the
  // buffer.
  DecodeCommand(exact.data(), exact.size(), &c, nullptr);

  Notification n;
  if (DecodeNotification(exact.data(), exact.size(), &n) == DecodeStatus::kOk)
    Check(n.hostLength <= kHostPathField && n.hostPath[n.hostLength] == 0);
  return 0;
}
