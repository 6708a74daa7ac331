// ZOZevazor.exe <slot> [--section <name>]
// The camera starts it with the slot of its mailbox; --section is for tests.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller/command_line.h"
#include "controller/companion_protocol.h"
#include "controller/controller_model.h"
#include "controller/controller_window.h"

namespace {

// One control program per slot, so that the mailbox keeps a single writer.
HANDLE ClaimSlot(const std::string& section, int slot, bool* pbOwner) {
  std::string name = "Local\\Corvane.ZOZevazor." + section + "." + std::to_string(slot);
  for (size_t i = 6; i < name.size(); ++i) {
    if (name[i] == '\\') name[i] = '_';
  }
  HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
  *pbOwner = h && GetLastError() != ERROR_ALREADY_EXISTS;
  return h;
}

void ActivateRunning(int slot) {
  UINT query = RegisterWindowMessageA(corva::kQuerySlotMessage);
  HWND hwnd = nullptr;
  while ((hwnd = FindWindowExA(nullptr, hwnd, corva::kControllerWindowClass, nullptr))) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(hwnd, query, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer) &&
        static_cast<int>(answer) == slot) {
      ShowWindow(hwnd, SW_RESTORE);
      SetForegroundWindow(hwnd);
      return;
    }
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
  HANDLE claim = ClaimSlot(section.empty() ? "camera" : section, slot, &owner);
  if (!owner && slot != 0) {
    ActivateRunning(slot);
    if (claim) CloseHandle(claim);
    return 0;
  }

  CControllerModel model(slot, section.empty() ? nullptr : section.c_str());
  CControllerWindow window(hInstance, &model);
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
