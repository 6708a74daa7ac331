// Hosts of the camera in processes of their own: hosts that crash give their mailbox slots
// back, and the control program that a host starts holds none of the host's handles.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <memory>
#include <string>
#include <vector>

#include "control/codec/mailbox_layout.h"
#include "control/control_channel.h"
#include "control/shared_memory.h"
#include "tests/control/install_value.h"
#include "tests/support/wait_until.h"
#include "test_process.h"

namespace {

using corva_test::ChildProcess;
using corva_test::WaitUntil;

constexpr DWORD kWaitMs = 60000;

// Probes the mutex named after the slot's owner. Windows removes the name once its last handle is
// closed, also when the process was killed. The probe closes its own handle at once, so it does
// not keep a dead owner's name in being.
bool OwnerAlive(int slot) {
  char name[128];
  CControlChannel::OwnerName(corva::kSectionName, slot, name, sizeof name);
  HANDLE owner = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (owner) CloseHandle(owner);
  return owner != nullptr;
}

int LiveSlots() {
  int n = 0;
  for (int i = corva::kFirstSlot; i <= static_cast<int>(corva::kLastSlot); ++i) n += OwnerAlive(i);
  return n;
}

// Counts the marks in the table, not the living owners. The two counts differ after a crash: a
// killed host's byte stays nonzero while LiveSlots() no longer counts it.
int TakenSlots(const CSharedMemory& view) {
  uint8_t table[corva::kTableSize] = {};
  view.Read(0, table, sizeof table);
  int n = 0;
  for (uint32_t i = corva::kFirstSlot; i <= corva::kLastSlot; ++i)
    n += table[corva::SlotStateOffset(i)] != 0;
  return n;
}

// Gives -1 when the output does not begin with "slot N", so a host that failed before printing
// does not pass for slot 0.
int SlotOf(const std::string& output) {
  int slot = -1;
  return sscanf(output.c_str(), "slot %d", &slot) == 1 ? slot : -1;
}

// The section outlives every host as long as this view, like a control program's, holds
// it: the hosts' slots stay marked as taken when the hosts are killed.
TEST(CameraHosts, CrashedHostsGiveTheirSlotsBack) {
  InstallValue noInstall("");  // no control programs
  CSharedMemory view;
  ASSERT_EQ(1, view.Open(corva::kSectionName, corva::kSectionSize));
  // Cameras already running on this machine use the same section, so every count below is relative
  // to them. With at most 5 of the 15 slots in use, 5 more hosts fit.
  const int base = LiveSlots();
  ASSERT_LE(base, 5) << "other cameras hold most slots";

  // Four rounds of five crashes: more than the table has slots.
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<ChildProcess>> hosts;
    for (int i = 0; i < 5; ++i) {
      hosts.push_back(std::make_unique<ChildProcess>());
      ASSERT_TRUE(hosts.back()->Start("camera_host.exe", "hold"));
    }
    // A host takes its slot some time after Start returns, so the count is polled.
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return LiveSlots() == base + 5; }))
        << "round " << round << ": " << LiveSlots() - base << " of 5 hosts got a slot";
    // A killed host runs no destructors: its table byte stays marked, but the system closes its
    // mutex.
    for (auto& h : hosts) h->Terminate();
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return LiveSlots() == base; }));
    // Proves that the marks really were left behind. Four rounds need 20 slots out of 15, so the
    // later ones succeed only if marked slots without a living owner are given out again.
    EXPECT_GE(TakenSlots(view), base + 5) << "the killed hosts released their slots themselves";
  }

  // A dead host's last notification, left in every mailbox B.
  for (uint32_t i = corva::kFirstSlot; i <= corva::kLastSlot; ++i) {
    // A living camera's mailbox is left alone, since this is the real section and not one of the
    // test's own.
    if (OwnerAlive(static_cast<int>(i))) continue;
    // The four header words: type, size, time and slot. Size 16 is a header without payload.
    const uint32_t stale[4] = {0x410, 16, 0, i};
    view.Write(corva::NotifyMailboxOffset(i), stale, sizeof stale);
  }
  ChildProcess host;
  ASSERT_TRUE(host.Start("camera_host.exe", "once", true));
  DWORD code = 1;
  ASSERT_TRUE(host.Wait(kWaitMs, &code));
  ASSERT_EQ(0u, code) << host.Output();
  const int slot = SlotOf(host.Output());
  EXPECT_GE(slot, 1) << host.Output();
  if (slot >= 1) {
    // Starts at 1 so that a read that fails cannot look like an empty mailbox.
    uint32_t type = 1;
    view.Read(corva::NotifyMailboxOffset(static_cast<uint32_t>(slot)), &type, sizeof type);
    EXPECT_EQ(0u, type) << "the new camera's mailbox B still held the old notification";
  }
  // Takes the planted notifications out again, but only where the type is still 0x410 and no owner
  // lives, so that a running camera's message is not erased.
  for (uint32_t i = corva::kFirstSlot; i <= corva::kLastSlot; ++i) {
    uint32_t type = 0;
    view.Read(corva::NotifyMailboxOffset(i), &type, sizeof type);
    if (type == 0x410 && !OwnerAlive(static_cast<int>(i)))
      view.StoreRelease(corva::NotifyMailboxOffset(i), 0);
  }
}

