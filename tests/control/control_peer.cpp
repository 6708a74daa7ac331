// A second process on the mailbox, driven by the tests:
//   control_peer alloc <section>              takes a slot, answers it as exit code, releases it
//   control_peer leak <section>               takes a slot and ends without releasing it
//   control_peer race <section> <tag>         waits for <tag>.go, takes a slot, signals
//                                             <tag>.ready, waits for <tag>.release
//   control_peer echo <section> <slot> <n>    on the control program's side of the slot,
//                                             sends every message back until n are echoed
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "control/control_channel.h"

namespace {

constexpr DWORD kTimeoutMs = 60000;

HANDLE OpenNamed(const std::string& tag, const char* what, bool semaphore) {
  std::string name = tag + "." + what;
  return semaphore ? OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, name.c_str())
                   : OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
}

int Race(const char* section, const std::string& tag) {
  HANDLE go = OpenNamed(tag, "go", false);
  HANDLE ready = OpenNamed(tag, "ready", true);
  HANDLE release = OpenNamed(tag, "release", false);
  if (!go || !ready || !release) return 100;
  if (WaitForSingleObject(go, kTimeoutMs) != WAIT_OBJECT_0) return 101;
  CControlChannel channel(FALSE, 0, section);
  ReleaseSemaphore(ready, 1, nullptr);
  if (WaitForSingleObject(release, kTimeoutMs) != WAIT_OBJECT_0) return 102;
  return channel.Slot();
}

int Echo(const char* section, int slot, int count) {
  CControlChannel channel(TRUE, slot, section);
  if (!channel.IsConnected()) return 100;
  int echoed = 0;
  DWORD start = GetTickCount();
  while (echoed < count || channel.PendingCount() != 0) {
    if (GetTickCount() - start > kTimeoutMs) return 101;
    channel.Flush();
    corva::CTRLMSG* pMsg = nullptr;
    if (channel.Receive(&pMsg)) {
      corva::CTRLMSG* pCopy = CControlChannel::AllocMessage(pMsg->dwType, pMsg->cbSize);
      std::memcpy(pCopy, pMsg, pMsg->cbSize);
      CControlChannel::FreeMessage(pMsg);
      channel.Post(pCopy);
      ++echoed;
    } else {
      Sleep(0);
    }
  }
  return echoed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 200;
  std::string mode = argv[1];
  const char* section = argv[2];
  if (mode == "alloc") {
    CControlChannel channel(FALSE, 0, section);
    return channel.Slot();
  }
  if (mode == "leak") {
    CControlChannel* pChannel = new CControlChannel(FALSE, 0, section);
    ExitProcess(static_cast<UINT>(pChannel->Slot()));
  }
  if (mode == "race" && argc == 4) return Race(section, argv[3]);
  if (mode == "echo" && argc == 5) return Echo(section, std::atoi(argv[3]), std::atoi(argv[4]));
  return 200;
}
