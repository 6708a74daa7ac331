// How the command-line companion talks to a running control program: WM_COPYDATA to the
// control program's main window, so that the control program stays the only writer of its
// mailbox.
#pragma once

#include <windows.h>

#include <cstdint>

namespace corva {

inline constexpr char kControllerWindowClass[] = "CorvaneZOZevazor";
inline constexpr char kCompanionReplyClass[] = "CorvaneZOZctlReply";

// Registered message: the window answers its mailbox slot (0 when it has none).
inline constexpr char kQuerySlotMessage[] = "Corvane.ZOZevazor.QuerySlot";

// COPYDATASTRUCT::dwData of the requests and replies.
enum CompanionRequest : uint32_t {
  // lpData: one catalogue command exactly as it goes into the mailbox (dwTime and nSlot are
  // stamped by the control program).
  kCopyCommand = 0x5A4F5A01,
  // lpData: one 32-bit value, 0 or 1.
  kCopyLoop = 0x5A4F5A02,
  // No data; wParam is the companion's reply window, which receives kCopyStatusReply.
  kCopyStatus = 0x5A4F5A03,
  kCopyStatusReply = 0x5A4F5A04,
  // No data: the control program closes.
  kCopyQuit = 0x5A4F5A05,
};

// What the control program answers to a WM_COPYDATA request.
enum CompanionResult : LRESULT {
  kResultOk = 1,
  kResultUnknownRequest = 0,
  kResultNotConnected = -1,  // no mailbox: no section or no valid slot
  kResultBadCommand = -2,    // not a complete message of the catalogue
};

}  // namespace corva
