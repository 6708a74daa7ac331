/*
 * Starts helper programs that sit beside the test binary, waits for them with a time limit and, if
 * asked, collects what they print. Start creates the process and keeps the read end of a pipe;
 * Wait empties that pipe into m_output through Drain and then fetches the exit code. Start has to
 * come first: without a process handle Wait and Running return false and Terminate does nothing.
 * The destructor ends a child that is still running before it closes the handles.
 */
#include "test_process.h"

#include <cstdio>

namespace corva_test {

std::string ModuleDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path);
  size_t slash = s.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

std::string UniqueSectionName(const char* tag) {
  static LONG counter = 0;
  char name[128];
  std::snprintf(name, sizeof name, "CorvaTest.%s.%lu.%ld.%lu", tag, GetCurrentProcessId(),
                InterlockedIncrement(&counter), GetTickCount());
  return name;
}

ChildProcess::~ChildProcess() {
  if (Running()) Terminate();
  if (m_pi.hProcess) CloseHandle(m_pi.hProcess);
  if (m_pi.hThread) CloseHandle(m_pi.hThread);
  if (m_hRead) CloseHandle(m_hRead);
}

bool ChildProcess::Start(const std::string& program, const std::string& args, bool captureOutput) {
  std::string exe = ModuleDir() + program;
  std::string cmd = "\"" + exe + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  HANDLE hWrite = nullptr;
  if (captureOutput) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&m_hRead, &hWrite, &sa, 0)) return false;
    // The child needs only the write end, so the read end is taken out of inheritance.
    SetHandleInformation(m_hRead, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  BOOL ok = CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, captureOutput, 0, nullptr,
                           nullptr, &si, &m_pi);
  // While the parent holds a write end the pipe never counts as closed, and the first peek in
  // Drain could not fail.
  if (hWrite) CloseHandle(hWrite);
  return ok != FALSE;
}

void ChildProcess::Drain(DWORD timeoutMs) {
  if (!m_hRead) return;
  DWORD start = GetTickCount();
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(m_hRead, nullptr, 0, nullptr, &avail, nullptr)) break;  // closed
    if (avail) {
      char buf[4096];
      DWORD got = 0;
      if (!ReadFile(m_hRead, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr) ||
          got == 0)
        break;
      m_output.append(buf, got);
      continue;
    }
    // The 10 ms wait is also the pause between two polls of an empty pipe.
    if (WaitForSingleObject(m_pi.hProcess, 10) == WAIT_OBJECT_0) {
      // Gone: take what is left in the pipe.
      if (PeekNamedPipe(m_hRead, nullptr, 0, nullptr, &avail, nullptr) && avail) continue;
      break;
    }
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (GetTickCount() - start > timeoutMs) break;
  }
}

bool ChildProcess::Wait(DWORD timeoutMs, DWORD* pExitCode) {
  if (!m_pi.hProcess) return false;
  // Reading comes before waiting, because a child blocked on a full pipe would never exit.
  Drain(timeoutMs);
  if (WaitForSingleObject(m_pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    Terminate();
    return false;
  }
  if (pExitCode) GetExitCodeProcess(m_pi.hProcess, pExitCode);
  return true;
}

bool ChildProcess::Running() const {
  return m_pi.hProcess && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

void ChildProcess::Terminate() {
  if (!m_pi.hProcess) return;
  TerminateProcess(m_pi.hProcess, 0xDEAD);
  WaitForSingleObject(m_pi.hProcess, 5000);
}

}  // namespace corva_test
