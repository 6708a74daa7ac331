// ZOZevazor.exe [slot] [--section <name>]
// One control program serves every application that uses the camera in the session. A
// camera starts it with the slot of its mailbox; a second start hands that slot to the
// running one and brings its window up. --section is for tests.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller/camera_list.h"
#include "controller/command_line.h"
#include "controller/companion_protocol.h"
#include "controller/controller_window.h"

namespace {

HANDLE ClaimSession(const std::string& section, bool* pbOwner) {
  std::string name = "Local\\Corvane.ZOZevazor." + section;
  for (size_t i = 6; i < name.size(); ++i) {
    if (name[i] == '\\') name[i] = '_';
  }
  HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
  *pbOwner = h && GetLastError() != ERROR_ALREADY_EXISTS;
  return h;
}

// The running program's window, when it answers for the section. A program that is
// closing no longer answers.
HWND FindRunning(const std::string& section) {
  const UINT query = RegisterWindowMessageA(corva::kQuerySectionMessage);
  const uint32_t tag = corva::SectionTag(section.c_str());
  HWND hwnd = nullptr;
  while ((hwnd = FindWindowExA(nullptr, hwnd, corva::kControllerWindowClass, nullptr))) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(hwnd, query, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer) &&
        static_cast<uint32_t>(answer) == tag)
      return hwnd;
  }
  return nullptr;
}

// Gives the slot to the running program, or has it open its window (a start by the user).
// True once it took the request.
bool HandOver(const std::string& section, int slot) {
  HWND hwnd = FindRunning(section);
  if (!hwnd) return false;
  uint32_t s = static_cast<uint32_t>(slot);
  COPYDATASTRUCT cds = {slot > 0 ? corva::kCopyAttach : corva::kCopyOpen,
                        slot > 0 ? static_cast<DWORD>(sizeof s) : 0, slot > 0 ? &s : nullptr};
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                             5000, &result) &&
         static_cast<LRESULT>(result) == corva::kResultOk;
}

// How long a start waits for a program that is closing (it answers nothing then) to be gone.
constexpr DWORD kTakeOverMs = 20000;

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nCmdShow) {
  std::vector<std::string> args = CommandLineArguments();
  int slot = 0;
  std::string section;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--section" && i + 1 < args.size()) {
      section = args[++i];
    } else {
      char* end = nullptr;
      long n = std::strtol(args[i].c_str(), &end, 10);
      if (!args[i].empty() && !*end && n >= 0 && n <= 0xFFFF) slot = static_cast<int>(n);
    }
  }

  // Either this program serves the session, or the running one takes the request. A program
  // that is closing still holds the session for a moment and takes nothing: this one then
  // waits for it to go and serves the session itself.
  const std::string session = section.empty() ? "camera" : section;
  bool owner = false;
  HANDLE claim = nullptr;
  const DWORD begin = GetTickCount();
  for (;;) {
    claim = ClaimSession(session, &owner);
    if (owner) break;
    if (claim) CloseHandle(claim);
    claim = nullptr;
    if (HandOver(section, slot)) return 0;
    if (GetTickCount() - begin > kTakeOverMs) return 1;
    Sleep(100);
  }

  CCameraList cameras(section.empty() ? nullptr : section.c_str());
  if (slot > 0) cameras.Attach(slot);
  CControllerWindow window(hInstance, &cameras);
  if (!window.Create(nCmdShow, slot == 0)) return 1;

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (window.PreTranslate(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (claim) CloseHandle(claim);
  return static_cast<int>(msg.wParam);
}
