#pragma once
// Helpers of the tests of the pin's control side: the control program's end of a pin's
// slot, messages built byte by byte, and the camera's install directory in the registry.

#include "control/codec/ctrl_messages.h"
#include "control/control_channel.h"
#include "control/shared_memory.h"
#include "tests/control/install_value.h"

#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <string>
#include <vector>

// A message as the bytes of a mailbox: the header, then the payload at its offsets.
class MessageBytes {
 public:
  // cbSize is what the header says; the bytes may be longer (what follows the message).
  MessageBytes(uint32_t type, uint32_t cbSize, size_t length = 0);
  MessageBytes& Put32(size_t offset, uint32_t value);
  MessageBytes& PutDouble(size_t offset, double value);
  MessageBytes& PutBytes(size_t offset, const void* data, size_t n);
  MessageBytes& PutText(size_t offset, const std::string& text);  // with its zero

  uint32_t Type() const;
  uint32_t Size() const;
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// The control program's side of one slot: fixed-slot channel and the raw section.
class ControlPeer {
 public:
  explicit ControlPeer(int nSlot);
  bool Ok() const { return m_channel.IsConnected() && m_memory.IsOpen(); }

  // Posts the message's first cbSize bytes through the fixed-slot channel, as the control
  // program does; false when the mailbox was still full.
  bool Send(const MessageBytes& msg);
  // Writes all of the given bytes into mailbox A, type word last: for messages the channel
  // would not send (sizes outside 16 to 512) and for what lies after a message.
  void SendRaw(const MessageBytes& msg);
  // Fills the mailbox after its type word, leaving it empty.
  void Scribble(uint8_t value);
  bool CommandPending() const;

  // The next notification out of mailbox B, or false when there is none.
  bool Receive(std::vector<uint8_t>* msg);
  // Empties mailbox B of what an earlier owner of the slot left there.
  void DropNotifications();

 private:
  int m_nSlot;
  CControlChannel m_channel;
  CSharedMemory m_memory;
};

// The assets directory as Wine sees it, with backslashes and no trailing one.
std::string AssetsDir();
std::string Asset(const char* name);

// A new graph that runs pOut (a pin of pSource) into a Null Renderer, through pMiddle (a filter
// of one input and one output, a Sample Grabber say) when it is given. The graph and its
// IMediaControl are referenced for the caller; on a failure, the failing step's code and
// nothing to release.
HRESULT RunIntoNullRenderer(IBaseFilter* pSource, IPin* pOut, IBaseFilter* pMiddle,
                            IGraphBuilder** ppGraph, IMediaControl** ppControl);
