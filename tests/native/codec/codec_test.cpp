/*
 * Pins down the byte format of the commands and notifications that pass through the shared
 * section's mailboxes, in both directions. Expected messages are built by hand with Msg, apart
 * from the codec, then compared with what the encoders write and fed to the decoders. A message
 * has a 16-byte header, with its type at 0 and its size at 4, and its payload starts at 16. The
 * cases after the round trips deal with sizes, text limits and message lengths at their edges,
 * where a decoder must refuse or cut without reading on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/codec/ctrl_codec.h"
#include "control/codec/mailbox_layout.h"

using namespace corva;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian field writer for hand-made messages.
struct Msg {
  Bytes b;
  // n is the number of bytes really present, while hdr writes the size the message claims. The
  // framing tests make the two differ on purpose. The zero fill supplies the fields a case does
  // not set.
  explicit Msg(size_t n) : b(n, 0) {}
  // Shifts put the low byte first whatever the host's byte order: 0x0001002A becomes 2A 00 01 00.
  // Nothing checks that the four bytes fit, so the offset must be at most n - 4.
  Msg& u32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  Msg& hdr(uint32_t type, uint32_t size) { return u32(0, type).u32(4, size); }
  // Copies no terminating zero. The text ends in one only if n leaves a zero-filled byte behind
  // it, which the unterminated cases avoid by filling the message to its end.
  Msg& text(size_t off, const std::string& s) {
    std::memcpy(b.data() + off, s.data(), s.size());
    return *this;
  }
};

// Decoding from an exact-size heap copy, so that the sanitizer sees any over-read.
DecodeStatus Decode(const Bytes& in, ControlCommand* out, LeadBytePredicate lead = nullptr) {
  std::vector<uint8_t> exact(in);
  return DecodeCommand(exact.data(), exact.size(), out, lead);
}

// A double-byte code page in the manner of Shift-JIS.
bool SjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

TEST(MailboxLayout, SlotsAndMailboxes) {
  EXPECT_STREQ("Corvane Camera Info", kSectionName);
  EXPECT_EQ(16384u, kSectionSize);
  struct Row {
    uint32_t slot, state, a, b;
  };
  // A slot's mailboxes start at slot * 1024, commands first and notifications 512 bytes later.
  // Slot 15 therefore ends at 15872 + 512 = 16384, exactly the section's size. The state offsets
  // equal the slot numbers and lie in the first 1024 bytes, which is why slot 0 has no mailboxes.
  for (Row r : {Row{1, 1, 1024, 1536}, Row{2, 2, 2048, 2560}, Row{15, 15, 15360, 15872}}) {
    EXPECT_EQ(r.state, SlotStateOffset(r.slot));
    EXPECT_EQ(r.a, CommandMailboxOffset(r.slot));
    EXPECT_EQ(r.b, NotifyMailboxOffset(r.slot));
  }
  EXPECT_FALSE(IsValidSlot(0));
  EXPECT_FALSE(IsValidSlot(16));
}

// The exact bytes of every command as the control program writes them.
struct WireCase {
  const char* name;
  ControlCommand cmd;
  Bytes bytes;
};

// GoogleTest finds this by the argument's type and prints the case's name, in place of a dump of
// the struct's bytes.
void PrintTo(const WireCase& w, std::ostream* os) { *os << w.name; }

class CommandWire : public ::testing::TestWithParam<WireCase> {};

// The other fields keep their defaults. The round trip compares them too, so a decoder that put a
// value into a field its message does not carry would be noticed.
static ControlCommand Cmd(uint32_t type) {
  ControlCommand c;
  c.type = type;
  return c;
}

static std::vector<WireCase> WireCases() {
  std::vector<WireCase> v;
  {
    ControlCommand c = Cmd(CTRL_SELECT_SOURCE);
    c.selector = SOURCE_SCREEN;
    v.push_back({"select", c, Msg(20).hdr(1, 20).u32(16, 0x10000).b});
  }
  {
    ControlCommand c = Cmd(CTRL_PLAY_FILE);
    std::strcpy(c.path, "C:\\a.avi");
    // 16 header bytes, 8 of text and the zero make 25: the size counts the terminator.
    v.push_back({"play", c, Msg(25).hdr(0x100, 25).text(16, "C:\\a.avi").b});
  }
  // An empty path still sends its zero, hence 17 bytes and not 16.
  v.push_back({"play_background", Cmd(CTRL_PLAY_FILE), Msg(17).hdr(0x100, 17).b});
  {
    ControlCommand c = Cmd(CTRL_SET_RATE);
    c.rate = 2.0;  // 0x4000000000000000
    // The rate is a double at offset 16. The low half of 2.0 is zero, so only the high half at 20
    // is written here.
    v.push_back({"rate", c, Msg(24).hdr(0x200, 24).u32(20, 0x40000000).b});
  }
  {
    ControlCommand c = Cmd(CTRL_SEEK);
    c.seconds = -1;
    // The seconds lie at 20, and bytes 16 to 19 stay zero. -1 travels as its two's complement.
    v.push_back({"seek", c, Msg(24).hdr(0x400, 24).u32(20, 0xFFFFFFFF).b});
    // A part of a second lengthens the message; whole seconds stay where every filter
    // reads them.
    c.seconds = 1;
    c.fraction = 5000000;
    v.push_back({"seek_fraction", c, Msg(28).hdr(0x400, 28).u32(20, 1).u32(24, 5000000).b});
  }
  v.push_back({"pause", Cmd(CTRL_PAUSE), Msg(16).hdr(0x2000, 16).b});
  v.push_back({"stop", Cmd(CTRL_STOP), Msg(16).hdr(0x4000, 16).b});
  v.push_back({"cursor", Cmd(CTRL_SCREEN_CURSOR), Msg(16).hdr(0x10000, 16).b});
  {
    ControlCommand c = Cmd(CTRL_SCREEN_WINDOW);
    c.fit = SCREEN_FIT_ASPECT;
    c.window = 0x0001002A;
    v.push_back({"window", c, Msg(24).hdr(0x20000, 24).u32(16, 2).u32(20, 0x1002A).b});
  }
  {
    ControlCommand c = Cmd(CTRL_SCREEN_RECT);
    c.fit = SCREEN_FIT_STRETCH;
    // A left edge below zero checks that signed coordinates survive the unsigned fields: -10 is
    // sent as 0xFFFFFFF6.
    c.rect = {-10, 20, 330, 260};
    v.push_back({"rect", c,
                 Msg(36)
                     .hdr(0x40000, 36)
                     .u32(16, 1)
                     .u32(20, static_cast<uint32_t>(-10))
                     .u32(24, 20)
                     .u32(28, 330)
                     .u32(32, 260)
                     .b});
  }
  {
    ControlCommand c = Cmd(CTRL_SET_REPEAT);
    c.setting = 1;
    v.push_back({"repeat", c, Msg(20).hdr(0x200000, 20).u32(16, 1).b});
    // Starting again from Cmd clears the setting of the case before, so sound off is a zero at 16
    // and the message is still 20 bytes long.
    c = Cmd(CTRL_SET_SOUND);
    v.push_back({"sound_off", c, Msg(20).hdr(0x400000, 20).b});
    c = Cmd(CTRL_SET_FILE_FIT);
    c.setting = FILE_FIT_FILL;
    c.mirror = 1;
    v.push_back({"file_fit", c, Msg(24).hdr(0x100000, 24).u32(16, 2).u32(20, 1).b});
    c = Cmd(CTRL_SET_PICTURE);
    std::strcpy(c.path, "C:\\me.png");
    v.push_back({"picture", c, Msg(26).hdr(0x800000, 26).text(16, "C:\\me.png").b});
    c = Cmd(CTRL_SELECT_FEED);
    std::strcpy(c.path, "game");
    v.push_back({"feed", c, Msg(21).hdr(0x1000000, 21).text(16, "game").b});
  }
  return v;
}

TEST_P(CommandWire, EncodesExactBytesAndDecodesBack) {
  const WireCase& w = GetParam();
  uint8_t buf[kMaxMessageSize];
  // The fill is not zero, so a reserved or empty field that the encoder forgets to clear shows up
  // in the comparison. It also makes buf[n] a guard for the byte just after the message.
  std::memset(buf, 0xCC, sizeof buf);
  uint32_t n = EncodeCommand(w.cmd, buf, sizeof buf);
  ASSERT_EQ(w.bytes.size(), n);
  EXPECT_EQ(w.bytes, Bytes(buf, buf + n));
  EXPECT_EQ(0xCC, buf[n]) << "wrote past cbSize";

  ControlCommand d;
  ASSERT_EQ(DecodeStatus::kOk, Decode(w.bytes, &d));
  EXPECT_EQ(w.cmd.type, d.type);
  EXPECT_EQ(w.cmd.selector, d.selector);
  if (w.cmd.type == CTRL_SET_RATE) {
    EXPECT_EQ(w.cmd.rate, d.rate);
  }
  EXPECT_EQ(w.cmd.seconds, d.seconds);
  EXPECT_EQ(w.cmd.fraction, d.fraction);
  EXPECT_EQ(w.cmd.fit, d.fit);
  EXPECT_EQ(w.cmd.window, d.window);
  EXPECT_EQ(w.cmd.setting, d.setting);
  EXPECT_EQ(w.cmd.mirror, d.mirror);
  EXPECT_EQ(0, std::memcmp(&w.cmd.rect, &d.rect, sizeof d.rect));
  EXPECT_STREQ(w.cmd.path, d.path);
  EXPECT_EQ(std::strlen(w.cmd.path), d.pathLength);
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Catalogue, CommandWire, ::testing::ValuesIn(WireCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandFraming, RefusesSizesOutsideTheMailboxAndTheBytesAtHand) {
  struct Row {
    uint32_t cbSize;
    size_t avail;
    DecodeStatus want;
  };
  // The claimed size must be from 16 to 512 and no more than the bytes at hand. 513 of 513 fails
  // on the mailbox limit alone, 40 of 39 on the missing byte alone. 0x80000010 would be negative
  // in a signed comparison and slip under the upper limit.
  const Row rows[] = {
      {0, 16, DecodeStatus::kBadSize},
      {15, 16, DecodeStatus::kBadSize},
      {513, 513, DecodeStatus::kBadSize},
      {0xFFFFFFFF, 512, DecodeStatus::kBadSize},
      {0x80000010, 512, DecodeStatus::kBadSize},
      {40, 39, DecodeStatus::kBadSize},
      {16, 16, DecodeStatus::kOk},
      {512, 512, DecodeStatus::kOk},
  };
  for (const Row& r : rows) {
    Bytes b = Msg(r.avail).hdr(CTRL_PAUSE, r.cbSize).b;
    ControlCommand d;
    // A marker to show that a refused message leaves the caller's command untouched.
    d.type = 77;
    EXPECT_EQ(r.want, Decode(b, &d)) << "cbSize " << r.cbSize << " avail " << r.avail;
    if (r.want != DecodeStatus::kOk) {
      EXPECT_EQ(77u, d.type) << "a refused message wrote out";
    }
  }
  // Type 0 means that the mailbox is empty, not that the type is unknown. The null output here
  // shows that a message can be examined without a place for the result.
  EXPECT_EQ(DecodeStatus::kEmpty, Decode(Msg(512).hdr(0, 512).b, nullptr));
  EXPECT_EQ(DecodeStatus::kBadSize, Decode(Msg(15).hdr(CTRL_PAUSE, 15).b, nullptr));
  EXPECT_EQ(DecodeStatus::kBadSize, DecodeCommand(nullptr, 100, nullptr));
}

TEST(CommandFraming, EachTypeNeedsItsWholePayload) {
  struct Row {
    uint32_t type, min;
  };
  // Each minimum is the 16-byte header plus the fields the type reads. The text commands need 17,
  // since even an empty text has its zero.
  const Row rows[] = {{CTRL_SELECT_SOURCE, 20}, {CTRL_PLAY_FILE, 17},     {CTRL_SET_RATE, 24},
                      {CTRL_SEEK, 24},          {CTRL_PAUSE, 16},         {CTRL_STOP, 16},
                      {CTRL_SCREEN_CURSOR, 16}, {CTRL_SCREEN_WINDOW, 24}, {CTRL_SCREEN_RECT, 36},
                      {CTRL_SET_REPEAT, 20},    {CTRL_SET_SOUND, 20},     {CTRL_SET_PICTURE, 17},
                      {CTRL_SET_FILE_FIT, 24},  {CTRL_SELECT_FEED, 17}};
  for (const Row& r : rows) {
    EXPECT_EQ(DecodeStatus::kOk, Decode(Msg(r.min).hdr(r.type, r.min).b, nullptr)) << r.type;
    // Types without a payload are left out: one byte less than 16 cuts the header and gives
    // kBadSize, not kTooShort.
    if (r.min > 16) {
      EXPECT_EQ(DecodeStatus::kTooShort, Decode(Msg(r.min - 1).hdr(r.type, r.min - 1).b, nullptr))
          << r.type;
    }
  }
  // A longer message than its type needs is fine; the rest is not looked at.
  EXPECT_EQ(DecodeStatus::kOk, Decode(Msg(512).hdr(CTRL_SEEK, 512).b, nullptr));
}

// A seek position in 100 ns and the two fields that carry it, the fraction never negative.
TEST(SeekPosition, SplitsIntoWholeSecondsAndTheRest) {
  struct Row {
    int64_t position;
    int32_t seconds, fraction;
  };
  // The seconds are rounded down, not towards zero, which keeps the rest positive: -5000000 is -1
  // second plus 5000000. Past either end of the 32-bit seconds the position is clamped to a whole
  // second, so the rest becomes 0 as well.
  const Row rows[] = {
      {0, 0, 0},
      {15000000, 1, 5000000},
      {10000000, 1, 0},
      {9999999, 0, 9999999},
      {-1, -1, 9999999},
      {-5000000, -1, 5000000},
      {static_cast<int64_t>(INT32_MAX) * 10000000 + 9999999, INT32_MAX, 0},  // clamped
      {INT64_MIN, INT32_MIN, 0},
  };
  for (const Row& r : rows) {
    ControlCommand c = Cmd(CTRL_SEEK);
    SetSeekPosition(&c, r.position);
    EXPECT_EQ(r.seconds, c.seconds) << r.position;
    EXPECT_EQ(r.fraction, c.fraction) << r.position;
    // Only positions that were not clamped can come back unchanged. INT32_MAX whole seconds is the
    // last of them at the upper end.
    if (r.position > INT64_MIN && r.position <= static_cast<int64_t>(INT32_MAX) * 10000000) {
      EXPECT_EQ(r.position, SeekPosition(c)) << r.position;
    }
  }
}

TEST(SeekPosition, AFractionOutsideASecondIsNoneAndIsNotEncoded) {
  ControlCommand d;
  // 10000000 is one full second, the first value out of range, and 0xFFFFFFFF is -1 in the signed
  // field. The decoder drops such a fraction but keeps the seconds.
  for (uint32_t bad : {10000000u, 0xFFFFFFFFu}) {
    ASSERT_EQ(DecodeStatus::kOk, Decode(Msg(28).hdr(CTRL_SEEK, 28).u32(20, 3).u32(24, bad).b, &d));
    EXPECT_EQ(3, d.seconds);
    EXPECT_EQ(0, d.fraction) << bad;
  }
  // Bytes 24.. of a 24-byte seek are not the fraction, whatever lies there.
  Bytes longer = Msg(28).hdr(CTRL_SEEK, 24).u32(20, 3).u32(24, 5000000).b;
  ASSERT_EQ(DecodeStatus::kOk, DecodeCommand(longer.data(), longer.size(), &d));
  EXPECT_EQ(0, d.fraction);
  // The encoder is stricter than the decoder: with a fraction out of range it writes no message
  // and returns 0.
  ControlCommand c = Cmd(CTRL_SEEK);
  c.fraction = 10000000;
  uint8_t buf[kMaxMessageSize];
  EXPECT_EQ(0u, EncodeCommand(c, buf, sizeof buf));
  c.fraction = -1;
  EXPECT_EQ(0u, EncodeCommand(c, buf, sizeof buf));
}

TEST(CommandFraming, TypesOutsideTheCatalogue) {
  // 0x6000 is pause and stop together. It must be unknown, because types are compared as whole
  // values and not as bit flags. The 64 bytes are enough for any type in the table above, so size
  // cannot be the reason for a refusal.
  for (uint32_t t :
       {2u, 0x101u, 0x110u, 0x410u, 0x420u, 0x800u, 0x1000u, 0x80000u, 0x6000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(DecodeStatus::kUnknownType, Decode(Msg(64).hdr(t, 64).b, nullptr)) << t;
    ControlCommand c = Cmd(t);
    uint8_t buf[64];
    EXPECT_EQ(0u, EncodeCommand(c, buf, sizeof buf)) << t;
  }
}

TEST(PlayFilePath, BoundedByZeroCbSizeAnd255Bytes) {
  ControlCommand d;
  // Text after the zero is not part of the path.
  ASSERT_EQ(DecodeStatus::kOk,
            Decode(Msg(40).hdr(0x100, 40).text(16, "a.jpg").text(22, "zz").b, &d));
  EXPECT_STREQ("a.jpg", d.path);

  // No zero before cbSize: the path ends at cbSize, although the buffer goes on.
  ASSERT_EQ(DecodeStatus::kOk, Decode(Msg(64).hdr(0x100, 20).text(16, "abcdefgh").b, &d));
  // A size of 20 leaves 20 - 16 = 4 bytes of path, though all eight letters are in the buffer.
  EXPECT_STREQ("abcd", d.path);
  EXPECT_EQ(4u, d.pathLength);

  // A 300-byte path keeps its first 255 bytes.
  std::string longPath(300, 'x');
  // 317 is the header, 300 letters and the zero, so the message itself is whole and only the path
  // is too long.
  ASSERT_EQ(DecodeStatus::kOk, Decode(Msg(317).hdr(0x100, 317).text(16, longPath).b, &d));
  EXPECT_EQ(255u, d.pathLength);
  EXPECT_EQ(std::string(255, 'x'), d.path);

  // A full mailbox of text without any zero.
  ASSERT_EQ(DecodeStatus::kOk,
            Decode(Msg(512).hdr(0x100, 512).text(16, std::string(496, 'y')).b, &d));
  EXPECT_EQ(255u, d.pathLength);

  // An empty path names the background picture.
  ASSERT_EQ(DecodeStatus::kOk, Decode(Msg(17).hdr(0x100, 17).b, &d));
  EXPECT_EQ(0u, d.pathLength);
  EXPECT_STREQ("", d.path);
}

TEST(PlayFilePath, DoesNotSplitADoubleByteCharacter) {
  // 254 single bytes then a two-byte character: its lead would be byte 255.
  std::string p = std::string(254, 'a') + "\x82\xA0" + "tail";
  ControlCommand d;
  Bytes b = Msg(16 + p.size() + 1).hdr(0x100, 16 + p.size() + 1).text(16, p).b;
  ASSERT_EQ(DecodeStatus::kOk, Decode(b, &d, SjisLead));
  // The lead byte is the 255th byte and its second half the 256th. A cut at 255 would leave half a
  // character, so the path ends one byte earlier.
  EXPECT_EQ(254u, d.pathLength);
  ASSERT_EQ(DecodeStatus::kOk, Decode(b, &d));
  EXPECT_EQ(255u, d.pathLength) << "single-byte code page";

  // 253 single bytes then the pair: it fits.
  p = std::string(253, 'a') + "\x82\xA0" + "tail";
  b = Msg(16 + p.size() + 1).hdr(0x100, 16 + p.size() + 1).text(16, p).b;
  ASSERT_EQ(DecodeStatus::kOk, Decode(b, &d, SjisLead));
  EXPECT_EQ(255u, d.pathLength);
  // Index 254 holds the second half of the pair, the last byte that fits before the terminator.
  EXPECT_EQ('\xA0', d.path[254]);
}

TEST(PlayFilePath, EncoderRefusesWhatWouldBeCut) {
  ControlCommand c = Cmd(CTRL_PLAY_FILE);
  // Fills all but the last byte of the path, whose default zero ends it. This is the longest path
  // that can be sent: 16 + 255 + 1 = 272 bytes.
  std::memset(c.path, 'p', 255);
  uint8_t buf[kMaxMessageSize];
  EXPECT_EQ(16u + 255 + 1, EncodeCommand(c, buf, sizeof buf));
  EXPECT_EQ(0u, EncodeCommand(c, buf, 16 + 255)) << "buffer one byte short";
  std::memset(c.path, 'p', sizeof c.path);  // no zero at all
  // Without a zero the path has no end within its field, so the encoder refuses it and does not
  // cut it, which could name another file.
  EXPECT_EQ(0u, EncodeCommand(c, buf, sizeof buf));
}

TEST(Notifications, HostPathIsFollowedByZerosOnly) {
  uint8_t buf[kNotifyHostSize + 8];
  std::memset(buf, 0xEE, sizeof buf);
  // A host message has a fixed size, the header and a 256-byte field, however short the path is.
  ASSERT_EQ(272u, EncodeNotifyHost("C:\\app\\host.exe", buf, sizeof buf));
  EXPECT_EQ(NOTIFY_HOST, LoadLE32(buf));
  EXPECT_EQ(272u, LoadLE32(buf + 4));
  EXPECT_EQ(0u, LoadLE32(buf + 8));
  EXPECT_EQ(0u, LoadLE32(buf + 12));
  EXPECT_STREQ("C:\\app\\host.exe", reinterpret_cast<char*>(buf + 16));
  // The path has 15 characters, so this begins at its terminator. The 0xEE fill proves that the
  // encoder clears the rest of the field and sends no leftover memory of the caller.
  for (size_t i = 16 + 15; i < 272; ++i) ASSERT_EQ(0, buf[i]) << i;
  EXPECT_EQ(0xEE, buf[272]);
  // One byte short is refused even for a path of one letter, because the whole fixed message must
  // fit.
  EXPECT_EQ(0u, EncodeNotifyHost("x", buf, 271));

  std::string longPath(300, 'h');
  // A host path that is too long is cut to 255 bytes and still sent, unlike the path of a play
  // command, which is refused.
  ASSERT_EQ(272u, EncodeNotifyHost(longPath.c_str(), buf, sizeof buf));
  Notification n;
  ASSERT_EQ(DecodeStatus::kOk, DecodeNotification(buf, 272, &n));
  EXPECT_EQ(NOTIFY_HOST, n.type);
  EXPECT_EQ(255u, n.hostLength);
}

TEST(Notifications, Decoding) {
  Notification n;
  uint8_t buf[16];
  ASSERT_EQ(16u, EncodeNotifyComplete(buf, sizeof buf));
  ASSERT_EQ(DecodeStatus::kOk, DecodeNotification(buf, sizeof buf, &n));
  EXPECT_EQ(NOTIFY_COMPLETE, n.type);

  // A host message with a full 256-byte field and no zero stays bounded.
  Bytes b = Msg(272).hdr(NOTIFY_HOST, 272).text(16, std::string(256, 'q')).b;
  ASSERT_EQ(DecodeStatus::kOk, DecodeNotification(b.data(), b.size(), &n));
  // The decoder keeps all 256 bytes of an unterminated field and puts its own zero behind them, so
  // hostPath needs room for 257.
  EXPECT_EQ(256u, n.hostLength);
  EXPECT_EQ(0, n.hostPath[256]);

  b = Msg(271).hdr(NOTIFY_HOST, 271).b;
  EXPECT_EQ(DecodeStatus::kTooShort, DecodeNotification(b.data(), b.size(), &n));
  // Commands and notifications share the header but not their types: a valid command is unknown to
  // this decoder.
  b = Msg(16).hdr(CTRL_PAUSE, 16).b;
  EXPECT_EQ(DecodeStatus::kUnknownType, DecodeNotification(b.data(), b.size(), &n));
  b = Msg(16).hdr(NOTIFY_POSITION, 16).b;
  EXPECT_EQ(DecodeStatus::kUnknownType, DecodeNotification(b.data(), b.size(), &n))
      << "the position code is never sent";
}

TEST(ClampText, Boundaries) {
  EXPECT_EQ(0u, ClampText(nullptr, 10, 5, nullptr));
  EXPECT_EQ(3u, ClampText("abc", 3, 5, nullptr));
  EXPECT_EQ(5u, ClampText("abcdefg", 7, 5, nullptr));
  // The limit of 5 falls between the two halves of the pair, so both are dropped. With 6 the pair
  // fits whole.
  EXPECT_EQ(4u, ClampText("abcd\x82\xA0", 6, 5, SjisLead));
  EXPECT_EQ(6u, ClampText("abcd\x82\xA0", 6, 6, SjisLead));
  // A lead byte with nothing after it is kept as it is.
  EXPECT_EQ(5u, ClampText("abcd\x82", 5, 6, SjisLead));
}

TEST(Notifications, StateReportRoundTripsAtFixedOffsets) {
  StateReport r;
  r.source = STATE_SOURCE_PICTURE;
  r.selector = SOURCE_FILE;
  r.fallback = STATE_FALLBACK_NOT_FOUND;
  r.play = STATE_PLAY_PAUSED;
  r.flags = STATE_FLAG_REPEAT | STATE_FLAG_STREAMING;
  r.pid = 0x1234;
  // The values are picked to expose lost halves and signs. -5 needs its upper 32 bits all set, and
  // the duration 0x123456789A splits into 0x3456789A and 0x12.
  r.position = -5;
  r.duration = 0x123456789ALL;
  r.rate = 2.0;
  r.width = 1280;
  r.height = -720;
  r.fourcc = 0x3231564E;  // NV12
  r.bits = 12;
  r.interval = 333333;
  r.delivered = 7;
  r.dropped = 1;
  r.fit = FILE_FIT_BARS;
  std::strcpy(r.path, "C:\\gone.avi");
  r.taken = 0x89ABCDEF;
  r.camera = 3;

  uint8_t buf[kMaxMessageSize];
  std::memset(buf, 0xCC, sizeof buf);
  ASSERT_EQ(0u, EncodeNotifyState(r, buf, kNotifyStateSize - 1));
  ASSERT_EQ(360u, EncodeNotifyState(r, buf, sizeof buf));
  EXPECT_EQ(0xCC, buf[360]) << "wrote past cbSize";
  // Offsets are written as numbers because programs of different ages read the same bytes. The
  // 64-bit fields take two words, low one first: position at 40, duration at 48, rate at 56 with
  // its low word zero. The path field fills 96 to 351, and the two later fields follow it, so
  // nothing before them has moved.
  Bytes want = Msg(360)
                   .hdr(NOTIFY_STATE, 360)
                   .u32(16, 2)
                   .u32(20, 0x100)
                   .u32(24, 1)
                   .u32(28, 2)
                   .u32(32, 5)
                   .u32(36, 0x1234)
                   .u32(40, 0xFFFFFFFB)
                   .u32(44, 0xFFFFFFFF)
                   .u32(48, 0x3456789A)
                   .u32(52, 0x12)
                   .u32(60, 0x40000000)
                   .u32(64, 1280)
                   .u32(68, static_cast<uint32_t>(-720))
                   .u32(72, 0x3231564E)
                   .u32(76, 12)
                   .u32(80, 333333)
                   .u32(84, 7)
                   .u32(88, 1)
                   .u32(92, 1)
                   .text(96, "C:\\gone.avi")
                   .u32(352, 0x89ABCDEF)
                   .u32(356, 3)
                   .b;
  EXPECT_EQ(want, Bytes(buf, buf + 360));

  Notification n;
  ASSERT_EQ(DecodeStatus::kOk, DecodeNotification(buf, 360, &n));
  EXPECT_EQ(NOTIFY_STATE, n.type);
  EXPECT_EQ(r.source, n.state.source);
  EXPECT_EQ(r.fallback, n.state.fallback);
  EXPECT_EQ(r.play, n.state.play);
  EXPECT_EQ(r.flags, n.state.flags);
  EXPECT_EQ(r.pid, n.state.pid);
  EXPECT_EQ(r.position, n.state.position);
  EXPECT_EQ(r.duration, n.state.duration);
  EXPECT_EQ(r.rate, n.state.rate);
  EXPECT_EQ(r.height, n.state.height);
  EXPECT_EQ(r.interval, n.state.interval);
  EXPECT_EQ(r.fit, n.state.fit);
  EXPECT_STREQ(r.path, n.state.path);
  EXPECT_EQ(r.taken, n.state.taken);
  EXPECT_EQ(3u, n.state.camera);

  // Reports of earlier cameras end before the camera's number (they come from camera 1), or
  // before the taken command too: read without them.
  Bytes before(buf, buf + 356);
  // The size in the header has to shrink with the bytes. Left at 360 it would exceed the 356 at
  // hand and be refused as a bad size.
  corva::StoreLE32(before.data() + 4, 356);
  ASSERT_EQ(DecodeStatus::kOk, DecodeNotification(before.data(), before.size(), &n));
  EXPECT_EQ(r.taken, n.state.taken);
  EXPECT_EQ(1u, n.state.camera);
  Bytes old(buf, buf + 352);
  corva::StoreLE32(old.data() + 4, 352);
  ASSERT_EQ(DecodeStatus::kOk, DecodeNotification(old.data(), old.size(), &n));
  EXPECT_STREQ(r.path, n.state.path);
  // n still holds the values of the decoding before, so this also shows that a short report resets
  // the fields it lacks to their defaults.
  EXPECT_EQ(0u, n.state.taken);
  EXPECT_EQ(1u, n.state.camera);

  // 352 is the shortest report accepted. One byte less cuts into the path field.
  Bytes shorter = Msg(351).hdr(NOTIFY_STATE, 351).b;
  EXPECT_EQ(DecodeStatus::kTooShort, DecodeNotification(shorter.data(), shorter.size(), &n));
  // A path field without its zero stays bounded.
  Bytes full = Msg(352).hdr(NOTIFY_STATE, 352).text(96, std::string(256, 'q')).b;
  ASSERT_EQ(DecodeStatus::kOk, DecodeNotification(full.data(), full.size(), &n));
  // The last of the 256 bytes gives way to the zero here, whereas a host path keeps all 256.
  EXPECT_EQ(255u, std::strlen(n.state.path));
}
