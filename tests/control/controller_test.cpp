// The real control program, driven by the real companion, seen from the pin's side of the
// mailbox: the test takes the slot as a pin would and reads what the control program writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/codec/ctrl_codec.h"
#include "control/codec/mailbox_layout.h"
#include "control/control_channel.h"
#include "controller/companion_protocol.h"
#include "test_process.h"

using corva::ControlCommand;
using corva::CTRLMSG;
using corva_test::ChildProcess;

namespace {

constexpr DWORD kStartMs = 30000;
constexpr DWORD kRunMs = 30000;

struct CtlResult {
  DWORD code;
  std::string out;
};

HWND ControllerWindowOf(DWORD pid) {
  HWND hwnd = nullptr;
  while ((hwnd = FindWindowExA(nullptr, hwnd, corva::kControllerWindowClass, nullptr))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == pid) return hwnd;
  }
  return nullptr;
}

// One running ZOZevazor.exe on a slot of a section of the test's own.
class ControlProgram {
 public:
  bool Start(const std::string& args) {
    if (!m_process.Start("ZOZevazor.exe", args)) return false;
    // Started once its window answers, as the companion asks it.
    UINT query = RegisterWindowMessageA(corva::kQuerySlotMessage);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < kStartMs) {
      DWORD_PTR slot = 0;
      HWND hwnd = ControllerWindowOf(m_process.Id());
      if (hwnd && SendMessageTimeoutA(hwnd, query, 0, 0, SMTO_NORMAL, kStartMs, &slot)) return true;
      if (!m_process.Running()) return false;
      Sleep(20);
    }
    return false;
  }
  // A GUI process of Wine takes seconds to close; the program keeps nothing worth a clean
  // end here.
  ~ControlProgram() { m_process.Terminate(); }
  DWORD Pid() const { return m_process.Id(); }
  ChildProcess& Process() { return m_process; }

 private:
  ChildProcess m_process;
};

CtlResult RunCtl(const std::string& args) {
  ChildProcess ctl;
  CtlResult r{0xFFFFFFFF, std::string()};
  if (!ctl.Start("ZOZctl.exe", args, true)) return r;
  ctl.Wait(kRunMs, &r.code);
  // Console text comes with CR LF line ends.
  for (char c : ctl.Output()) {
    if (c != '\r') r.out += c;
  }
  return r;
}

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    section_ = corva_test::UniqueSectionName("ctl");
    ASSERT_EQ(1, view_.Open(section_.c_str(), corva::kSectionSize));
    // A slot that the camera's own control programs, on low slots, are unlikely to hold.
    for (DWORD i = 1; i <= 11; ++i) view_.Write(i, "\x80", 1);
    pin_ = std::make_unique<CControlChannel>(FALSE, 0, section_.c_str());
    ASSERT_EQ(12, pin_->Slot());
    ASSERT_TRUE(program_.Start("12 --section " + section_));
    pid_ = " --pid " + std::to_string(program_.Pid()) + " ";
  }

  CtlResult Ctl(const std::string& args) { return RunCtl(pid_ + args); }

  // The next message in mailbox A, taken as the pin takes it.
  CTRLMSG* Take(DWORD timeoutMs = kRunMs) {
    DWORD start = GetTickCount();
    CTRLMSG* m = nullptr;
    while (!pin_->Receive(&m) && GetTickCount() - start < timeoutMs) Sleep(5);
    return m;
  }

  void Notify(const void* bytes, uint32_t cb) {
    CTRLMSG* m = CControlChannel::AllocMessage(1, cb);
    std::memcpy(m, bytes, cb);
    ASSERT_EQ(1, pin_->Post(m));
    pin_->Flush();
  }

  uint32_t NotifyBoxType() const {
    uint32_t v = 0;
    view_.LoadAcquire(corva::NotifyMailboxOffset(12), &v);
    return v;
  }

  bool WaitStatus(const char* line, DWORD timeoutMs = kRunMs) {
    DWORD start = GetTickCount();
    do {
      if (Ctl("status").out.find(line) != std::string::npos) return true;
      Sleep(20);
    } while (GetTickCount() - start < timeoutMs);
    return false;
  }

  std::string section_;
  CSharedMemory view_;
  std::unique_ptr<CControlChannel> pin_;
  ControlProgram program_;
  std::string pid_;
};

