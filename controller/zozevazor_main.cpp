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

// The running program's window; it may still be coming up.
HWND FindRunning(const std::string& section) {
  const UINT query = RegisterWindowMessageA(corva::kQuerySectionMessage);
  const uint32_t tag = corva::SectionTag(section.c_str());
  for (int attempt = 0; attempt < 100; ++attempt) {
    HWND hwnd = nullptr;
    while ((hwnd = FindWindowExA(nullptr, hwnd, corva::kControllerWindowClass, nullptr))) {
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutA(hwnd, query, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer) &&
          static_cast<uint32_t>(answer) == tag)
        return hwnd;
    }
    Sleep(100);
  }
  return nullptr;
}

void HandOver(const std::string& section, int slot) {
  HWND hwnd = FindRunning(section);
  if (!hwnd) return;
  if (slot > 0) {
    uint32_t s = static_cast<uint32_t>(slot);
    COPYDATASTRUCT cds = {corva::kCopyAttach, sizeof s, &s};
    DWORD_PTR result = 0;
    SendMessageTimeoutA(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                        5000, &result);
  } else {
    // Started by the user: the window comes up.
    ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
  }
}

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

  bool owner = false;
  HANDLE claim = ClaimSession(section.empty() ? "camera" : section, &owner);
  if (!owner) {
    HandOver(section, slot);
    if (claim) CloseHandle(claim);
    return 0;
  }

  CCameraList cameras(section.empty() ? nullptr : section.c_str());
  if (slot > 0) cameras.Attach(slot);
  CControllerWindow window(hInstance, &cameras);
  if (!window.Create(nCmdShow)) return 1;

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (window.PreTranslate(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (claim) CloseHandle(claim);
  return static_cast<int>(msg.wParam);
}
