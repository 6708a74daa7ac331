// Layout of the shared section through which the filter and the control program talk.
// Both sides, and every bitness, include this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corva {

inline constexpr char kSectionName[] = "Corvane Camera Info";
inline constexpr uint32_t kSectionSize = 16384;

// Slot 0 is never handed out: its area holds the slot table.
inline constexpr uint32_t kFirstSlot = 1;
inline constexpr uint32_t kLastSlot = 15;
inline constexpr uint32_t kSlotCount = kLastSlot - kFirstSlot + 1;

inline constexpr uint32_t kTableOffset = 0;
inline constexpr uint32_t kTableSize = 16;
inline constexpr uint32_t kTableMarkerOffset = 0;
// Byte 0 once any slot has been taken or released; a slot's byte while it is taken.
inline constexpr uint8_t kTableMarker = 0x80;
inline constexpr uint8_t kSlotTaken = 0x80;
inline constexpr uint8_t kSlotFree = 0;

inline constexpr uint32_t kSlotStride = 1024;
inline constexpr uint32_t kMailboxSize = 512;

constexpr bool IsValidSlot(uint32_t slot) { return slot >= kFirstSlot && slot <= kLastSlot; }

// Byte of the table that holds a slot's state.
constexpr uint32_t SlotStateOffset(uint32_t slot) { return kTableOffset + 1 + (slot - kFirstSlot); }

// Mailbox A: written by the control program, read by the filter.
constexpr uint32_t CommandMailboxOffset(uint32_t slot) { return slot * kSlotStride; }

// Mailbox B: written by the filter, read by the control program.
constexpr uint32_t NotifyMailboxOffset(uint32_t slot) { return slot * kSlotStride + kMailboxSize; }

// Endpoints that found every slot taken: one word each, the process id of an application
// that waits for the camera (0: free). In slot 0's area, after the table.
inline constexpr uint32_t kWaitingOffset = 64;
inline constexpr uint32_t kWaitingCount = 32;
constexpr uint32_t WaitingOffset(uint32_t i) { return kWaitingOffset + 4 * i; }

static_assert(SlotStateOffset(kLastSlot) < kTableOffset + kTableSize, "table holds every slot");
static_assert(kWaitingOffset >= kTableOffset + kTableSize &&
                  WaitingOffset(kWaitingCount) <= CommandMailboxOffset(kFirstSlot),
              "the waiting list lies between the table and the first mailbox");
static_assert(NotifyMailboxOffset(kLastSlot) + kMailboxSize == kSectionSize,
              "the last mailbox ends the section");
static_assert(CommandMailboxOffset(1) == 1024 && NotifyMailboxOffset(1) == 1536, "slot 1");
static_assert(kTableSize % 4 == 0, "the table is read and written as 32-bit words");

}  // namespace corva