struct CommandCase {
  const char* args;
  std::vector<uint32_t> words;  // the message's 32-bit words after the header
  uint32_t type;
  uint32_t cbSize;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.args; }

class ControllerCommands : public Controller, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControllerCommands, ArriveInMailboxAExactly) {
  const CommandCase& c = GetParam();
  DWORD before = timeGetTime();
  CtlResult r = Ctl(c.args);
  ASSERT_EQ(0u, r.code) << r.out;
  CTRLMSG* m = Take();
  ASSERT_NE(nullptr, m) << "nothing arrived for: " << c.args;
  EXPECT_EQ(c.type, m->dwType);
  EXPECT_EQ(c.cbSize, m->cbSize);
  EXPECT_EQ(12u, m->nSlot);
  EXPECT_LE(m->dwTime - before, 30000u) << "dwTime is the sender's multimedia timer";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(m);
  for (size_t i = 0; i < c.words.size(); ++i)
    EXPECT_EQ(c.words[i], corva::LoadLE32(p + 16 + 4 * i)) << "word " << i;
  CControlChannel::FreeMessage(m);
  EXPECT_EQ(nullptr, Take(300)) << "one command, one message";
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, ControllerCommands,
    ::testing::Values(CommandCase{"camera 3", {3}, corva::CTRL_SELECT_SOURCE, 20},
                      CommandCase{"source screen", {0x10000}, corva::CTRL_SELECT_SOURCE, 20},
                      CommandCase{"source file", {256}, corva::CTRL_SELECT_SOURCE, 20},
                      CommandCase{"source 10", {10}, corva::CTRL_SELECT_SOURCE, 20},
                      CommandCase{"background", {}, corva::CTRL_PLAY_FILE, 17},
                      CommandCase{"rate 1.5", {0, 0x3FF80000}, corva::CTRL_SET_RATE, 24},
                      CommandCase{"seek 90", {0, 90}, corva::CTRL_SEEK, 24},
                      CommandCase{"seek -1", {0, 0xFFFFFFFF}, corva::CTRL_SEEK, 24},
                      CommandCase{"pause", {}, corva::CTRL_PAUSE, 16},
                      CommandCase{"sound off", {0}, corva::CTRL_SET_SOUND, 20},
                      CommandCase{"sound on", {1}, corva::CTRL_SET_SOUND, 20},
                      CommandCase{"stop", {}, corva::CTRL_STOP, 16},
                      CommandCase{"screen cursor", {}, corva::CTRL_SCREEN_CURSOR, 16},
                      CommandCase{"screen rect 10 20 330 260 --fit stretch",
                                  {1, 10, 20, 330, 260},
                                  corva::CTRL_SCREEN_RECT,
                                  36},
                      CommandCase{"screen rect --fit copy -100 -50 0 0",
                                  {0, 0xFFFFFF9C, 0xFFFFFFCE, 0, 0},
                                  corva::CTRL_SCREEN_RECT,
                                  36}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Controller, PlayFileCarriesTheFullPath) {
  ASSERT_EQ(0u, Ctl("play C:\\windows\\win.ini").code);
  CTRLMSG* m = Take();
  ASSERT_NE(nullptr, m);
  ControlCommand cmd;
  ASSERT_EQ(corva::DecodeStatus::kOk, corva::DecodeCommand(m, m->cbSize, &cmd));
  EXPECT_EQ(corva::CTRL_PLAY_FILE, cmd.type);
  EXPECT_STREQ("C:\\windows\\win.ini", cmd.path);
  EXPECT_EQ(16u + 18 + 1, m->cbSize);
  CControlChannel::FreeMessage(m);
}

TEST_F(Controller, ScreenWindowByTitleCarriesItsHandle) {
  std::string title = "Corvane test target " + std::to_string(GetCurrentProcessId());
  HWND target = CreateWindowExA(0, "STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50,
                                50, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, target);
  ASSERT_EQ(0u, Ctl("screen window \"" + title + "\" --fit copy").code);
  CTRLMSG* m = Take();
  ASSERT_NE(nullptr, m);
  ControlCommand cmd;
  ASSERT_EQ(corva::DecodeStatus::kOk, corva::DecodeCommand(m, m->cbSize, &cmd));
  EXPECT_EQ(corva::CTRL_SCREEN_WINDOW, cmd.type);
  EXPECT_EQ(corva::SCREEN_FIT_COPY, cmd.fit);
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)), cmd.window);
  CControlChannel::FreeMessage(m);
  DestroyWindow(target);
}