// Compares names without regard to case. The result is also empty when the snapshot fails, so
// empty does not strictly prove that no such process runs.
std::vector<DWORD> ProcessesNamed(const wchar_t* exe) {
  std::vector<DWORD> found;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32 pe = {};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
    if (_wcsicmp(pe.szExeFile, exe) == 0) found.push_back(pe.th32ProcessID);
  CloseHandle(snap);
  return found;
}

// Waits up to 5 seconds for each process to be gone, because Windows does not delete an executable
// that is still running.
void EndProcesses(const std::vector<DWORD>& pids) {
  for (DWORD pid : pids) {
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!p) continue;
    TerminateProcess(p, 0);
    WaitForSingleObject(p, 5000);
    CloseHandle(p);
  }
}

// A script that pipes a host's output waits for the pipe's end, which comes when the last
// process holding its write end ends: the control program must not be one of them, nor
// hold any other handle of the host's.
TEST(CameraHosts, ControlProgramDoesNotHoldTheHostsPipe) {
  // The program is later found by its name alone, so one that ran before would be counted, and
  // ended, as the host's.
  ASSERT_TRUE(ProcessesNamed(L"ZOZevazor.exe").empty()) << "a control program runs already";
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string install =
      std::string(temp) + "corva-launch-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(install.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA((corva_test::ModuleDir() + "control_stand_in.exe").c_str(),
                        (install + "ZOZevazor.exe").c_str(), FALSE));
  InstallValue dir(install);

  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &sa, 0));
  // Only the write end is meant for the host; the read end stays with the test.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write;
  si.hStdError = write;
  PROCESS_INFORMATION pi = {};
  std::string exe = corva_test::ModuleDir() + "camera_host.exe";
  std::string cmd = "\"" + exe + "\" once";
  ASSERT_TRUE(
      CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  // The test's own write end must go too, or the pipe would never break and the loop below would
  // run its full 30 seconds.
  CloseHandle(write);
  CloseHandle(pi.hThread);

  std::string output;
  bool ended = false;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 30000) {
    DWORD avail = 0;
    // Peeking does not block, so the time limit holds even if nobody writes. The broken-pipe error
    // comes only when every write handle is closed and the data has been read.
    if (!PeekNamedPipe(read, nullptr, 0, nullptr, &avail, nullptr)) {
      ended = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (avail) {
      char buf[256];
      DWORD got = 0;
      if (ReadFile(read, buf, sizeof buf, &got, nullptr)) output.append(buf, got);
      continue;
    }
    Sleep(20);
  }
  CloseHandle(read);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 10000)) << "the host did not end";
  const std::string inheritable = "CorvaTest.Inheritable." + std::to_string(pi.dwProcessId);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(0u, code) << output;
  EXPECT_GE(SlotOf(output), 1) << output;

  std::vector<DWORD> programs;
  // The program may still be starting when the host has ended, so it is polled for; the last list
  // found is kept for the checks and the clean-up.
  WaitUntil(kWaitMs, [&] { return !(programs = ProcessesNamed(L"ZOZevazor.exe")).empty(); });
  EXPECT_EQ(1u, programs.size()) << "the host started no control program";
  EXPECT_TRUE(ended) << "the pipe stayed open after the host ended";
  // The host has ended and the test never opened this event before, so the name can exist now only
  // through an inherited handle.
  HANDLE kept = OpenEventA(SYNCHRONIZE, FALSE, inheritable.c_str());
  EXPECT_EQ(nullptr, kept) << "the control program inherited the host's handles";
  if (kept) CloseHandle(kept);
  EndProcesses(programs);
  DeleteFileA((install + "ZOZevazor.exe").c_str());
  RemoveDirectoryA(install.c_str());
}

}  // namespace
