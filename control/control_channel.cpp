#include "control/control_channel.h"

#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/codec/mailbox_layout.h"

using corva::CTRLMSG;

CControlChannel::CControlChannel(BOOL bFixedSlot, int nSlot, const char* pszSection) {
  const char* section = pszSection ? pszSection : corva::kSectionName;
  strncpy(m_szSection, section, sizeof(m_szSection) - 1);
  m_Memory.Open(section, corva::kSectionSize);
  m_bFixedSlot = bFixedSlot;
  if (!m_Memory.IsOpen()) return;

  if (bFixedSlot) {
    if (!corva::IsValidSlot(static_cast<uint32_t>(nSlot))) return;
    m_nSlot = nSlot;
    m_nOutbox = corva::CommandMailboxOffset(m_nSlot);
    m_nInbox = corva::NotifyMailboxOffset(m_nSlot);
  } else {
    m_nSlot = AllocSlot();
    if (m_nSlot == 0) {
      JoinWaiting();
      return;
    }
    m_nInbox = corva::CommandMailboxOffset(m_nSlot);
    m_nOutbox = corva::NotifyMailboxOffset(m_nSlot);
  }
}

CControlChannel::~CControlChannel() {
  ClearPending();
  if (!m_bFixedSlot && m_nSlot != 0) FreeSlot(m_nSlot);
  if (m_nWaiting) {
    uint32_t previous = 0;
    m_Memory.CompareExchange(corva::WaitingOffset(m_nWaiting - 1), 0, GetCurrentProcessId(),
                             &previous);
    m_nWaiting = 0;
  }
  for (HANDLE& owner : m_ahOwner) {
    if (owner) CloseHandle(owner);
    owner = nullptr;
  }
  m_Memory.Close();
}

// An entry is free when it is 0 or names a process that has ended (it went without leaving).
void CControlChannel::JoinWaiting() {
  const uint32_t pid = GetCurrentProcessId();
  for (uint32_t i = 0; i < corva::kWaitingCount; ++i) {
    uint32_t held = 0;
    if (!m_Memory.LoadAcquire(corva::WaitingOffset(i), &held)) return;
    if (held != 0 && ProcessRuns(held)) continue;
    uint32_t previous = 0;
    if (m_Memory.CompareExchange(corva::WaitingOffset(i), pid, held, &previous) &&
        previous == held) {
      m_nWaiting = i + 1;
      return;
    }
  }
}

bool CControlChannel::ProcessRuns(uint32_t pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  const bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return runs;
}

uint32_t CControlChannel::CountWaiting(const CSharedMemory& section) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < corva::kWaitingCount; ++i) {
    uint32_t pid = 0;
    if (section.LoadAcquire(corva::WaitingOffset(i), &pid) && pid != 0 && ProcessRuns(pid)) ++n;
  }
  return n;
}

void CControlChannel::OwnerName(const char* pszSection, int nSlot, char* pszName, size_t cchName) {
  snprintf(pszName, cchName, "%s Slot %d Owner", pszSection, nSlot);
}

HANDLE CControlChannel::ClaimOwner(uint32_t nSlot, bool* pbNoObjects) {
  char name[128];
  OwnerName(m_szSection, static_cast<int>(nSlot), name, sizeof name);
  SetLastError(ERROR_SUCCESS);
  HANDLE owner = CreateMutexA(nullptr, FALSE, name);
  const DWORD error = GetLastError();
  *pbNoObjects = owner == nullptr;
  if (owner && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(owner);
    return nullptr;
  }
  return owner;
}

// What an earlier owner left in the slot's mailboxes is not for the new one: its last
// notification would reach the control program as the new pin's.
void CControlChannel::ClearSlot(uint32_t nSlot) {
  static const BYTE kZeros[corva::kMailboxSize] = {};
  const DWORD a = corva::CommandMailboxOffset(nSlot), b = corva::NotifyMailboxOffset(nSlot);
  m_Memory.StoreRelease(a, 0);
  m_Memory.StoreRelease(b, 0);
  m_Memory.Write(a + 4, kZeros, corva::kMailboxSize - 4);
  m_Memory.Write(b + 4, kZeros, corva::kMailboxSize - 4);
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

// A slot belongs to the endpoint that created its owner object; the table's byte says it
// is taken to peers that look only at the table. Free slots are taken first; a taken slot
// whose owner object is gone (its process ended without releasing it) only when none is
// free. The owner object is created before the byte is set and closed after it is cleared,
// so a slot being taken or released never looks abandoned.
int CControlChannel::AllocSlot() {
  if (!m_Memory.IsOpen()) return 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = corva::kFirstSlot; i <= corva::kLastSlot; ++i) {
      if (m_ahOwner[i]) continue;  // ours already
      const DWORD nByte = corva::SlotStateOffset(i);
      const DWORD nWord = nByte & ~3u;
      const unsigned shift = (nByte & 3u) * 8;
      uint32_t old = 0;
      if (!m_Memory.LoadAcquire(nWord, &old)) return 0;
      const bool taken = ((old >> shift) & 0xFFu) != 0;
      if (taken != (pass == 1)) continue;

      bool noObjects = false;
      HANDLE owner = ClaimOwner(i, &noObjects);
      if (!owner && !noObjects) continue;  // a live owner, or one taking it now
      if (!owner && taken) continue;       // without owner objects nothing can be reclaimed

      // A reclaimed slot's byte may have been cleared since we looked: its owner was
      // releasing it.
      bool got = taken && SetTableByte(nByte, corva::kSlotTaken);
      while (!got && !taken) {
        uint32_t desired = old | (static_cast<uint32_t>(corva::kSlotTaken) << shift);
        uint32_t seen = 0;
        if (!m_Memory.CompareExchange(nWord, desired, old, &seen)) break;
        if (seen == old) {
          got = true;
          break;
        }
        // Another process changed this word in the meantime: look again.
        old = seen;
        if ((old >> shift) & 0xFFu) break;  // a peer that keeps no owner object took it
      }
      if (!got) {
        if (owner) CloseHandle(owner);
        continue;
      }
      m_ahOwner[i] = owner;
      ClearSlot(i);
      SetTableByte(corva::kTableMarkerOffset, corva::kTableMarker);
      return static_cast<int>(i);
    }
  }
  return 0;
}

void CControlChannel::FreeSlot(int nSlot) {
  if (!corva::IsValidSlot(static_cast<uint32_t>(nSlot)) || !m_Memory.IsOpen()) return;
  SetTableByte(corva::kTableMarkerOffset, corva::kTableMarker);
  SetTableByte(corva::SlotStateOffset(static_cast<uint32_t>(nSlot)), corva::kSlotFree);
  if (m_ahOwner[nSlot]) {
    CloseHandle(m_ahOwner[nSlot]);
    m_ahOwner[nSlot] = nullptr;
  }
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
  // The multimedia timer, made unique and never 0 on this endpoint: the peer may name a
  // message by it (a camera's report tells the last command it took).
  DWORD dwNow = timeGetTime();
  if (m_dwLastStamp && static_cast<LONG>(dwNow - m_dwLastStamp) <= 0) dwNow = m_dwLastStamp + 1;
  if (dwNow == 0) dwNow = 1;
  m_dwLastStamp = dwNow;
  pMsg->dwTime = dwNow;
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

uint32_t CControlChannel::Waiting() const {
  uint32_t type = 0;
  if (!IsConnected() || !m_Memory.LoadAcquire(m_nInbox, &type)) return 0;
  return type;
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