TEST_F(Controller, OneMessageAtATimeInOrder) {
  ASSERT_EQ(0u, Ctl("camera 1").code);
  ASSERT_EQ(0u, Ctl("camera 2").code);
  ASSERT_EQ(0u, Ctl("camera 3").code);
  // The pin has not read yet: the first waits in the mailbox, the others in the queue.
  EXPECT_TRUE(WaitStatus("pending=2\n"));
  EXPECT_NE(std::string::npos, Ctl("status").out.find("mailbox=full\n"));
  CtlResult waited = Ctl("--wait=300 pause");
  EXPECT_EQ(6u, waited.code) << "not taken in time";
  EXPECT_NE(std::string::npos, waited.out.find("has not taken the command")) << waited.out;

  for (uint32_t want : {1u, 2u, 3u}) {
    CTRLMSG* m = Take();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(corva::CTRL_SELECT_SOURCE, m->dwType);
    EXPECT_EQ(want, corva::LoadLE32(reinterpret_cast<const uint8_t*>(m) + 16));
    CControlChannel::FreeMessage(m);
    // The next one may arrive only after this one has been taken.
  }
  CTRLMSG* m = Take();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(corva::CTRL_PAUSE, m->dwType);
  CControlChannel::FreeMessage(m);
  EXPECT_TRUE(WaitStatus("pending=0\nmailbox=empty\n"));
}

TEST_F(Controller, WaitReturnsOnceThePinHasTakenTheCommand) {
  ChildProcess ctl;
  ASSERT_TRUE(ctl.Start("ZOZctl.exe", pid_ + "--wait=20000 stop", true));
  CTRLMSG* m = Take();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(corva::CTRL_STOP, m->dwType);
  CControlChannel::FreeMessage(m);
  DWORD code = 0xFFFFFFFF;
  ASSERT_TRUE(ctl.Wait(kRunMs, &code));
  EXPECT_EQ(0u, code) << ctl.Output();
}

TEST_F(Controller, ShowsTheHostAndEmptiesMailboxB) {
  uint8_t host[corva::kNotifyHostSize];
  corva::EncodeNotifyHost("C:\\Program Files\\Host\\app.exe", host, sizeof host);
  Notify(host, sizeof host);
  ASSERT_TRUE(WaitStatus("host=C:\\Program Files\\Host\\app.exe\n"));
  EXPECT_EQ(0u, NotifyBoxType()) << "the control program empties mailbox B";

  CtlResult list = RunCtl("list");
  EXPECT_EQ(0u, list.code);
  EXPECT_NE(std::string::npos, list.out.find("slot 12\tpid " + std::to_string(program_.Pid()) +
                                             "\thost C:\\Program Files\\Host\\app.exe"))
      << list.out;
}

