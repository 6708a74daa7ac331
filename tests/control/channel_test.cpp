/*
 * Drives both ends of the mailbox channel inside one process and checks the section byte by byte.
 * Messages pass from Post into a queue, from the queue into the outbox by Flush, and from the
 * inbox into a fresh copy by Receive; a type word of 0 marks a box as empty and is what lets the
 * next message through. The fixture's second mapping plays the peer, planting messages and
 * emptying boxes by hand. Slots come from a byte table at the start of the section, which the
 * channels of a test share.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control/codec/ctrl_codec.h"
#include "control/codec/mailbox_layout.h"
#include "control/control_channel.h"
#include "control/shared_memory.h"
#include "test_process.h"

using corva::CTRLMSG;

namespace {

using Bytes = std::vector<uint8_t>;

// A section of its own per test, and a second mapping of it through which the test looks
// at the bytes as the other side would.
class Mailbox : public ::testing::Test {
 protected:
  // The view is opened first and so creates the section; it also keeps the section and its
  // contents alive while channels come and go within a test.
  void SetUp() override {
    name_ = corva_test::UniqueSectionName("chan");
    ASSERT_EQ(1, view_.Open(name_.c_str(), corva::kSectionSize));
  }

  const char* Name() const { return name_.c_str(); }

  Bytes Snapshot() const {
    Bytes b(corva::kSectionSize);
    view_.Read(0, b.data(), corva::kSectionSize);
    return b;
  }
  Bytes At(DWORD off, DWORD n) const {
    Bytes b(n);
    view_.Read(off, b.data(), n);
    return b;
  }
  uint32_t U32(DWORD off) const {
    uint32_t v = 0;
    view_.Read(off, &v, 4);
    return v;
  }
  void PutU32(DWORD off, uint32_t v) { view_.Write(off, &v, 4); }

  // A message with a recognisable payload.
  static CTRLMSG* Make(uint32_t type, uint32_t size, uint8_t seed) {
    // The 16 header bytes are left as AllocMessage set them. The payload byte at offset i is seed
    // + i modulo 256: with seed 2, offset 100 holds 102.
    CTRLMSG* m = CControlChannel::AllocMessage(type, size);
    uint8_t* p = reinterpret_cast<uint8_t*>(m);
    for (uint32_t i = 16; i < size; ++i) p[i] = static_cast<uint8_t>(seed + i);
    return m;
  }

  std::string name_;
  CSharedMemory view_;
};

TEST_F(Mailbox, FirstPinTakesSlotOneAndWritesAt1536) {
  Bytes before = Snapshot();
  EXPECT_EQ(Bytes(corva::kSectionSize, 0), before) << "a new section is zero";

  CControlChannel pin(FALSE, 0, Name());
  ASSERT_EQ(1, pin.Slot());
  // A slot's area starts at slot * 1024 and holds two boxes of 512 bytes: 1024 and 1536 for slot
  // 1. The pin reads the first and writes the second.
  EXPECT_EQ(1024u, pin.InboxOffset());
  EXPECT_EQ(1536u, pin.OutboxOffset());
  // Byte 0 is the table's marker and byte n the state of slot n, so the first pin sets two bytes.
  EXPECT_EQ(0x80, At(0, 1)[0]);
  EXPECT_EQ(0x80, At(1, 1)[0]);

  uint8_t host[corva::kNotifyHostSize];
  corva::EncodeNotifyHost("C:\\host.exe", host, sizeof host);
  CTRLMSG* m = CControlChannel::AllocMessage(corva::NOTIFY_HOST, corva::kNotifyHostSize);
  // The encoder is not told the slot, so the slot number 1 expected in the mailbox has to be
  // filled in by the channel on the way.
  std::memcpy(m, host, sizeof host);
  DWORD t0 = timeGetTime();
  ASSERT_EQ(1, pin.Post(m));
  pin.Flush();

  Bytes after = Snapshot();
  EXPECT_EQ(corva::NOTIFY_HOST, U32(1536));
  EXPECT_EQ(272u, U32(1540));
  // The difference is unsigned: a stamp older than t0 wraps to a huge value and fails as well.
  EXPECT_LE(U32(1544) - t0, 5000u) << "dwTime is the multimedia timer";
  EXPECT_EQ(1u, U32(1548));
  EXPECT_EQ(0, std::memcmp(host + 16, &after[1552], 256));
  // Nothing else changed besides the table's two bytes and the message.
  after[0] = after[1] = 0;
  // Blanks the message, 16 + 256 = 272 bytes, so that the comparison with the all-zero snapshot
  // covers every other byte of the section.
  std::memset(&after[1536], 0, 272);
  EXPECT_EQ(before, after);
}

TEST_F(Mailbox, SlotsAreTakenInOrderAndReleasedSlotsReused) {
  auto a = std::make_unique<CControlChannel>(FALSE, 0, Name());
  auto b = std::make_unique<CControlChannel>(FALSE, 0, Name());
  auto c = std::make_unique<CControlChannel>(FALSE, 0, Name());
  EXPECT_EQ(1, a->Slot());
  EXPECT_EQ(2, b->Slot());
  EXPECT_EQ(3, c->Slot());
  EXPECT_EQ((Bytes{0x80, 0x80, 0x80, 0x80, 0}), At(0, 5));

  b.reset();
  EXPECT_EQ((Bytes{0x80, 0x80, 0, 0x80, 0}), At(0, 5));
  // The lowest free slot is taken, so the gap at 2 is filled before 4 is used.
  CControlChannel d(FALSE, 0, Name());
  EXPECT_EQ(2, d.Slot());

  a.reset();
  c.reset();
  EXPECT_EQ((Bytes{0x80, 0, 0x80, 0, 0}), At(0, 5));
  EXPECT_EQ(0x80, At(0, 1)[0]) << "the marker never returns to 0";
}

TEST_F(Mailbox, FreeSlotSetsTheMarkerAndIgnoresOtherNumbers) {
  CControlChannel pin(FALSE, 0, Name());
  // Little-endian: byte 0 becomes 0 and byte 1 becomes 0x80.
  PutU32(0, 0x00008000);  // slot 1 taken, marker cleared by hand
  Bytes before = Snapshot();
  // 0 is the marker's own byte and 16 lies just past the last slot; writing there would damage the
  // table or what follows it.
  for (int bad : {0, 16, -1, 255}) pin.FreeSlot(bad);
  EXPECT_EQ(before, Snapshot());
  // Slot 5 was not taken, yet freeing it restores the marker. Slot 1 must keep its mark.
  pin.FreeSlot(5);
  EXPECT_EQ((Bytes{0x80, 0x80, 0, 0, 0, 0}), At(0, 6));
}

TEST_F(Mailbox, OpeningAnExistingSectionKeepsIt) {
  PutU32(8000, 0x12345678);
  PutU32(0, 0x80808080);  // slots 1 to 3 taken by someone else
  CSharedMemory second;
  ASSERT_EQ(1, second.Open(Name(), corva::kSectionSize));
  uint32_t v = 0;
  ASSERT_TRUE(second.Read(8000, &v, 4));
  EXPECT_EQ(0x12345678u, v);
  CControlChannel pin(FALSE, 0, Name());
  // Nobody owns slots 1 to 3 in this new section, but an unmarked slot is preferred to a marked
  // one without an owner, hence 4.
  EXPECT_EQ(4, pin.Slot());
  EXPECT_EQ(0x12345678u, U32(8000));
}

TEST_F(Mailbox, FlushWaitsForThePeerToEmptyTheOutbox) {
  CControlChannel pin(FALSE, 0, Name());
  ASSERT_EQ(1, pin.Post(Make(0x410, 40, 1)));
  ASSERT_EQ(1, pin.Post(Make(0x110, 272, 2)));
  EXPECT_EQ(2u, pin.PendingCount());

  // One Flush moves at most one message, so the second stays queued.
  pin.Flush();
  EXPECT_EQ(0x410u, U32(1536));
  EXPECT_EQ(40u, U32(1540));
  Bytes first = At(1536, 512);
  EXPECT_EQ(1u, pin.PendingCount());

  pin.Flush();
  EXPECT_EQ(first, At(1536, 512)) << "the outbox was full: nothing may be written";

  // Zeroing the type word is all the peer does to empty a box; the old size and payload may stay.
  PutU32(1536, 0);
  pin.Flush();
  EXPECT_EQ(0x110u, U32(1536));
  EXPECT_EQ(272u, U32(1540));
  EXPECT_EQ(static_cast<uint8_t>(2 + 100), At(1536 + 100, 1)[0]);
  EXPECT_EQ(0u, pin.PendingCount());

  PutU32(1536, 0);
  Bytes idle = Snapshot();
  pin.Flush();
  EXPECT_EQ(idle, Snapshot()) << "nothing pending, nothing written";
}

// The dropped type goes wherever it stands (first, inside, last); the others keep their
// order, and a message queued afterwards still follows the last one left.
TEST_F(Mailbox, DropPendingTakesOutOneTypeAndKeepsTheOrder) {
  CControlChannel pin(FALSE, 0, Name());
  ASSERT_EQ(1, pin.Post(Make(0x410, 16, 0)));
  ASSERT_EQ(1, pin.Post(Make(0x110, 40, 1)));
  ASSERT_EQ(1, pin.Post(Make(0x410, 16, 0)));
  ASSERT_EQ(1, pin.Post(Make(0x120, 40, 2)));
  ASSERT_EQ(1, pin.Post(Make(0x410, 16, 0)));
  // The queue 410, 110, 410, 120, 410 shrinks to 110, 120. The last message goes too, so the
  // queue's end must move back to 120 or the next Post would be lost.
  pin.DropPending(0x410);
  EXPECT_EQ(2u, pin.PendingCount());
  ASSERT_EQ(1, pin.Post(Make(0x130, 40, 3)));
  for (uint32_t type : {0x110u, 0x120u, 0x130u}) {
    pin.Flush();
    EXPECT_EQ(type, U32(1536));
    PutU32(1536, 0);
  }
  EXPECT_EQ(0u, pin.PendingCount());
  pin.DropPending(0x410);  // an empty queue stays empty
  ASSERT_EQ(1, pin.Post(Make(0x410, 16, 0)));
  // Removing the only message must reset both ends of the queue, which the Post after it puts to
  // the test.
  pin.DropPending(0x410);
  EXPECT_EQ(0u, pin.PendingCount());
  ASSERT_EQ(1, pin.Post(Make(0x140, 16, 0)));
  pin.Flush();
  EXPECT_EQ(0x140u, U32(1536));
}

TEST_F(Mailbox, ReceiveCopiesTheMessageAndEmptiesTheInbox) {
  CControlChannel pin(FALSE, 0, Name());
  // Starts as a non-null value to show that Receive itself sets the pointer to null when there is
  // nothing to read.
  CTRLMSG* got = reinterpret_cast<CTRLMSG*>(1);
  EXPECT_EQ(0, pin.Receive(&got));
  EXPECT_EQ(nullptr, got);

  uint8_t msg[24];
  corva::ControlCommand seek;
  seek.type = corva::CTRL_SEEK;
  seek.seconds = 90;
  ASSERT_EQ(24u, corva::EncodeCommand(seek, msg, sizeof msg));
  view_.Write(1024, msg, sizeof msg);
  PutU32(1024 + 24, 0xABABABAB);  // beyond cbSize: not part of the message

  ASSERT_EQ(1, pin.Receive(&got));
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(0, std::memcmp(msg, got, sizeof msg));
  // Only the type word is cleared, and only after the copy is made: from then on the peer may
  // overwrite the box.
  EXPECT_EQ(0u, U32(1024)) << "the inbox is empty again";
  EXPECT_EQ(0, std::memcmp(msg + 4, At(1028, 20).data(), 20)) << "the rest stays";
  CControlChannel::FreeMessage(got);

  EXPECT_EQ(0, pin.Receive(&got));
  EXPECT_EQ(nullptr, got);
  EXPECT_EQ(0, pin.Receive(nullptr));
}

TEST_F(Mailbox, ReceiveDropsMessagesOfImpossibleSize) {
  CControlChannel pin(FALSE, 0, Name());
  DWORD dropped = 0;
  // Sizes on both sides of the valid range: 15 is one below the header and 513 one above the box.
  // A refused message must still clear the type word, or the peer would wait forever.
  for (uint32_t size : {0u, 1u, 15u, 513u, 16384u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    PutU32(1024, corva::CTRL_PLAY_FILE);
    PutU32(1028, size);
    CTRLMSG* got = nullptr;
    EXPECT_EQ(0, pin.Receive(&got)) << size;
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(0u, U32(1024)) << "dropped, so that the peer can go on";
    EXPECT_EQ(++dropped, pin.RejectedCount());
  }
}

TEST_F(Mailbox, PostRefusesWhatCannotBeSent) {
  CControlChannel pin(FALSE, 0, Name());
  EXPECT_EQ(0, pin.Post(nullptr));
  EXPECT_EQ(nullptr, CControlChannel::AllocMessage(1, 15));
  EXPECT_EQ(nullptr, CControlChannel::AllocMessage(1, 513));
  // A type of 0 in the outbox would read as empty, so the peer would never see the message. The
  // tests hand a message over with Post and do not free it afterwards, even when it is refused.
  EXPECT_EQ(0, pin.Post(CControlChannel::AllocMessage(0, 16))) << "type 0 marks empty";
  CTRLMSG* big = CControlChannel::AllocMessage(1, 512);
  // AllocMessage checked 512, but the size can be changed afterwards, so Post has to check it
  // again.
  big->cbSize = 600;  // would spill into the next mailbox
  EXPECT_EQ(0, pin.Post(big));
  EXPECT_EQ(0u, pin.PendingCount());
  pin.Flush();
  EXPECT_EQ(0u, U32(1536));
}

TEST_F(Mailbox, DestructionDropsUnsentMessages) {
  {
    CControlChannel pin(FALSE, 0, Name());
    for (int i = 0; i < 5; ++i) pin.Post(Make(0x410, 16, 0));
    // One of the five messages reaches the outbox; the other four go with the queue. The one
    // delivered stays after the slot is released.
    pin.Flush();
  }
  EXPECT_EQ(0x410u, U32(1536));
  EXPECT_EQ(0, At(1, 1)[0]) << "slot released";
}

TEST_F(Mailbox, SixteenPinsOverFifteenSlots) {
  std::vector<std::unique_ptr<CControlChannel>> pins;
  for (int i = 1; i <= 15; ++i) {
    pins.push_back(std::make_unique<CControlChannel>(FALSE, 0, Name()));
    EXPECT_EQ(i, pins.back()->Slot());
  }
  Bytes before = Snapshot();
  {
    CControlChannel sixteenth(FALSE, 0, Name());
    // Slot 0 means no slot. All fifteen marked slots have living owners here, so none can be
    // reclaimed.
    EXPECT_EQ(0, sixteenth.Slot());
    EXPECT_FALSE(sixteenth.IsConnected());
    EXPECT_EQ(0, sixteenth.Post(Make(0x410, 16, 0)));
    sixteenth.Flush();
    // Slot 0's area is the table, whose first word is not 0: it must not be taken for a
    // message.
    CTRLMSG* got = nullptr;
    EXPECT_EQ(0, sixteenth.Receive(&got));
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(0, sixteenth.AllocSlot());
    // It waits, and says so in the list that the control program counts.
    EXPECT_TRUE(sixteenth.WaitsForSlot());
    EXPECT_EQ(GetCurrentProcessId(), U32(corva::WaitingOffset(0)));
    EXPECT_EQ(1u, CControlChannel::CountWaiting(view_));
    {
      CControlChannel seventeenth(FALSE, 0, Name());
      EXPECT_TRUE(seventeenth.WaitsForSlot());
      // Both waiting channels belong to this process and still count as two: the list has an entry
      // per channel, not per process.
      EXPECT_EQ(2u, CControlChannel::CountWaiting(view_));
    }
    EXPECT_EQ(1u, CControlChannel::CountWaiting(view_));
    EXPECT_FALSE(pins.front()->WaitsForSlot()) << "a pin with a slot does not wait";
  }
  // The waiting entries are cleared by the destructors, so the section returns to its state with
  // fifteen pins.
  EXPECT_EQ(before, Snapshot()) << "the sixteenth pin left something in the section";
  EXPECT_EQ(0u, CControlChannel::CountWaiting(view_));
}

// A waiting application that ended without leaving the list is not counted, and its entry
// is taken again.
TEST_F(Mailbox, AWaitingApplicationThatEndedIsNotCounted) {
  std::vector<std::unique_ptr<CControlChannel>> pins;
  for (int i = 1; i <= 15; ++i) pins.push_back(std::make_unique<CControlChannel>(FALSE, 0, Name()));
  corva_test::ChildProcess gone;
  ASSERT_TRUE(gone.Start("control_peer.exe", ""));
  const DWORD pid = gone.Id();
  gone.Terminate();
  // An entry left behind by a process that has ended. Counting skips it without help from anyone,
  // and the next channel to wait overwrites it.
  PutU32(corva::WaitingOffset(0), pid);
  EXPECT_EQ(0u, CControlChannel::CountWaiting(view_));
  CControlChannel waiting(FALSE, 0, Name());
  EXPECT_TRUE(waiting.WaitsForSlot());
  EXPECT_EQ(GetCurrentProcessId(), U32(corva::WaitingOffset(0)));
  EXPECT_EQ(1u, CControlChannel::CountWaiting(view_));
}

TEST_F(Mailbox, ControlProgramSideUsesTheGivenSlot) {
  Bytes before = Snapshot();
  {
    // TRUE selects the control program's side, where the boxes swap roles: for slot 3 it writes at
    // 3 * 1024 = 3072 and reads at 3584.
    CControlChannel ctl(TRUE, 3, Name());
    EXPECT_EQ(3, ctl.Slot());
    EXPECT_EQ(3072u, ctl.OutboxOffset());
    EXPECT_EQ(3584u, ctl.InboxOffset());
    EXPECT_EQ(before, Snapshot()) << "the control program takes no slot";
  }
  EXPECT_EQ(before, Snapshot()) << "nor releases one";

  for (int bad : {0, -1, 16, 1000}) {
    CControlChannel ctl(TRUE, bad, Name());
    EXPECT_FALSE(ctl.IsConnected()) << bad;
    EXPECT_EQ(0, ctl.Post(Make(corva::CTRL_PAUSE, 16, 0)));
    ctl.Flush();
    CTRLMSG* got = nullptr;
    EXPECT_EQ(0, ctl.Receive(&got));
  }
  EXPECT_EQ(before, Snapshot());
}

TEST_F(Mailbox, BothSidesInTurn) {
  CControlChannel pin(FALSE, 0, Name());
  CControlChannel ctl(TRUE, pin.Slot(), Name());
  corva::ControlCommand play;
  play.type = corva::CTRL_PLAY_FILE;
  std::strcpy(play.path, "C:\\clip.avi");
  uint8_t buf[corva::kMaxMessageSize];
  uint32_t n = corva::EncodeCommand(play, buf, sizeof buf);
  CTRLMSG* m = CControlChannel::AllocMessage(play.type, n);
  std::memcpy(m, buf, n);
  ctl.Post(m);
  ctl.Flush();
  pin.Post(Make(corva::NOTIFY_COMPLETE, 16, 0));
  // Both directions are filled before either is read; each has a box of its own, so neither
  // message disturbs the other.
  pin.Flush();

  CTRLMSG* got = nullptr;
  ASSERT_EQ(1, pin.Receive(&got));
  corva::ControlCommand cmd;
  ASSERT_EQ(corva::DecodeStatus::kOk, corva::DecodeCommand(got, got->cbSize, &cmd));
  EXPECT_STREQ("C:\\clip.avi", cmd.path);
  EXPECT_EQ(1u, got->nSlot);
  CControlChannel::FreeMessage(got);

  ASSERT_EQ(1, ctl.Receive(&got));
  EXPECT_EQ(corva::NOTIFY_COMPLETE, got->dwType);
  CControlChannel::FreeMessage(got);
}

TEST_F(Mailbox, NoSectionMeansNoMemoryTouched) {
  // A mutex holds the name: the section cannot be created.
  std::string name = corva_test::UniqueSectionName("mutex");
  // Mutexes and sections share one namespace in Windows, so a section cannot be created under a
  // name that a mutex holds.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(nullptr, mutex);
  {
    CControlChannel pin(FALSE, 0, name.c_str());
    EXPECT_EQ(0, pin.Slot());
    EXPECT_FALSE(pin.IsConnected());
    EXPECT_EQ(0, pin.AllocSlot());
    pin.FreeSlot(1);
    EXPECT_EQ(0, pin.Post(Make(0x410, 16, 0)));
    pin.Flush();
    CTRLMSG* got = nullptr;
    EXPECT_EQ(0, pin.Receive(&got));
  }
  CloseHandle(mutex);
}

TEST_F(Mailbox, AnExistingSmallerSectionIsNotUsed) {
  std::string name = corva_test::UniqueSectionName("small");
  HANDLE small =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(nullptr, small);
  CSharedMemory mem;
  // Opening a name that exists yields the old section with its old size. With 4096 bytes instead
  // of 16384, slot 4 and above would lie outside it.
  EXPECT_EQ(0, mem.Open(name.c_str(), corva::kSectionSize));
  EXPECT_FALSE(mem.IsOpen());
  CControlChannel pin(FALSE, 0, name.c_str());
  EXPECT_FALSE(pin.IsConnected());
  CloseHandle(small);
}

TEST_F(Mailbox, SharedMemoryStaysInsideTheSection) {
  uint8_t buf[8] = {};
  EXPECT_FALSE(view_.Read(16380, buf, 8));
  EXPECT_FALSE(view_.Write(16384, buf, 1));
  // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which a plain comparison of the sum with the
  // section size would let through.
  EXPECT_FALSE(view_.Read(0xFFFFFFF0u, buf, 0x20));
  // 16376 + 8 = 16384 ends exactly at the section's end and is allowed, unlike 16380 + 8 above.
  EXPECT_TRUE(view_.Read(16376, buf, 8));
  uint32_t v = 0;
  EXPECT_FALSE(view_.LoadAcquire(2, &v)) << "words are aligned";
  EXPECT_FALSE(view_.StoreRelease(16384, 1));
  EXPECT_TRUE(view_.LoadAcquire(16380, &v));
}

// Random contents in both directions' inboxes of the last slot, whose mailbox B ends the
// section: whatever the peer writes, the copy is bounded and decoding stays in it.
TEST_F(Mailbox, RandomMailboxContents) {
  // Marking slots 1 to 14 leaves only 15, whose second box covers 15872 to 16383: a read past it
  // would leave the section.
  for (DWORD i = 1; i <= 14; ++i) view_.Write(i, "\x80", 1);
  CControlChannel pin(FALSE, 0, Name());
  ASSERT_EQ(15, pin.Slot());
  CControlChannel ctl(TRUE, 15, Name());
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(1234);
  const uint32_t sizes[] = {0,   15,  16,  17,  20,  24,      36,
                            271, 272, 511, 512, 513, 0x10000, 0xFFFFFFFF};
  const uint32_t types[] = {corva::CTRL_SELECT_SOURCE,
                            corva::CTRL_PLAY_FILE,
                            corva::CTRL_SET_RATE,
                            corva::CTRL_SEEK,
                            corva::CTRL_PAUSE,
                            corva::CTRL_STOP,
                            corva::CTRL_SCREEN_CURSOR,
                            corva::CTRL_SCREEN_WINDOW,
                            corva::CTRL_SCREEN_RECT,
                            corva::NOTIFY_HOST,
                            corva::NOTIFY_COMPLETE,
                            7,
                            0xFFFFFFFF};
  int received = 0, decoded = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    uint8_t box[512];
    for (auto& b : box) b = static_cast<uint8_t>(rng());
    // Three of four types and sizes come from the tables, to reach the valid cases and their
    // edges; the rest are arbitrary 32-bit values.
    uint32_t type = (rng() & 3) ? types[rng() % 13] : rng();
    uint32_t size = (rng() & 3) ? sizes[rng() % 14] : rng();
    std::memcpy(box, &type, 4);
    std::memcpy(box + 4, &size, 4);
    // Odd rounds write to the control program's inbox, even rounds to the pin's, so both readers
    // meet every kind of content.
    CControlChannel& reader = (iter & 1) ? ctl : pin;
    DWORD at = reader.InboxOffset();
    view_.Write(at, box, sizeof box);
    CTRLMSG* got = nullptr;
    if (reader.Receive(&got)) {
      ++received;
      ASSERT_GE(got->cbSize, 16u);
      ASSERT_LE(got->cbSize, 512u);
      ASSERT_EQ(0, std::memcmp(got, box, got->cbSize)) << "the copy differs";
      corva::Notification n;
      if (corva::DecodeNotification(got, got->cbSize, &n) == corva::DecodeStatus::kOk) {
        ++decoded;
        ASSERT_LE(n.hostLength, 256u);
      }
      corva::ControlCommand c;
      if (corva::DecodeCommand(got, got->cbSize, &c) == corva::DecodeStatus::kOk) {
        ASSERT_LE(c.pathLength, 255u);
      }
      CControlChannel::FreeMessage(got);
    }
    // Holds for received and dropped messages alike, so the next round starts from an empty box.
    ASSERT_EQ(0u, U32(at)) << "every message leaves the inbox empty";
  }
  // Guards against a run in which nearly everything is dropped. Nine of the 14 listed sizes are
  // valid, so about 3/4 * 9/14, or 48 percent, of the 20000 rounds should be received.
  EXPECT_GT(received, 1000);
  EXPECT_GT(decoded, 100);
}

}  // namespace
