/*
 * Builds control messages byte by byte, passes them through a pin's mailboxes as the control
 * program would, and runs a source pin into a Null Renderer. A message starts as a header in a
 * zeroed buffer and grows as the Put calls write past its end. ControlPeer then sends it through
 * the channel or straight into shared memory; both ways meet in the mailbox's type word, where
 * zero means empty.
 */
#include "tests/control/pin_peer.h"

#include "control/codec/ctrl_codec.h"
#include "control/codec/mailbox_layout.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"

#include <algorithm>
#include <cstring>

// The header keeps cbSize as given, but the buffer follows it only up to kMailboxSize, so a huge
// cbSize allocates little; a larger length still counts.
MessageBytes::MessageBytes(uint32_t type, uint32_t cbSize, size_t length)
    : m_bytes(std::max<size_t>({length, std::min(cbSize, corva::kMailboxSize), corva::kHeaderSize}),
              0) {
  corva::WriteHeader(m_bytes.data(), corva::CTRLMSG{type, cbSize, 0, 0});
}

MessageBytes& MessageBytes::Put32(size_t offset, uint32_t value) {
  if (offset + 4 > m_bytes.size()) m_bytes.resize(offset + 4);
  corva::StoreLE32(&m_bytes[offset], value);
  return *this;
}

// Stores the low half first: 1.0 has the bits 0x3FF0000000000000, so 0 goes to offset and
// 0x3FF00000 to offset + 4.
MessageBytes& MessageBytes::PutDouble(size_t offset, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  Put32(offset, static_cast<uint32_t>(bits));
  return Put32(offset + 4, static_cast<uint32_t>(bits >> 32));
}

MessageBytes& MessageBytes::PutBytes(size_t offset, const void* data, size_t n) {
  if (offset + n > m_bytes.size()) m_bytes.resize(offset + n);
  memcpy(&m_bytes[offset], data, n);
  return *this;
}

MessageBytes& MessageBytes::PutText(size_t offset, const std::string& text) {
  return PutBytes(offset, text.c_str(), text.size() + 1);
}

uint32_t MessageBytes::Type() const { return corva::LoadLE32(&m_bytes[0]); }
uint32_t MessageBytes::Size() const { return corva::LoadLE32(&m_bytes[4]); }

ControlPeer::ControlPeer(int nSlot) : m_nSlot(nSlot), m_channel(TRUE, nSlot) {
  m_memory.Open(corva::kSectionName, corva::kSectionSize);
}

bool ControlPeer::Send(const MessageBytes& msg) {
  corva::CTRLMSG* p = CControlChannel::AllocMessage(msg.Type(), msg.Size());
  if (!p) return false;
  memcpy(p, msg.Bytes().data(), msg.Size());
  if (!m_channel.Post(p)) return false;
  m_channel.Flush();
  if (m_channel.PendingCount() == 0) return true;
  // The message is dropped here so that a caller who retries after false does not queue it twice.
  m_channel.ClearPending();
  return false;
}

void ControlPeer::SendRaw(const MessageBytes& msg) {
  const DWORD box = corva::CommandMailboxOffset(static_cast<uint32_t>(m_nSlot));
  const size_t n = std::min<size_t>(msg.Bytes().size(), corva::kMailboxSize);
  // The payload goes in before the type word, whose release store publishes it; a reader that sees
  // the new type with an acquire load also sees these bytes.
  m_memory.Write(box + 4, msg.Bytes().data() + 4, static_cast<DWORD>(n - 4));
  m_memory.StoreRelease(box, msg.Type());
}

void ControlPeer::Scribble(uint8_t value) {
  std::vector<uint8_t> fill(corva::kMailboxSize - 4, value);
  m_memory.Write(corva::CommandMailboxOffset(static_cast<uint32_t>(m_nSlot)) + 4, fill.data(),
                 static_cast<DWORD>(fill.size()));
}

bool ControlPeer::CommandPending() const {
  uint32_t type = 0;
  m_memory.LoadAcquire(corva::CommandMailboxOffset(static_cast<uint32_t>(m_nSlot)), &type);
  return type != 0;
}

bool ControlPeer::Receive(std::vector<uint8_t>* msg) {
  corva::CTRLMSG* p = nullptr;
  if (!m_channel.Receive(&p)) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p);
  // Copied out by the message's own cbSize, because the channel's message is freed right after.
  msg->assign(bytes, bytes + p->cbSize);
  CControlChannel::FreeMessage(p);
  return true;
}

void ControlPeer::DropNotifications() {
  m_memory.StoreRelease(corva::NotifyMailboxOffset(static_cast<uint32_t>(m_nSlot)), 0);
}

std::string AssetsDir() {
  std::string dir = CORVA_ASSETS_DIR;
  std::replace(dir.begin(), dir.end(), '/', '\\');
  return dir;
}

std::string Asset(const char* name) { return AssetsDir() + "\\" + name; }

HRESULT RunIntoNullRenderer(IBaseFilter* pSource, IPin* pOut, IBaseFilter* pMiddle,
                            IGraphBuilder** ppGraph, IMediaControl** ppControl) {
  *ppGraph = nullptr;
  *ppControl = nullptr;
  IGraphBuilder* graph = nullptr;
  IBaseFilter* null = nullptr;
  IPin* in = nullptr;
  IPin* middleIn = nullptr;
  IPin* middleOut = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&null));
  if (SUCCEEDED(hr)) hr = graph->AddFilter(pSource, L"Camera");
  if (SUCCEEDED(hr)) hr = graph->AddFilter(null, L"Null");
  if (SUCCEEDED(hr) && pMiddle) hr = graph->AddFilter(pMiddle, L"Middle");
  if (SUCCEEDED(hr)) {
    in = corva_test::FirstPin(null, PINDIR_INPUT);
    if (pMiddle) {
      middleIn = corva_test::FirstPin(pMiddle, PINDIR_INPUT);
      middleOut = corva_test::FirstPin(pMiddle, PINDIR_OUTPUT);
    }
    // A missing pin becomes E_FAIL here, before Connect could be handed a null.
    hr = in && (!pMiddle || (middleIn && middleOut)) ? S_OK : E_FAIL;
  }
  if (SUCCEEDED(hr)) hr = graph->Connect(pOut, pMiddle ? middleIn : in);
  if (SUCCEEDED(hr) && pMiddle) hr = graph->Connect(middleOut, in);
  if (SUCCEEDED(hr))
    hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(ppControl));
  // Run may return S_FALSE while the graph is still changing state; that counts as success, and
  // the caller gets S_OK.
  if (SUCCEEDED(hr)) hr = (*ppControl)->Run();
  // The pins and the renderer are released on success too, since the graph holds its own
  // references to its filters.
  if (in) in->Release();
  if (middleIn) middleIn->Release();
  if (middleOut) middleOut->Release();
  if (null) null->Release();
  if (FAILED(hr)) {
    // Set only when the control interface was obtained and Run then failed; it is released with
    // the graph so that the caller receives two nulls.
    if (*ppControl) (*ppControl)->Release();
    *ppControl = nullptr;
    if (graph) graph->Release();
    return hr;
  }
  *ppGraph = graph;
  return S_OK;
}