TEST_F(Controller, EndOfFileIsShownAndLoopStartsTheFileAgain) {
  uint8_t done[16];
  corva::EncodeNotifyComplete(done, sizeof done);
  Notify(done, sizeof done);
  ASSERT_TRUE(WaitStatus("end_of_file=yes\ncompletions=1\n"));
  EXPECT_EQ(nullptr, Take(300)) << "without loop nothing is sent";

  ASSERT_EQ(0u, Ctl("loop on").code);
  ASSERT_TRUE(WaitStatus("loop=on\n"));
  Notify(done, sizeof done);
  CTRLMSG* m = Take();
  ASSERT_NE(nullptr, m) << "loop seeks back to the start";
  EXPECT_EQ(corva::CTRL_SEEK, m->dwType);
  EXPECT_EQ(0u, corva::LoadLE32(reinterpret_cast<const uint8_t*>(m) + 20));
  CControlChannel::FreeMessage(m);
  EXPECT_TRUE(WaitStatus("end_of_file=no\ncompletions=2\nloop=on\n"));
}

TEST_F(Controller, NotificationsOutsideTheCatalogueAreIgnored) {
  uint8_t odd[32] = {};
  corva::StoreLE32(odd, 0x999);
  corva::StoreLE32(odd + 4, 32);
  Notify(odd, sizeof odd);
  DWORD start = GetTickCount();
  while (NotifyBoxType() != 0 && GetTickCount() - start < kRunMs) Sleep(10);
  EXPECT_EQ(0u, NotifyBoxType()) << "taken and dropped";
  CtlResult r = Ctl("status");
  EXPECT_NE(std::string::npos, r.out.find("end_of_file=no\ncompletions=0\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("host=\n")) << r.out;
}

TEST_F(Controller, ASecondProgramOnTheSameSlotDoesNotStay) {
  ChildProcess second;
  ASSERT_TRUE(second.Start("ZOZevazor.exe", "12 --section " + section_));
  DWORD code = 0xFFFFFFFF;
  ASSERT_TRUE(second.Wait(kStartMs, &code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ(0u, RunCtl("--slot 12 status").code) << "still exactly one on slot 12";
}

TEST_F(Controller, UsageErrors) {
  struct Row {
    const char* args;
    DWORD code;
    const char* message;
  };
  const Row rows[] = {
      {"", 1, "Usage:"},
      {"bogus", 1, "unknown command 'bogus'"},
      {"camera 10", 1, "from 0 to 9"},
      {"camera", 1, "takes 1 argument"},
      {"rate 0", 1, "positive number"},
      {"rate fast", 1, "positive number"},
      {"seek 1.5", 1, "whole number of seconds"},
      {"screen rect 5 5 1 1", 1, "right > left"},
      {"screen rect 1 2 3", 1, "left, top, right and bottom"},
      {"screen window", 1, "handle or title"},
      {"screen rect 0 0 9 9 --fit wide", 1, "unknown fit mode"},
      {"screen sideways", 1, "not known"},
      {"loop maybe", 1, "on or off"},
      {"sound maybe", 1, "on or off"},
      {"sound", 1, "takes 1 argument"},
      {"--slot 99 status", 1, "from 1 to 15"},
      {"--wait=soon pause", 1, "milliseconds"},
      {"screen window \"no such window title 8f3a\"", 7, "no window"},
      {"--slot 14 status", 4, "no control program runs on slot 14"},
      {"--pid 1 status", 4, "process id 1"},
  };
  for (const Row& r : rows) {
    CtlResult got = RunCtl(std::string(r.args));
    EXPECT_EQ(r.code, got.code) << r.args << "\n" << got.out;
    EXPECT_NE(std::string::npos, got.out.find(r.message)) << r.args << "\n" << got.out;
  }
  std::string longPath = "C:\\" + std::string(300, 'a') + ".avi";
  CtlResult got = Ctl("play " + longPath);
  EXPECT_EQ(1u, got.code);
  EXPECT_NE(std::string::npos, got.out.find("longer than 255 bytes")) << got.out;
  EXPECT_EQ(nullptr, Take(200)) << "a refused command sends nothing";

  CtlResult help = RunCtl("--help");
  EXPECT_EQ(0u, help.code);
  EXPECT_NE(std::string::npos, help.out.find("Exit codes:"));
}

TEST_F(Controller, SeveralProgramsNeedASlot) {
  ControlProgram other;
  ASSERT_TRUE(other.Start("13 --section " + section_));
  CtlResult r = RunCtl("status");
  EXPECT_EQ(3u, r.code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("choose one with --slot")) << r.out;

  CtlResult s = RunCtl("--slot 13 status");
  ASSERT_EQ(0u, s.code) << s.out;
  EXPECT_NE(std::string::npos, s.out.find("slot=13\n"));
  ASSERT_EQ(0u, RunCtl("--slot 12 camera 4").code);
  CTRLMSG* m = Take();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(4u, corva::LoadLE32(reinterpret_cast<const uint8_t*>(m) + 16));
  CControlChannel::FreeMessage(m);
}

TEST_F(Controller, AProgramWithoutAValidSlotRefusesCommands) {
  ControlProgram lost;
  ASSERT_TRUE(lost.Start("0 --section " + section_));
  CtlResult r = RunCtl("--pid " + std::to_string(lost.Pid()) + " camera 1");
  EXPECT_EQ(5u, r.code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("no mailbox")) << r.out;
  CtlResult s = RunCtl("--pid " + std::to_string(lost.Pid()) + " status");
  EXPECT_NE(std::string::npos, s.out.find("connected=no\n")) << s.out;
}

// The window's own controls, worked as a person would: buttons, typed values, a click on
// another window, a rectangle dragged with the mouse.
class ControllerWindow : public Controller {
 protected:
  HWND Main() const { return ControllerWindowOf(program_.Pid()); }
  HWND Child(const char* cls, const char* text) const {
    return FindWindowExA(Main(), nullptr, cls, text);
  }
  void Click(const char* text) {
    HWND b = Child("Button", text);
    ASSERT_NE(nullptr, b) << text;
    SendMessageA(b, BM_CLICK, 0, 0);
  }
  // Waits until the program's window thread holds the mouse capture (in hwnd, or in any of
  // its windows when hwnd is null): clicks sent before it would reach other windows.
  bool WaitCapture(HWND hwnd) const {
    const DWORD thread = GetWindowThreadProcessId(Main(), nullptr);
    const DWORD start = GetTickCount();
    do {
      GUITHREADINFO info = {};
      info.cbSize = sizeof info;
      if (GetGUIThreadInfo(thread, &info) && info.hwndCapture &&
          (!hwnd || info.hwndCapture == hwnd))
        return true;
      Sleep(20);
    } while (GetTickCount() - start < kRunMs);
    return false;
  }
  // Waits until a visible window of the class belongs to the program.
  bool WaitWindow(const char* cls) const {
    const DWORD start = GetTickCount();
    do {
      HWND w = nullptr;
      while ((w = FindWindowExA(nullptr, w, cls, nullptr))) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == program_.Pid() && IsWindowVisible(w)) return true;
      }
      Sleep(20);
    } while (GetTickCount() - start < kRunMs);
    return false;
  }
  // A mouse event at a point of the screen. The point travels in the event itself: a
  // cursor moved by SetCursorPos beforehand may reach a loaded platform's input only after
  // the button event that was meant to happen there.
  static void MouseAt(int x, int y, DWORD flags) {
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    // The smallest normalized value that maps back onto the pixel.
    in.mi.dx = static_cast<LONG>((x * 65536LL + cx - 1) / cx);
    in.mi.dy = static_cast<LONG>((y * 65536LL + cy - 1) / cy);
    in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
    Sleep(100);
  }
  ControlCommand TakeCommand() {
    ControlCommand cmd;
    CTRLMSG* m = Take();
    EXPECT_NE(nullptr, m);
    if (!m) return cmd;
    EXPECT_EQ(corva::DecodeStatus::kOk, corva::DecodeCommand(m, m->cbSize, &cmd));
    CControlChannel::FreeMessage(m);
    return cmd;
  }
};

TEST_F(ControllerWindow, ButtonsSendTheirCommands) {
  Click("Background picture");
  ControlCommand c = TakeCommand();
  EXPECT_EQ(corva::CTRL_PLAY_FILE, c.type);
  EXPECT_EQ(0u, c.pathLength);

  Click("Stop");
  EXPECT_EQ(corva::CTRL_STOP, TakeCommand().type);
  Click("Play / Pause");
  EXPECT_EQ(corva::CTRL_PAUSE, TakeCommand().type);
  // The sound switch starts on; each click turns it over.
  Click("Sound");
  c = TakeCommand();
  EXPECT_EQ(corva::CTRL_SET_SOUND, c.type);
  EXPECT_EQ(0u, c.setting);
  Click("Sound");
  c = TakeCommand();
  EXPECT_EQ(corva::CTRL_SET_SOUND, c.type);
  EXPECT_EQ(1u, c.setting);

  // A typed rectangle with the radio button for it.
  HWND rect = Child("Button", "Rectangle");
  ASSERT_NE(nullptr, rect);
  SendMessageA(rect, BM_CLICK, 0, 0);
  HWND edit = nullptr;
  const char* values[] = {"-20", "30", "420", "330"};
  for (const char* v : values) {
    edit = FindWindowExA(Main(), edit, "Edit", nullptr);
    // The first edit is the host line; the four after it are the rectangle.
    if (edit && GetWindowLongA(edit, GWL_STYLE) & ES_READONLY)
      edit = FindWindowExA(Main(), edit, "Edit", nullptr);
    ASSERT_NE(nullptr, edit);
    SetWindowTextA(edit, v);
  }
  Click("Show screen");
  c = TakeCommand();
  EXPECT_EQ(corva::CTRL_SCREEN_RECT, c.type);
  EXPECT_EQ(corva::SCREEN_FIT_ASPECT, c.fit) << "the default fit";
  EXPECT_EQ(-20, c.rect.left);
  EXPECT_EQ(30, c.rect.top);
  EXPECT_EQ(420, c.rect.right);
  EXPECT_EQ(330, c.rect.bottom);

  SendMessageA(Child("Button", "Follow the cursor"), BM_CLICK, 0, 0);
  Click("Show screen");
  EXPECT_EQ(corva::CTRL_SCREEN_CURSOR, TakeCommand().type);

  Click("Show camera");
  c = TakeCommand();
  EXPECT_EQ(corva::CTRL_SELECT_SOURCE, c.type);
  EXPECT_EQ(0u, c.selector) << "no driver installed: the first index";
}

// A top-level window on a thread of its own that answers its messages, as another
// program's window does.
class TargetWindow {
 public:
  explicit TargetWindow(const std::string& title) : m_title(title) {
    m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    WaitForSingleObject(m_ready, kRunMs);
  }
  ~TargetWindow() {
    if (m_hwnd) PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
    WaitForSingleObject(m_thread, kRunMs);
    CloseHandle(m_thread);
    CloseHandle(m_ready);
  }
  HWND Hwnd() const { return m_hwnd; }

 private:
  static DWORD WINAPI Run(void* p) {
    auto* self = static_cast<TargetWindow*>(p);
    self->m_hwnd =
        CreateWindowExA(0, "STATIC", self->m_title.c_str(), WS_POPUP | WS_VISIBLE | WS_BORDER, 700,
                        600, 300, 200, nullptr, nullptr, nullptr, nullptr);
    SetEvent(self->m_ready);
    MSG msg;
    while (self->m_hwnd && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_CLOSE) break;
      DispatchMessageA(&msg);
    }
    DestroyWindow(self->m_hwnd);
    return 0;
  }

  std::string m_title;
  HANDLE m_ready = nullptr;
  HANDLE m_thread = nullptr;
  HWND m_hwnd = nullptr;
};

TEST_F(ControllerWindow, PickAWindowByClickingIt) {
  TargetWindow target("Corvane pick target " + std::to_string(GetCurrentProcessId()));
  ASSERT_NE(nullptr, target.Hwnd());
  // The user clicks the button, then the window to show.
  RECT rc;
  ASSERT_TRUE(GetWindowRect(Child("Button", "Pick by clicking"), &rc));
  const int bx = (rc.left + rc.right) / 2, by = (rc.top + rc.bottom) / 2;
  MouseAt(bx, by, MOUSEEVENTF_LEFTDOWN);
  MouseAt(bx, by, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(WaitCapture(Main())) << "the program never started picking";
  MouseAt(850, 700, 0);
  MouseAt(850, 700, MOUSEEVENTF_LEFTDOWN);
  MouseAt(850, 700, MOUSEEVENTF_LEFTUP);
  ControlCommand c = TakeCommand();
  EXPECT_EQ(corva::CTRL_SCREEN_WINDOW, c.type);
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target.Hwnd())), c.window);
}

