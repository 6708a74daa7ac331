#include "control/control_channel.h"

#include <mmsystem.h>

#include <cstdlib>
#include <cstring>

#include "control/codec/mailbox_layout.h"

using corva::CTRLMSG;

CControlChannel::CControlChannel(BOOL bFixedSlot, int nSlot, const char* pszSection) {
  m_Memory.Open(pszSection ? pszSection : corva::kSectionName, corva::kSectionSize);
  m_bFixedSlot = bFixedSlot;
  if (!m_Memory.IsOpen()) return;

  if (bFixedSlot) {
    if (!corva::IsValidSlot(static_cast<uint32_t>(nSlot))) return;
    m_nSlot = nSlot;
    m_nOutbox = corva::CommandMailboxOffset(m_nSlot);
    m_nInbox = corva::NotifyMailboxOffset(m_nSlot);
  } else {
    m_nSlot = AllocSlot();
    if (m_nSlot == 0) return;
    m_nInbox = corva::CommandMailboxOffset(m_nSlot);
    m_nOutbox = corva::NotifyMailboxOffset(m_nSlot);
  }
}

CControlChannel::~CControlChannel() {
  ClearPending();
  if (!m_bFixedSlot && m_nSlot != 0) FreeSlot(m_nSlot);
  m_Memory.Close();
}

// Sets one byte of the slot table with a compare-and-exchange on the word that holds it,
// so that no other process's change to a neighbouring byte is lost.
bool CControlChannel::SetTableByte(DWORD nByte, uint8_t value) {
  const DWORD nWord = nByte & ~3u;
  const unsigned shift = (nByte & 3u) * 8;
  for (;;) {
    uint32_t old = 0;
    if (!m_Memory.LoadAcquire(nWord, &old)) return false;
    uint32_t desired = (old & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    uint32_t seen = 0;
    if (!m_Memory.CompareExchange(nWord, desired, old, &seen)) return false;
    if (seen == old) return true;
  }
}

int CControlChannel::AllocSlot() {
  if (!m_Memory.IsOpen()) return 0;
  for (uint32_t i = corva::kFirstSlot; i <= corva::kLastSlot; ++i) {
    const DWORD nByte = corva::SlotStateOffset(i);
    const DWORD nWord = nByte & ~3u;
    const unsigned shift = (nByte & 3u) * 8;
    for (;;) {
      uint32_t old = 0;
      if (!m_Memory.LoadAcquire(nWord, &old)) return 0;
      if ((old >> shift) & 0xFFu) break;  // taken: try the next slot
      uint32_t desired = old | (static_cast<uint32_t>(corva::kSlotTaken) << shift);
      uint32_t seen = 0;
      if (!m_Memory.CompareExchange(nWord, desired, old, &seen)) return 0;
      if (seen == old) {
        SetTableByte(corva::kTableMarkerOffset, corva::kTableMarker);
        return static_cast<int>(i);
      }
      // Another process changed this word in the meantime: look again.
    }
  }
  return 0;
}

void CControlChannel::FreeSlot(int nSlot) {
  if (!corva::IsValidSlot(static_cast<uint32_t>(nSlot)) || !m_Memory.IsOpen()) return;
  SetTableByte(corva::kTableMarkerOffset, corva::kTableMarker);
  SetTableByte(corva::SlotStateOffset(static_cast<uint32_t>(nSlot)), corva::kSlotFree);
}

CTRLMSG* CControlChannel::AllocMessage(uint32_t dwType, uint32_t cbSize) {
  if (cbSize < corva::kHeaderSize || cbSize > corva::kMaxMessageSize) return nullptr;
  CTRLMSG* pMsg = static_cast<CTRLMSG*>(std::calloc(1, cbSize));
  if (!pMsg) return nullptr;
  pMsg->dwType = dwType;
  pMsg->cbSize = cbSize;
  return pMsg;
}

void CControlChannel::FreeMessage(CTRLMSG* pMsg) { std::free(pMsg); }

int CControlChannel::Post(CTRLMSG* pMsg) {
  if (!pMsg) return 0;
  if (!IsConnected() || pMsg->dwType == 0 || pMsg->cbSize < corva::kHeaderSize ||
      pMsg->cbSize > corva::kMaxMessageSize) {
    FreeMessage(pMsg);
    return 0;
  }
  Node* pNode = static_cast<Node*>(std::malloc(sizeof(Node)));
  if (!pNode) {
    FreeMessage(pMsg);
    return 0;
  }
  pMsg->nSlot = static_cast<uint32_t>(m_nSlot);
  pMsg->dwTime = timeGetTime();
  pNode->pNext = nullptr;
  pNode->pMsg = pMsg;
  if (m_pLast)
    m_pLast->pNext = pNode;
  else
    m_pPending = pNode;
  m_pLast = pNode;
  return 1;
}

void CControlChannel::Flush() {
  if (!m_pPending || !IsConnected()) return;
  uint32_t type = 0;
  if (!m_Memory.LoadAcquire(m_nOutbox, &type) || type != 0) return;

  Node* pNode = m_pPending;
  CTRLMSG* pMsg = pNode->pMsg;
  // Everything after the type word first; the type word, stored last, publishes it.
  const BYTE* pBytes = reinterpret_cast<const BYTE*>(pMsg);
  m_Memory.Write(m_nOutbox + 4, pBytes + 4, pMsg->cbSize - 4);
  m_Memory.StoreRelease(m_nOutbox, pMsg->dwType);

  m_pPending = pNode->pNext;
  if (!m_pPending) m_pLast = nullptr;
  FreeMessage(pMsg);
  std::free(pNode);
}

int CControlChannel::Receive(CTRLMSG** ppMsg) {
  if (!ppMsg) return 0;
  *ppMsg = nullptr;
  if (!IsConnected()) return 0;

  uint32_t type = 0;
  if (!m_Memory.LoadAcquire(m_nInbox, &type) || type == 0) return 0;
  uint32_t cbSize = 0;
  m_Memory.Read(m_nInbox + corva::kHeaderSizeOffset, &cbSize, sizeof cbSize);
  if (cbSize < corva::kHeaderSize || cbSize > corva::kMaxMessageSize) {
    ++m_nRejected;
    m_Memory.StoreRelease(m_nInbox, 0);
    return 0;
  }

  CTRLMSG* pMsg = static_cast<CTRLMSG*>(std::malloc(cbSize));
  if (!pMsg) return 0;  // left in the mailbox for the next turn
  m_Memory.Read(m_nInbox, pMsg, cbSize);
  // The copy keeps the type and size that were checked, whatever the peer did meanwhile.
  pMsg->dwType = type;
  pMsg->cbSize = cbSize;
  m_Memory.StoreRelease(m_nInbox, 0);
  *ppMsg = pMsg;
  return 1;
}

void CControlChannel::ClearPending() {
  while (m_pPending) {
    Node* pNode = m_pPending;
    m_pPending = pNode->pNext;
    FreeMessage(pNode->pMsg);
    std::free(pNode);
  }
  m_pLast = nullptr;
}

void CControlChannel::DropPending(uint32_t dwType) {
  Node** ppLink = &m_pPending;
  m_pLast = nullptr;
  while (Node* pNode = *ppLink) {
    if (pNode->pMsg->dwType == dwType) {
      *ppLink = pNode->pNext;
      FreeMessage(pNode->pMsg);
      std::free(pNode);
    } else {
      m_pLast = pNode;
      ppLink = &pNode->pNext;
    }
  }
}

size_t CControlChannel::PendingCount() const {
  size_t n = 0;
  for (const Node* p = m_pPending; p; p = p->pNext) ++n;
  return n;
}
