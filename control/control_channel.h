// One endpoint of a slot of the shared mailbox. The filter's pin allocates its slot, reads
// mailbox A and writes mailbox B; the control program is given the slot and does the
// opposite. Each mailbox has one writer and one reader, and holds one message at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "control/codec/ctrl_messages.h"
#include "control/codec/mailbox_layout.h"
#include "control/shared_memory.h"

class CControlChannel {
 public:
  // Without bFixedSlot the endpoint takes the first free slot (the filter's side); with it,
  // it works on nSlot (the control program's side). pszSection names another section than
  // the camera's, for tests.
  explicit CControlChannel(BOOL bFixedSlot = FALSE, int nSlot = 0,
                           const char* pszSection = nullptr);
  ~CControlChannel();
  CControlChannel(const CControlChannel&) = delete;
  CControlChannel& operator=(const CControlChannel&) = delete;

  // The first free slot, marked as taken and cleared; 0 when all are taken or there is no
  // section. A slot whose owner process has ended counts as free when no other is.
  int AllocSlot();
  // Slots outside 1 to 15 are ignored.
  void FreeSlot(int nSlot);

  // The name of the object that shows a slot's owner to be alive: the owning endpoint holds
  // it open, and the system closes it when the owner's process ends, however it ends.
  static void OwnerName(const char* pszSection, int nSlot, char* pszName, size_t cchName);

  // Queues a heap message from AllocMessage and takes it over. Answers 1; 0 for NULL, for a
  // message whose type is 0 or whose cbSize is not 16 to 512, and on an endpoint without a
  // section or slot. A message that is not queued is freed.
  int Post(corva::CTRLMSG* pMsg);
  // Writes the oldest queued message into the outbox when the peer has emptied it.
  void Flush();
  // 1 and a heap copy of the inbox's message (free it with FreeMessage), or 0 and NULL when
  // there is none. A message whose cbSize is not 16 to 512 is dropped unread.
  int Receive(corva::CTRLMSG** ppMsg);
  // The type of the message waiting in the inbox, left there; 0 when it is empty.
  uint32_t Waiting() const;
  void ClearPending();
  // Takes the queued messages of one type out of the queue, unsent.
  void DropPending(uint32_t dwType);

  // A zero-filled message of cbSize bytes (16 to 512) with dwType and cbSize set; NULL
  // otherwise or when memory is short.
  static corva::CTRLMSG* AllocMessage(uint32_t dwType, uint32_t cbSize);
  static void FreeMessage(corva::CTRLMSG* pMsg);

  int Slot() const { return m_nSlot; }
  // A filter's endpoint that found every slot taken, in the section's list of applications
  // that wait for the camera until it goes.
  bool WaitsForSlot() const { return m_nWaiting != 0; }
  // The applications that wait for the camera: entries of the list whose process runs.
  static uint32_t CountWaiting(const CSharedMemory& section);
  bool IsConnected() const { return m_nSlot != 0 && m_Memory.IsOpen(); }
  DWORD InboxOffset() const { return m_nInbox; }
  DWORD OutboxOffset() const { return m_nOutbox; }
  size_t PendingCount() const;
  // Messages dropped by Receive because of their size.
  DWORD RejectedCount() const { return m_nRejected; }
  // The dwTime that Post gave the last message it queued (0: none yet). Each message of an
  // endpoint gets a time of its own.
  DWORD LastStamp() const { return m_dwLastStamp; }

 private:
  struct Node {
    Node* pNext;
    corva::CTRLMSG* pMsg;
  };

  bool SetTableByte(DWORD nByte, uint8_t value);
  // Creates slot i's owner object; NULL when it exists already (another endpoint owns the
  // slot or is taking it). *pbNoObjects says that the system gave us none at all.
  HANDLE ClaimOwner(uint32_t nSlot, bool* pbNoObjects);
  void ClearSlot(uint32_t nSlot);
  void JoinWaiting();
  static bool ProcessRuns(uint32_t pid);

  Node* m_pPending = nullptr;  // oldest first
  Node* m_pLast = nullptr;
  CSharedMemory m_Memory;
  int m_nSlot = 0;
  uint32_t m_nWaiting = 0;  // the entry in the waiting list, from 1
  BOOL m_bFixedSlot = FALSE;
  DWORD m_nInbox = 0;
  DWORD m_nOutbox = 0;
  DWORD m_nRejected = 0;
  DWORD m_dwLastStamp = 0;
  char m_szSection[64] = {};
  // The owner objects of the slots this endpoint allocated, by slot number.
  HANDLE m_ahOwner[corva::kLastSlot + 1] = {};
};
