// The mailbox between real processes of the prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/codec/mailbox_layout.h"
#include "control/control_channel.h"
#include "test_process.h"

using corva::CTRLMSG;
using corva_test::ChildProcess;

namespace {

constexpr DWORD kWaitMs = 60000;

// The test process keeps its own view of a uniquely named section open, so the slot table can be
// read directly while peers come and go. The unique name gives each test a fresh table, which is
// why a first pin can be expected in slot 1.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = corva_test::UniqueSectionName("proc");
    ASSERT_EQ(1, view_.Open(name_.c_str(), corva::kSectionSize));
  }
  uint8_t TableByte(DWORD i) const {
    uint8_t b = 0;
    view_.Read(i, &b, 1);
    return b;
  }
  // Blocks until the peer has ended and returns its exit code, which carries the peer's result,
  // such as the slot it got. The checks are EXPECT because a fatal ASSERT cannot be used in a
  // function that returns a value.
  DWORD RunPeer(const std::string& args) {
    ChildProcess child;
    EXPECT_TRUE(child.Start("control_peer.exe", args));
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(child.Wait(kWaitMs, &code));
    return code;
  }

  std::string name_;
  CSharedMemory view_;
};

TEST_F(Processes, APinInAnotherProcessTakesTheNextSlot) {
  CControlChannel first(FALSE, 0, name_.c_str());
  ASSERT_EQ(1, first.Slot());
  EXPECT_EQ(2u, RunPeer("alloc " + name_));
  EXPECT_EQ(0, TableByte(2)) << "released when the other pin went";

  // A process that ends without releasing its slot leaves it taken.
  EXPECT_EQ(2u, RunPeer("leak " + name_));
  EXPECT_EQ(0x80, TableByte(2));
  // Slot 1 is held by first and slot 2 was leaked, so the next free one is 3.
  CControlChannel third(FALSE, 0, name_.c_str());
  EXPECT_EQ(3, third.Slot());
}

TEST_F(Processes, MessagesBothWays) {
  CControlChannel pin(FALSE, 0, name_.c_str());
  ASSERT_EQ(1, pin.Slot());
  const int kCount = 200;
  ChildProcess peer;
  ASSERT_TRUE(peer.Start("control_peer.exe", "echo " + name_ + " 1 " + std::to_string(kCount)));

  for (int i = 0; i < kCount; ++i) {
    // Sizes run from 16 to 512: message 13 has 16 + 481 = 497 bytes, message 14 wraps to 16 + 21 =
    // 37.
    uint32_t size = 16 + static_cast<uint32_t>((i * 37) % 497);
    CTRLMSG* m = CControlChannel::AllocMessage(0x1000 + i, size);
    uint8_t* p = reinterpret_cast<uint8_t*>(m);
    // The fill depends on both message and offset, modulo 256, so swapped or shifted contents
    // show: i = 10, k = 200 gives 270, stored as 14.
    for (uint32_t k = 16; k < size; ++k) p[k] = static_cast<uint8_t>(i * 7 + k);
    ASSERT_EQ(1, pin.Post(m));
  }

  int echoed = 0;
  DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps.
  while (echoed < kCount && GetTickCount() - start < kWaitMs) {
    pin.Flush();
    CTRLMSG* got = nullptr;
    if (!pin.Receive(&got)) {
      Sleep(0);
      continue;
    }
    // Echoes must come back in posting order, so the running count alone gives the expected type,
    // size and bytes.
    const int i = echoed++;
    uint32_t size = 16 + static_cast<uint32_t>((i * 37) % 497);
    ASSERT_EQ(0x1000u + i, got->dwType) << "out of order";
    ASSERT_EQ(size, got->cbSize);
    EXPECT_EQ(1u, got->nSlot);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(got);
    for (uint32_t k = 16; k < size; ++k)
      ASSERT_EQ(static_cast<uint8_t>(i * 7 + k), p[k]) << "message " << i << " byte " << k;
    CControlChannel::FreeMessage(got);
  }
  EXPECT_EQ(kCount, echoed);
  DWORD code = 0;
  ASSERT_TRUE(peer.Wait(kWaitMs, &code));
  EXPECT_EQ(static_cast<DWORD>(kCount), code);
}

// Sixteen processes allocate at the same moment, three times over: fifteen distinct slots
// and one process without a slot each time.
TEST_F(Processes, SimultaneousAllocationsNeverShareASlot) {
  for (int round = 0; round < 3; ++round) {
    std::string tag = name_ + ".r" + std::to_string(round);
    // Manual reset: one SetEvent lets all sixteen through, and a peer that arrives late still
    // passes.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (tag + ".go").c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, (tag + ".release").c_str());
    HANDLE ready = CreateSemaphoreA(nullptr, 0, 16, (tag + ".ready").c_str());
    ASSERT_TRUE(go && release && ready);

    std::vector<std::unique_ptr<ChildProcess>> peers;
    for (int i = 0; i < 16; ++i) {
      peers.push_back(std::make_unique<ChildProcess>());
      ASSERT_TRUE(peers.back()->Start("control_peer.exe", "race " + name_ + " " + tag));
    }
    Sleep(300);  // let them all reach the start line
    SetEvent(go);
    // Takes one count per peer, so the table is read only after sixteen signals and before release
    // is set.
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, kWaitMs)) << "peer " << i;
    for (DWORD s = 1; s <= 15; ++s) EXPECT_EQ(0x80, TableByte(s)) << "slot " << s;
    SetEvent(release);

    // A multiset keeps duplicates, so a slot handed out twice counts 2.
    std::multiset<DWORD> slots;
    for (auto& p : peers) {
      DWORD code = 0xFFFFFFFF;
      ASSERT_TRUE(p->Wait(kWaitMs, &code));
      slots.insert(code);
    }
    EXPECT_EQ(1u, slots.count(0)) << "round " << round;
    for (DWORD s = 1; s <= 15; ++s) EXPECT_EQ(1u, slots.count(s)) << "slot " << s;
    // The next round needs all fifteen slots free again.
    for (DWORD s = 1; s <= 15; ++s) EXPECT_EQ(0, TableByte(s)) << "released, slot " << s;
    CloseHandle(go);
    CloseHandle(release);
    CloseHandle(ready);
  }
}

}  // namespace