TEST_F(ControllerWindow, DragARectangle) {
  Click("Drag...");
  ASSERT_TRUE(WaitWindow("CorvaneRectOverlay")) << "no overlay to drag on";
  MouseAt(100, 120, MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(WaitCapture(nullptr)) << "the overlay did not take the drag";
  MouseAt(250, 200, 0);
  MouseAt(420, 360, 0);
  MouseAt(420, 360, MOUSEEVENTF_LEFTUP);
  ControlCommand c = TakeCommand();
  EXPECT_EQ(corva::CTRL_SCREEN_RECT, c.type);
  EXPECT_EQ(100, c.rect.left);
  EXPECT_EQ(120, c.rect.top);
  EXPECT_EQ(420, c.rect.right);
  EXPECT_EQ(360, c.rect.bottom);
}

// The sound switch is the user's: kept over a restart of the control program, and told to
// every camera that announces itself.
TEST_F(Controller, SoundSettingSurvivesARestartAndReachesAnnouncingCameras) {
  uint8_t host[corva::kNotifyHostSize];
  corva::EncodeNotifyHost("C:\\host.exe", host, sizeof host);
  auto expectSound = [&](uint32_t on) {
    CTRLMSG* m = Take();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(corva::CTRL_SET_SOUND, m->dwType);
    EXPECT_EQ(on, corva::LoadLE32(reinterpret_cast<const uint8_t*>(m) + corva::kSettingOffset));
    CControlChannel::FreeMessage(m);
  };
  EXPECT_TRUE(WaitStatus("sound=on\n")) << "a film's sound plays unless turned off";
  Notify(host, sizeof host);
  expectSound(1);

  ASSERT_EQ(0u, Ctl("sound off").code);
  expectSound(0);
  ASSERT_TRUE(WaitStatus("sound=off\n"));
  ASSERT_EQ(0u, Ctl("quit").code);
  DWORD code = 0xFFFFFFFF;
  ASSERT_TRUE(program_.Process().Wait(kStartMs, &code));

  ControlProgram again;
  ASSERT_TRUE(again.Start("12 --section " + section_));
  pid_ = " --pid " + std::to_string(again.Pid()) + " ";
  EXPECT_TRUE(WaitStatus("sound=off\n"));
  Notify(host, sizeof host);
  expectSound(0);
  EXPECT_EQ(nullptr, Take(300)) << "one setting, one message";
}

TEST_F(Controller, QuitClosesTheProgram) {
  ASSERT_EQ(0u, Ctl("quit").code);
  DWORD code = 0xFFFFFFFF;
  EXPECT_TRUE(program_.Process().Wait(kStartMs, &code));
  EXPECT_EQ(0u, code);
}

}  // namespace
