// Child processes for the tests: programs that live next to the test binary.
#pragma once

#include <windows.h>

#include <string>

namespace corva_test {

// Directory of the running test binary, with a trailing backslash.
std::string ModuleDir();

// A section name no other test uses, so that tests may run side by side.
std::string UniqueSectionName(const char* tag);

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts "<program> <args>" from the test binary's directory. With captureOutput, the
  // child's stdout and stderr go into a pipe that Wait reads.
  bool Start(const std::string& program, const std::string& args, bool captureOutput = false);
  // Waits for the end; false on timeout (the child is then terminated).
  bool Wait(DWORD timeoutMs, DWORD* pExitCode);
  const std::string& Output() const { return m_output; }
  HANDLE Handle() const { return m_pi.hProcess; }
  DWORD Id() const { return m_pi.dwProcessId; }
  bool Running() const;
  void Terminate();

 private:
  void Drain(DWORD timeoutMs);

  PROCESS_INFORMATION m_pi = {};
  HANDLE m_hRead = nullptr;
  std::string m_output;
};

}  // namespace corva_test
